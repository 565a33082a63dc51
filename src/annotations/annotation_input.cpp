/*
 * Creates an invisible InputOnly window over the virtual screen that catches left-button press,
 * drag and release, and Esc, and forwards each one to the AnnotationManager. The constructor gives
 * it a cross cursor and a WindowEvents object that routes every X event to Impl::dispatch, then
 * maps it raised. set_active, withdraw and deiconify map or unmap the same window. destroy stops
 * the event routing, destroys the window and sets win to 0, after which every method returns
 * early.
 */
#include "annotations/annotation_input.h"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <tk.h>

#include <cstdio>

#include "annotations/annotation_manager.h"
#include "annotations/x11_toolkit_display.h"
#include "kit/tk.h"

namespace annotator {

// For example, left -1920, top 0, width 3840, height 1080 gives "3840x1080+-1920+0".
std::string geometry_of(const platform::Rect& vmon) {
    return std::to_string(vmon.width) + "x" + std::to_string(vmon.height) + "+" +
           std::to_string(vmon.left) + "+" + std::to_string(vmon.top);
}

struct AnnotationInput::Impl {
    AnnotationInput* self = nullptr;
    Display* dpy = nullptr;
    Cursor cursor = 0;
    std::unique_ptr<WindowEvents> events;

    void dispatch(XEvent& event) {
        AnnotationManager& manager = self->manager;
        switch (event.type) {
            case ButtonPress:
                if (event.xbutton.button == Button1) manager.on_press(event.xbutton.x, event.xbutton.y);
                break;
            case ButtonRelease:
                if (event.xbutton.button == Button1) {
                    manager.on_release(event.xbutton.x, event.xbutton.y);
                }
                break;
            case MotionNotify: {
                // Only the newest position of a burst matters: the preview follows the pointer.
                XEvent next;
                while (XCheckTypedWindowEvent(dpy, self->win, MotionNotify, &next)) event = next;
                // The button test reads the newest coalesced event's state, so a burst that ends
                // after the release does not move the preview.
                if (event.xmotion.state & Button1Mask) {
                    manager.on_motion(event.xmotion.x, event.xmotion.y);
                }
                break;
            }
            case KeyPress:
                // Index 0 takes the keycode's first keysym, so Esc matches even with Shift held.
                if (XLookupKeysym(&event.xkey, 0) == XK_Escape) manager.pin();
                break;
            default:
                break;
        }
    }
};

AnnotationInput::AnnotationInput(AnnotationManager& manager_, const platform::Rect& vmon)
    : manager(manager_), impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    Display* dpy = toolkit_display();
    impl_->dpy = dpy;
    impl_->cursor = XCreateFontCursor(dpy, XC_cross);
    XSetWindowAttributes attrs{};
    // Override-redirect keeps the window manager from framing or moving it, so it covers vmon
    // exactly.
    attrs.override_redirect = True;
    // Button1MotionMask reports motion only while the left button is held.
    attrs.event_mask =
        ButtonPressMask | ButtonReleaseMask | Button1MotionMask | KeyPressMask;
    attrs.cursor = impl_->cursor;
    // An InputOnly window needs border width 0 and depth 0; it draws nothing and only receives
    // events.
    win = XCreateWindow(dpy, DefaultRootWindow(dpy), vmon.left, vmon.top,
                        static_cast<unsigned>(vmon.width), static_cast<unsigned>(vmon.height), 0,
                        0, InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask | CWCursor,
                        &attrs);
    set_window_class(dpy, win, "castwick-annotation-input");
    // The handler captures this; destroy stops the events before the window goes, so no dispatch
    // reaches a dead window.
    impl_->events =
        std::make_unique<WindowEvents>(dpy, win, [this](XEvent& event) { impl_->dispatch(event); });
    XMapRaised(dpy, win);
    XFlush(dpy);
    std::printf("🎨 [Аннотации] Окно ввода создано: %s, alpha=0.01\n", geometry_of(vmon).c_str());
    std::fflush(stdout);
}

AnnotationInput::~AnnotationInput() {
    destroy();
    if (impl_->cursor) XFreeCursor(impl_->dpy, impl_->cursor);
}

void AnnotationInput::set_active(bool on) {
    if (!win) return;
    if (!on) {
        withdraw();
        return;
    }
    XMapRaised(impl_->dpy, win);
    XDefineCursor(impl_->dpy, win, impl_->cursor);
    ignoring_x_errors(impl_->dpy, [&] {
        // Focus goes here so that Esc reaches dispatch; RevertToPointerRoot decides where focus
        // goes if this window becomes unviewable.
        XSetInputFocus(impl_->dpy, win, RevertToPointerRoot, CurrentTime);
    });
    XFlush(impl_->dpy);
}

void AnnotationInput::withdraw() {
    if (!win) return;
    XUnmapWindow(impl_->dpy, win);
    XFlush(impl_->dpy);
}

void AnnotationInput::deiconify() {
    if (!win) return;
    XMapRaised(impl_->dpy, win);
    XFlush(impl_->dpy);
}

void AnnotationInput::destroy() {
    if (!win) return;
    if (impl_->events) impl_->events->stop();
    const unsigned long gone = win;
    // win is zeroed before the destroy call, so a nested call to any method during it returns
    // early.
    win = 0;
    destroy_window_quietly(impl_->dpy, gone);
    XFlush(impl_->dpy);
}

}  // namespace annotator
