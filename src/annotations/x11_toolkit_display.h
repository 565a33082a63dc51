#pragma once
// The annotation windows are plain X windows on the toolkit's own connection, so their events
// arrive through Tk's event loop. Internal to this folder.
#include <X11/Xlib.h>

#include <functional>
#include <string>

namespace annotator {

// Tk's Display; throws when no interpreter runs.
Display* toolkit_display();
// WM_CLASS "<instance>", "Castwick".
void set_window_class(Display* dpy, Window win, const std::string& instance);
// Runs fn with every X error of its requests ignored (optional window-system steps).
void ignoring_x_errors(Display* dpy, const std::function<void()>& fn);
void destroy_window_quietly(Display* dpy, Window win);

}  // namespace annotator
