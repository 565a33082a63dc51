// Text and callout entry: opening the field, storing its text as a shape, the live preview.
#include "annotations/annotation_manager.h"
#include "annotations/callout_geometry.h"
#include "annotations/text_raster.h"

namespace annotator {

void AnnotationManager::request_text(int x, int y) {
    if (state != "edit") return;
    _destroy_text_entry();
    text_entry = std::make_unique<TextEntryWindow>(*this, x, y);
}

void AnnotationManager::commit_text(int x, int y, const std::string& text) {
    std::optional<Point> anchor = _callout_anchor;
    _callout_anchor.reset();
    Shape shape;
    shape.type = anchor ? "callout" : "text";
    shape.coords = {x, y};
    shape.anchor = anchor;
    shape.color = color;
    shape.width = width;
    shape.text = text;
    shape.font = font_size();
    shapes.push_back(std::move(_apply_lifetime(shape)));
    if (display) display->redraw();
    _raise_toolbar();
}

void AnnotationManager::cancel_text_session() {
    _callout_anchor.reset();
    _raise_toolbar();
}

void AnnotationManager::update_text_preview(int x, int y, const std::string& text) {
    _clear_text_preview();
    if (!display || text.empty()) return;
    ShapeCanvas& canvas = display->canvas;
    auto image = std::make_shared<const RgbaImage>(_text_to_image(text, color, font_size()));
    _text_preview_photos.push_back(image);
    const ItemId image_id = canvas.create_image(x, y, image);
    std::optional<Box> box = canvas.bbox(image_id);
    if (!box) {
        _text_preview_ids = {image_id};
        return;
    }
    // A dashed frame a little outside the text; for a callout, a dashed arrow from the frame's
    // nearest point to the anchor, unless the anchor lies within the frame.
    const std::vector<double> dash = {4, 2};
    const CalloutGeometry g = callout_geometry(*box, _callout_anchor.value_or(Point{x, y}));
    OutlineOptions frame;
    frame.outline = color;
    frame.width = 1;
    frame.dash = dash;
    _text_preview_ids = {image_id, canvas.create_rectangle(g.x0, g.y0, g.x1, g.y1, frame)};
    if (!_callout_anchor || !g.arrow_start) return;
    LineOptions arrow;
    arrow.fill = color;
    arrow.width = width;
    arrow.dash = dash;
    arrow.arrow_last = true;
    _text_preview_ids.push_back(canvas.create_line(g.arrow_start->x, g.arrow_start->y,
                                                   _callout_anchor->x, _callout_anchor->y, arrow));
}

void AnnotationManager::_clear_text_preview() {
    if (display) {
        for (ItemId id : _text_preview_ids) display->canvas.delete_item(id);
    }
    _text_preview_ids.clear();
    _text_preview_photos.clear();
}

void AnnotationManager::_destroy_text_entry() {
    _clear_text_preview();
    _callout_anchor.reset();
    if (!text_entry) return;
    std::unique_ptr<TextEntryWindow> entry = std::move(text_entry);
    entry->destroy();
    // The field may be closing from one of its own key or focus handlers.
    if (kit::Tk::exists()) kit::Tk::current().defer_delete(std::move(entry));
}

}  // namespace annotator
