// Mouse strokes, the shape list and the lifetimes of shapes.
#include <cmath>

#include "annotations/annotation_manager.h"

namespace annotator {

namespace {
// Strokes shorter than this (in pixels, along the side that counts) are slips, not shapes.
constexpr int MIN_STROKE = 5;
// _expire_tick runs this often while a session is on.
constexpr int EXPIRY_TICK_MS = 300;
const std::vector<double> PREVIEW_DASH = {4, 4};

bool is_stroke_tool(const std::string& tool) {
    return tool == "line" || tool == "rect" || tool == "ellipse" || tool == "circle";
}
}  // namespace

// A press while a text field is open only commits that field. The text tool opens a field, and the
// callout tool starts a dashed 1-pixel guide line at the anchor. The stroke tools record the start
// point and draw a preview.
void AnnotationManager::on_press(int x, int y) {
    if (state != "edit") return;
    if (text_entry) {
        text_entry->_commit();
        return;
    }
    if (tool == "text") {
        request_text(x, y);
        return;
    }
    if (tool == "callout") {
        _callout_anchor = Point{x, y};
        if (display) {
            LineOptions line;
            line.fill = color;
            line.width = 1;
            line.dash = PREVIEW_DASH;
            _callout_line = display->canvas.create_line(x, y, x, y, line);
        }
        return;
    }
    _start = Point{x, y};
    _preview_id = _preview_shape(x, y);
}

void AnnotationManager::on_motion(int x, int y) {
    if (_callout_line) {
        if (display && _callout_anchor) {
            display->canvas.coords(*_callout_line, {_callout_anchor->x, _callout_anchor->y, x, y});
        }
        return;
    }
    if (!_start) return;
    // The preview is replaced on every motion: the old item is deleted and a new one is drawn.
    if (_preview_id && display) display->canvas.delete_item(*_preview_id);
    _preview_id = _preview_shape(x, y);
}

void AnnotationManager::on_release(int x, int y) {
    if (_callout_line) {
        if (display) display->canvas.delete_item(*_callout_line);
        _callout_line.reset();
        std::optional<Point> anchor = _callout_anchor;
        _callout_anchor.reset();
        // A callout drag shorter than MIN_STROKE is dropped. For example, anchor (100,100) with
        // release (102,103) is 3.6 pixels and is dropped, while (103,104) is exactly 5 and is
        // kept.
        if (!anchor || std::hypot(x - anchor->x, y - anchor->y) < MIN_STROKE) return;
        request_text(x, y);
        // request_text clears _callout_anchor through _destroy_text_entry, so the anchor is put
        // back afterwards; commit_text reads it to make a callout instead of a text.
        _callout_anchor = anchor;
        _raise_toolbar();
        return;
    }
    if (!_start) return;
    if (_preview_id) {
        if (display) display->canvas.delete_item(*_preview_id);
        _preview_id.reset();
    }
    const Point start = *_start;
    _start.reset();
    if (std::optional<Shape> shape = _build_shape(start.x, start.y, x, y, true)) {
        add_shape(std::move(*shape));
    }
    _raise_toolbar();
}

std::optional<ItemId> AnnotationManager::_preview_shape(int x, int y) {
    if (!_start) return std::nullopt;
    std::optional<Shape> shape = _build_shape(_start->x, _start->y, x, y, false);
    if (!shape || !display) return std::nullopt;
    return display->_draw_shape(*shape, true);
}

// Previews (final false) skip the size checks. Final strokes need: for line, a length of at least
// 5; for rect and ellipse, both sides at least 5; for circle, either side at least 5. A 100×3 rect
// is dropped, but a circle with dx 3 and dy 8 is kept.
std::optional<Shape> AnnotationManager::_build_shape(int x0, int y0, int x1, int y1, bool final) {
    if (!is_stroke_tool(tool)) return std::nullopt;
    if (final) {
        const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
        if (tool == "line" && std::hypot(dx, dy) < MIN_STROKE) return std::nullopt;
        if ((tool == "rect" || tool == "ellipse") && (dx < MIN_STROKE || dy < MIN_STROKE)) {
            return std::nullopt;
        }
        if (tool == "circle" && dx < MIN_STROKE && dy < MIN_STROKE) return std::nullopt;
    }
    Shape shape;
    shape.type = tool;
    shape.coords = {x0, y0, x1, y1};
    shape.color = color;
    shape.width = width;
    return shape;
}

Shape& AnnotationManager::_apply_lifetime(Shape& shape) {
    // Without a positive lifetime, expire_at stays empty and the shape is kept until undo, clear
    // or hide_all.
    if (lifetime > 0) shape.expire_at = now() + lifetime;
    return shape;
}

void AnnotationManager::add_shape(Shape shape) {
    shapes.push_back(std::move(_apply_lifetime(shape)));
    if (display) display->redraw();
}

void AnnotationManager::undo() {
    if (shapes.empty()) return;
    shapes.pop_back();
    if (display) display->redraw();
}

void AnnotationManager::clear() {
    shapes.clear();
    if (display) display->redraw();
}

// Width 1 gives 12 and width 12 gives 36. Width 3 gives 16.36, which rounds to 16.
int AnnotationManager::font_size() const {
    // nearbyint rounds half to even under the default rounding mode.
    return static_cast<int>(std::nearbyint(12.0 + (width - 1) * 24.0 / 11.0));
}

void AnnotationManager::_schedule_expiry() {
    // Only one job is pending at a time; _last_tick starts the first tick's dt from now.
    if (_expiry_job) return;
    _last_tick = now();
    _expiry_job = app.after(EXPIRY_TICK_MS, [this] { _expire_tick(); });
}

void AnnotationManager::_expire_tick() {
    _expiry_job.reset();
    const double t = now();
    const double dt = _last_tick ? t - *_last_tick : 0.0;
    _last_tick = t;
    // Lifetimes pause while editing or suspended: each expire_at is pushed back by the elapsed dt.
    // For example, 10.0 becomes 10.3 after a 0.3 s tick.
    if (state == "edit" || _suspended) {
        for (Shape& shape : shapes) {
            if (shape.expire_at) *shape.expire_at += dt;
        }
    } else {
        const std::size_t before = shapes.size();
        std::erase_if(shapes, [t](const Shape& s) { return s.expire_at && *s.expire_at <= t; });
        // A redraw happens only when at least one shape expired.
        if (shapes.size() != before && display) display->redraw();
    }
    // Ticks reschedule themselves until the state is off.
    if (state != "off") _schedule_expiry();
}

void AnnotationManager::_cancel_expiry() {
    if (!_expiry_job) return;
    try {
        app.after_cancel(*_expiry_job);
    } catch (...) {
    }
    _expiry_job.reset();
}

}  // namespace annotator
