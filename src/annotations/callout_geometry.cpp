/*
 * Widens the text image's box by CALLOUT_MARGIN on every side to make the frame, and starts the
 * arrow at the frame point nearest an outside anchor.
 */
#include "annotations/callout_geometry.h"

#include <algorithm>

namespace annotator {

CalloutGeometry callout_geometry(const Box& image_box, const Point& anchor) {
    CalloutGeometry g;
    g.x0 = image_box.x0 - CALLOUT_MARGIN;
    g.y0 = image_box.y0 - CALLOUT_MARGIN;
    g.x1 = image_box.x1 + CALLOUT_MARGIN;
    g.y1 = image_box.y1 + CALLOUT_MARGIN;
    // Example: frame 0..100 on both axes and anchor (150, 50) gives an arrow start of (100, 50).
    const bool inside =
        g.x0 <= anchor.x && anchor.x <= g.x1 && g.y0 <= anchor.y && anchor.y <= g.y1;
    if (!inside)
        g.arrow_start = Point{std::clamp(anchor.x, g.x0, g.x1), std::clamp(anchor.y, g.y0, g.y1)};
    return g;
}

}  // namespace annotator
