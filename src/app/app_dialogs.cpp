// What the main window's small windows share: message boxes, raising, the modal grab.
#include <X11/Xlib.h>
#include <tk.h>

#include <algorithm>
#include <cstdio>

#include "app/app_window.h"
#include "kit/tk.h"
#include "platform/x11_util.h"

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

namespace {

// Tk's events while a scope is open: the maps and the keyboard's moves that may call for the
// keyboard to go back to the window that keeps it.
int watch_keyboard(ClientData data, XEvent* event) {
    auto* app = static_cast<ZideVizuveviApp*>(data);
    if (event->type == FocusIn && event->xfocus.mode == NotifyNormal &&
        event->xfocus.detail != NotifyPointer) {
        app->_keep_keyboard("");
    } else if (event->type == MapNotify) {
        Tk_Window tkwin = Tk_IdToWindow(event->xmap.display, event->xmap.window);
        const char* name = tkwin ? Tk_PathName(tkwin) : nullptr;
        if (name && Tk_IsTopLevel(tkwin)) app->_keep_keyboard(name);
    }
    return 0;
}

// True when the X keyboard focus is in a window of this program, or in none at all.
bool keyboard_in_this_program(kit::Tk& tk) {
    Tk_Window main = Tk_MainWindow(tk.interp());
    if (!main) return false;
    Display* dpy = Tk_Display(main);
    if (platform::x11::keyboard_focus_unowned(dpy)) return true;
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return Tk_IdToWindow(dpy, focus) != nullptr;
}

int ignore_x_error(ClientData, XErrorEvent*) { return 0; }

// Moves the X keyboard focus to the toplevel `top`, where Tk hands it to the widget it chose
// there (the default button of a box that opened just now), not to the toplevel itself.
void give_keyboard_to(kit::Tk& tk, const std::string& top) {
    Tcl_Interp* interp = tk.interp();
    Tk_Window tkwin = Tk_NameToWindow(interp, top.c_str(), Tk_MainWindow(interp));
    if (!tkwin) {
        Tcl_ResetResult(interp);
        return;
    }
    Tk_MakeWindowExist(tkwin);
    Display* dpy = Tk_Display(tkwin);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, Tk_WindowId(tkwin), &root, &parent, &children, &count)) return;
    if (children) XFree(children);
    // Tk's wrapper around the toplevel, which Tk takes the keyboard's arrival on as its own.
    const ::Window wrapper = parent && parent != root ? parent : Tk_WindowId(tkwin);
    Tk_ErrorHandler handler = Tk_CreateErrorHandler(dpy, -1, -1, -1, ignore_x_error, nullptr);
    XSetInputFocus(dpy, wrapper, RevertToParent, CurrentTime);
    XSync(dpy, False);
    Tk_DeleteErrorHandler(handler);
}

}  // namespace

void ZideVizuveviApp::_keep_keyboard(const std::string& mapped) {
    // A move while a check is on its way is seen by that check; a map may call for the keyboard.
    if (_keyboard_check_pending && mapped.empty()) return;
    _keyboard_check_pending = true;
    // Once Tk has handled the event: its idea of the focus then includes this move.
    std::weak_ptr<int> alive = _alive;
    tk().after(0, [this, alive, mapped] {
        if (alive.expired()) return;
        _keyboard_check_pending = false;
        if (_modal_stack.empty() || _closing) return;
        kit::Tk& t = tk();
        try {
            std::string holder = _modal_stack.back()->keyboard_window();
            if (holder.empty() || t.call({"winfo", "exists", holder}) != "1")
                holder = t.call({"grab", "current"});
            if (holder.empty() || t.call({"winfo", "exists", holder}) != "1" ||
                t.call({"winfo", "ismapped", holder}) != "1")
                return;
            const std::string top = t.call({"winfo", "toplevel", holder});
            const std::string focus = t.call({"focus"});
            if (!focus.empty() && t.call({"winfo", "toplevel", focus}) == top) return;
            // The keyboard in another program's window stays there, unless the window that
            // keeps it has just opened: without a window manager nobody else gives it one. Tk's
            // empty focus cannot tell: under the grab Tk ignores the keyboard's arrival in a
            // window outside it, so X is asked where the keyboard is.
            if (focus.empty() && mapped != top && !keyboard_in_this_program(t)) return;
            give_keyboard_to(t, top);
        } catch (const kit::TclError&) {
            // The window went meanwhile.
        }
    });
}

ZideVizuveviApp::ModalScope::ModalScope(ZideVizuveviApp& app, bool keep_annotations)
    : app_(app), held_keys_(app.tk().interp()) {
    castwick::ToolTip::hide_all();
    if (app_.tray) app_.tray->unpost_menu();
    if (app_._modal_stack.empty()) Tk_CreateGenericHandler(watch_keyboard, &app_);
    app_._modal_stack.push_back(this);
    ++app_._modal_count;
    if (!keep_annotations) suspended_here_ = app_._annotation_suspend();
}

ZideVizuveviApp::ModalScope::~ModalScope() {
    auto& stack = app_._modal_stack;
    const bool was_top = !stack.empty() && stack.back() == this;
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    --app_._modal_count;
    if (stack.empty()) Tk_DeleteGenericHandler(watch_keyboard, &app_);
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
        if (with_focus) tk.force_focus(grab_window_);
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
