// What the main window's small windows share: message boxes, raising, the modal grab.
#include <algorithm>
#include <cstdio>

#include "app/app_window.h"
#include "kit/tk.h"

namespace castwick {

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
    app_._modal_stack.push_back(this);
    if (!keep_annotations) suspended_here_ = app_._annotation_suspend();
}

ZideVizuveviApp::ModalScope::~ModalScope() {
    auto& stack = app_._modal_stack;
    const bool was_top = !stack.empty() && stack.back() == this;
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    if (was_top && !app_._closing && kit::Tk::exists()) {
        kit::Tk& tk = kit::Tk::current();
        // The keyboard follows the grab only when it was in this scope's window: a box of Tk's
        // own gives it back itself, and the user may have taken it to another program.
        bool had_focus = false;
        try {
            std::string focus = tk.call({"focus"});
            had_focus = !grab_window_.empty() &&
                        (focus == grab_window_ || focus.rfind(grab_window_ + ".", 0) == 0);
        } catch (const kit::TclError&) {
        }
        auto beneath = std::find_if(stack.rbegin(), stack.rend(),
                                    [](const ModalScope* s) { return !s->grab_window_.empty(); });
        if (beneath != stack.rend()) {
            (*beneath)->take_grab(had_focus);
        } else if (!grab_window_.empty()) {
            try {
                if (tk.call({"grab", "current"}) == grab_window_)
                    tk.call({"grab", "release", grab_window_});
            } catch (const kit::TclError&) {
                // The window is gone already; so is its grab.
            }
        }
    }
    // A pause shown while the box was open keeps them suspended for itself.
    if (suspended_here_ && !app_._closing && !app_._annotations_suspended)
        app_._annotation_resume();
}

void ZideVizuveviApp::ModalScope::hold_grab(kit::Window& win) {
    grab_window_ = win.path();
    // Children carry the window's bind tag too: the grab is taken at the first map of any part,
    // which is as early as Tk accepts it; a scope opened over this one keeps it meanwhile.
    // The window may outlive its scope (a deferred delete): the binding asks for it first.
    win.bind("<Map>", [this, alive = std::weak_ptr<int>(alive_)](const kit::Event&) {
        if (!alive.expired() && app_._modal_stack.back() == this) take_grab(false);
    });
    if (app_._modal_stack.back() == this) take_grab(false);
}

void ZideVizuveviApp::ModalScope::take_grab(bool with_focus) {
    kit::Tk& tk = kit::Tk::current();
    try {
        if (tk.call({"winfo", "exists", grab_window_}) != "1" ||
            tk.call({"winfo", "ismapped", grab_window_}) != "1")
            return;
        tk.call({"grab", "set", grab_window_});
        if (with_focus) tk.call({"focus", "-force", grab_window_});
    } catch (const kit::TclError&) {
        // Not viewable yet after all: its next <Map> tries again.
    }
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
