#include "annotations/annotation_toolbar.h"

#include "annotations/annotation_manager.h"

namespace annotator {

AnnotationToolbar::AnnotationToolbar(AnnotationManager& manager_, const platform::Rect& vmon)
    : manager(manager_) {
    win = std::make_unique<kit::Toplevel>(manager.app.annotation_owner());
    win->withdraw();
    win->overrideredirect(true);
    win->attributes_topmost(true);
    win->resizable(false, false);
    win->geometry("200x40+" + std::to_string(vmon.left + std::max((vmon.width - 200) / 2, 0)) +
                  "+" + std::to_string(vmon.top + 12));
}

AnnotationToolbar::~AnnotationToolbar() = default;

void AnnotationToolbar::show() {
    win->deiconify();
    win->lift();
}

void AnnotationToolbar::hide() { win->withdraw(); }

void AnnotationToolbar::destroy() {
    if (!win) return;
    try {
        win->destroy();
    } catch (...) {
    }
    // The kit object is inert once its Tk window is gone; it may be running its own callback.
    if (kit::Tk::exists()) kit::Tk::current().defer_delete(std::move(win));
    win.reset();
}

}  // namespace annotator
