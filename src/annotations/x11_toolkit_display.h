#pragma once
// The annotation windows are plain X windows on the toolkit's own connection, so their events
// arrive through Tk's event loop. Internal to this folder.
#include <X11/Xlib.h>

#include <functional>
#include <string>

namespace annotator {

// Hands the events of one X window on the toolkit's connection to a handler, from Tk's event
// loop. An exception of the handler goes to the toolkit's error report, never through Tk.
class WindowEvents {
  public:
    WindowEvents(Display* dpy, Window win, std::function<void(XEvent&)> handler);
    ~WindowEvents();
    WindowEvents(const WindowEvents&) = delete;
    WindowEvents& operator=(const WindowEvents&) = delete;
    // No more events; safe from inside the handler, which stays alive until the object goes.
    void stop();

  private:
    static int dispatch(void* data, XEvent* event);
    Display* dpy_;
    Window win_;
    std::function<void(XEvent&)> handler_;
};

// Tk's Display; throws when no interpreter runs.
Display* toolkit_display();
// WM_CLASS "<instance>", "Castwick".
void set_window_class(Display* dpy, Window win, const std::string& instance);
// Runs fn with every X error of its requests ignored (optional window-system steps).
void ignoring_x_errors(Display* dpy, const std::function<void()>& fn);
void destroy_window_quietly(Display* dpy, Window win);

}  // namespace annotator
