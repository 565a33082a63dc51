// What the main window's small windows share: message boxes, raising, the modal grab.
#include <cstdio>

#include "app/app_window.h"
#include "kit/tk.h"

namespace castwick {

void grab_when_mapped(kit::Window& win) {
    auto take = [&win] {
        try {
            if (win.exists() && win.winfo_ismapped()) win.grab_set();
        } catch (const kit::TclError&) {
            // Not viewable yet after all: the next <Map> tries again.
        }
    };
    // Children carry the window's bind tag too: the grab is taken at the first map of any part,
    // which is as early as Tk accepts it.
    win.bind("<Map>", [take](const kit::Event&) { take(); });
    take();
}

int half_down(int value) { return value >= 0 ? value / 2 : -((1 - value) / 2); }

void set_dialog_language(const std::string& code) {
    // Texts of Tk's dialogs that its Russian catalogue leaves in English.
    static const std::vector<kit::DialogText> own = {
        {"ru", "&Selection:", "&Выбор:"},  // the colour chooser's chosen colour
    };
    kit::set_dialog_language(code, own);
}

}  // namespace castwick

ZideVizuveviApp::ModalScope::ModalScope(ZideVizuveviApp& app, bool keep_annotations) : app_(app) {
    castwick::ToolTip::hide_all();
    ++app_._modal_depth;
    if (!keep_annotations) suspended_here_ = app_._annotation_suspend();
}

ZideVizuveviApp::ModalScope::~ModalScope() {
    --app_._modal_depth;
    // A pause shown while the box was open keeps them suspended for itself.
    if (suspended_here_ && !app_._closing && !app_._annotations_suspended)
        app_._annotation_resume();
}

std::shared_ptr<void> ZideVizuveviApp::hold_modal() {
    return std::make_shared<ModalScope>(*this, true);
}

void ZideVizuveviApp::_message_box(const std::string& icon, const std::string& title,
                                   const std::string& message) {
    ModalScope modal(*this);
    message_box(
        {"-parent", path(), "-icon", icon, "-type", "ok", "-title", title, "-message", message});
}

void ZideVizuveviApp::_raise_main_window() {
    // Topmost stays on: the main window keeps above the editors and other windows.
    attributes_topmost(true);
    lift();
}
