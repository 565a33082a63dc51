#pragma once
// The display: an override-redirect window over the whole virtual screen that shows the shapes
// and nothing else. Its SHAPE bounding region is exactly the drawn pixels of its canvas and its
// input region is empty, so the desktop shows through everywhere else and the mouse always goes
// to the windows beneath. No compositor is needed for either.
#include <memory>
#include <optional>
#include <vector>

#include "annotations/shape.h"
#include "annotations/shape_canvas.h"
#include "platform/x11_capture.h"

namespace annotator {

class AnnotationManager;

class AnnotationDisplay {
    struct Impl;
    // First, because it holds the pixel memory the canvas draws into.
    std::unique_ptr<Impl> impl_;

  public:
    // Builds the window over vmon, shaped empty, and shows it; the canvas starts empty.
    AnnotationDisplay(AnnotationManager& manager, const platform::Rect& vmon);
    ~AnnotationDisplay();
    AnnotationDisplay(const AnnotationDisplay&) = delete;
    AnnotationDisplay& operator=(const AnnotationDisplay&) = delete;

    // Deletes every canvas item and draws all of the manager's shapes again, oldest first.
    void redraw();
    // Draws one shape; the item id of a stroke, text or callout arrow, none for an unknown type.
    std::optional<ItemId> _draw_shape(const Shape& shape, bool preview = false);
    // Click-through: an empty input region. Called once, with true, by the constructor.
    void _set_click_through(bool enable);
    void withdraw();
    void deiconify();
    // Destroys the window once; win becomes 0.
    void destroy();

    // Shows the changed part of the canvas now instead of at the next idle point.
    void flush();

    AnnotationManager& manager;
    int offset_x;
    int offset_y;
    unsigned long win = 0;  // the X window; 0 once destroyed
    ShapeCanvas canvas;
    std::vector<std::shared_ptr<const RgbaImage>> _images;
};

}  // namespace annotator
