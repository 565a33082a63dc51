// Test support first: X11's macros (None, Bool) would break GoogleTest's headers.
#include "kit_fixture.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <cstdio>

namespace kittest {

namespace {
// The header keeps the connection as void*, so only this file includes Xlib.
Display* dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

// The connection is separate from Tk's; reads on it see only what the server has already drawn.
Screen::Screen() : display_(XOpenDisplay(nullptr)) {}

Screen::~Screen() {
    if (display_) XCloseDisplay(dpy(display_));
}

// Tk's update sends its drawing, and XSync waits for the server; the pixel is split into bits 16,
// 8 and 0, e.g. 0x1F6AA5 gives "#1F6AA5", and a failed read gives "none".
std::string Screen::pixel(int x, int y) {
    tk().update();
    XSync(dpy(display_), False);
    XImage* img =
        XGetImage(dpy(display_), DefaultRootWindow(dpy(display_)), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return "none";
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", static_cast<unsigned>((p >> 16) & 0xFF),
                  static_cast<unsigned>((p >> 8) & 0xFF), static_cast<unsigned>(p & 0xFF));
    return buf;
}

std::string Screen::pixel(const kit::Widget& w, int dx, int dy) {
    tk().update();
    return pixel(w.winfo_rootx() + dx, w.winfo_rooty() + dy);
}

// XSync makes the server finish the warp before Tk's update handles the Enter or Leave it causes.
void Screen::move_pointer(int x, int y) {
    XWarpPointer(dpy(display_), None, DefaultRootWindow(dpy(display_)), 0, 0, 0, 0, x, y);
    XSync(dpy(display_), False);
    tk().update();
}

}  // namespace kittest
