// Text and callout entry: opening the field, storing its text as a shape, the live preview.
#include "annotations/annotation_manager.h"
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

void AnnotationManager::update_text_preview(int, int, const std::string&) {
    _clear_text_preview();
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
