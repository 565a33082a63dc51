#include "annotations/x11_toolkit_display.h"

#include <X11/Xutil.h>
#include <tk.h>

#include <stdexcept>
#include <vector>

#include "kit/tk.h"

namespace annotator {

Display* toolkit_display() {
    Tk_Window main = Tk_MainWindow(kit::Tk::current().interp());
    if (!main) throw std::runtime_error("the toolkit has no main window");
    return Tk_Display(main);
}

void set_window_class(Display* dpy, Window win, const std::string& instance) {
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
        Tk_DeleteErrorHandler(handler);
        throw;
    }
    Tk_DeleteErrorHandler(handler);
}

void destroy_window_quietly(Display* dpy, Window win) {
    ignoring_x_errors(dpy, [&] { XDestroyWindow(dpy, win); });
}

}  // namespace annotator
