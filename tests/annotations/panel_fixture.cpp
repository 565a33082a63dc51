// Test support first: X11's macros (None, Bool) would break GoogleTest's headers.
#include "panel_fixture.h"
// clang-format off
#include <X11/Xlib.h>
// clang-format on

#include <cstdlib>

namespace paneltest {

int PanelTest::stacking_index(unsigned long window) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return -1;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int found = -1;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            if (children[i] == window) found = static_cast<int>(i);
        if (children) XFree(children);
    }
    XCloseDisplay(dpy);
    return found;
}

bool PanelTest::is_viewable(unsigned long window) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    XWindowAttributes attrs{};
    bool viewable = XGetWindowAttributes(dpy, window, &attrs) && attrs.map_state == IsViewable;
    XCloseDisplay(dpy);
    return viewable;
}

unsigned long PanelTest::toplevel_frame(const std::string& path) {
    ::Window w = std::strtoul(kittest::tk().call({"winfo", "id", path}).c_str(), nullptr, 16);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 0;
    // Up from Tk's window to the one whose parent is the root: Tk's wrapper.
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) {
            w = 0;
            break;
        }
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        w = parent;
    }
    XCloseDisplay(dpy);
    return w;
}

void PanelTest::give_x_focus(unsigned long window) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

unsigned long PanelTest::x_focus() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 0;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    XCloseDisplay(dpy);
    return focus;
}

}  // namespace paneltest
