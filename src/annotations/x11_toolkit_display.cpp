/*
 * Connects plain X windows on Tk's display to Tk's event loop and wraps a few X calls.
 * WindowEvents registers a generic Tk handler that passes on only events whose display and window
 * match its own, and catches every exception of the callback into the toolkit's background error
 * report. The free functions get Tk's Display from the main window, set the WM_CLASS hint, and run
 * X requests under a Tk error handler that drops every error they raise.
 */
#include "annotations/x11_toolkit_display.h"

#include <X11/Xutil.h>
#include <tk.h>

#include <exception>
#include <stdexcept>
#include <vector>

#include "kit/tk.h"

namespace annotator {

WindowEvents::WindowEvents(Display* dpy, Window win, std::function<void(XEvent&)> handler)
    : dpy_(dpy), win_(win), handler_(std::move(handler)) {
    Tk_CreateGenericHandler(&WindowEvents::dispatch, this);
}

WindowEvents::~WindowEvents() { stop(); }

void WindowEvents::stop() {
    // Idempotent: the destructor calls it again after an explicit stop, and the cleared win_ makes
    // dispatch ignore any event that still arrives.
    if (!win_) return;
    win_ = 0;
    Tk_DeleteGenericHandler(&WindowEvents::dispatch, this);
}

int WindowEvents::dispatch(void* data, XEvent* event) {
    auto* self = static_cast<WindowEvents*>(data);
    if (!self->win_ || event->xany.display != self->dpy_ || event->xany.window != self->win_) {
        return 0;
    }
    try {
        self->handler_(*event);
    } catch (const std::exception& e) {
        kit::Tk::current().report_background_error(e.what());
    } catch (...) {
        kit::Tk::current().report_background_error("unknown error in an annotation window");
    }
    // Nonzero tells Tk the event is fully handled, so Tk does not process it further; the 0 above
    // leaves other windows' events to Tk.
    return 1;
}

Display* toolkit_display() {
    Tk_Window main = Tk_MainWindow(kit::Tk::current().interp());
    if (!main) throw std::runtime_error("the toolkit has no main window");
    return Tk_Display(main);
}

void set_window_class(Display* dpy, Window win, const std::string& instance) {
    // XClassHint takes non-const char pointers, so the instance name is copied into a writable
    // NUL-terminated buffer, and the class into a local array.
    std::vector<char> name(instance.begin(), instance.end());
    name.push_back('\0');
    char app_class[] = "Castwick";
    XClassHint hint{name.data(), app_class};
    XSetClassHint(dpy, win, &hint);
}

namespace {
int ignore_error(ClientData, XErrorEvent*) { return 0; }
}  // namespace

void ignoring_x_errors(Display* dpy, const std::function<void()>& fn) {
    // Tk matches the errors to this handler by request serial, also after it is deleted.
    Tk_ErrorHandler handler = Tk_CreateErrorHandler(dpy, -1, -1, -1, ignore_error, nullptr);
    try {
        fn();
    } catch (...) {
        // The handler is deleted on both paths, and the exception is rethrown unchanged.
        Tk_DeleteErrorHandler(handler);
        throw;
    }
    Tk_DeleteErrorHandler(handler);
}

void destroy_window_quietly(Display* dpy, Window win) {
    ignoring_x_errors(dpy, [&] { XDestroyWindow(dpy, win); });
}

}  // namespace annotator
