#include "annotations/text_entry_window.h"

#include "annotations/annotation_manager.h"

namespace annotator {

TextEntryWindow::TextEntryWindow(AnnotationManager& manager_, int x_, int y_)
    : manager(manager_), x(x_), y(y_) {}

TextEntryWindow::~TextEntryWindow() = default;

void TextEntryWindow::_commit() {
    destroy();
    manager.cancel_text_session();
}

void TextEntryWindow::_cancel() {
    destroy();
    manager.cancel_text_session();
}

void TextEntryWindow::destroy() {
    win.reset();
    if (manager.text_entry.get() == this) {
        manager._clear_text_preview();
        // Freed at the next idle point: this may run inside the field's own handler.
        kit::Tk::current().defer_delete(std::move(manager.text_entry));
    }
}

}  // namespace annotator
