#pragma once
// Where a callout's frame and arrow go around its text image; shared by the drawn callout and
// the live preview while it is typed.
#include <optional>

#include "annotations/shape.h"
#include "annotations/shape_canvas.h"

namespace annotator {

// The frame keeps this far outside the text image on every side.
inline constexpr int CALLOUT_MARGIN = 4;

struct CalloutGeometry {
    // Corners of the frame rectangle (x0, y0, x1, y1 as the canvas takes them).
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The arrow runs from the frame's nearest point to the anchor; none when the anchor lies
    // inside the frame or on its edge.
    std::optional<Point> arrow_start;
};

// The frame around `image_box` and the start of the arrow towards `anchor`.
CalloutGeometry callout_geometry(const Box& image_box, const Point& anchor);

}  // namespace annotator
