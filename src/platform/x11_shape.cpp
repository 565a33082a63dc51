/*
 * Thin wrappers over Xlib and the SHAPE extension that make a window show only a frame, ignore the
 * pointer, take the keyboard or use a given background. frame_bands computes the rectangles that
 * shape_visible_only applies. The shape and ungrab requests are flushed so they take effect at
 * once; the background setters are not.
 */
#include "platform/x11_shape.h"

#include <X11/extensions/shape.h>

namespace platform::x11 {

::Window parent_window(Display* display, ::Window window) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return window;
    if (children) XFree(children);
    // A window whose parent is the root, not reparented by a window manager, is returned
    // unchanged.
    return parent && parent != root ? parent : window;
}

std::vector<ShapeRect> frame_bands(int width, int height, int left_top, int right_bottom) {
    int across = left_top + right_bottom;
    // When the window is too small for separate bands, the one rectangle is the whole window.
    // Otherwise the top and bottom bands span the full width and the side bands fill only the
    // height between them, so no two overlap: 100 x 50 with 2 and 3 gives top (0,0,100,2), bottom
    // (0,47,100,3), left (0,2,2,45) and right (97,2,3,45).
    if (width <= across || height <= across) return {{0, 0, width, height}};
    return {
        {0, 0, width, left_top},                                          // top
        {0, height - right_bottom, width, right_bottom},                  // bottom
        {0, left_top, left_top, height - across},                         // left
        {width - right_bottom, left_top, right_bottom, height - across},  // right
    };
}

void shape_visible_only(Display* display, ::Window window, const std::vector<ShapeRect>& rects) {
    std::vector<XRectangle> xr;
    xr.reserve(rects.size());
    for (const ShapeRect& r : rects)
        xr.push_back({static_cast<short>(r.x), static_cast<short>(r.y),
                      static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)});
    XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, xr.data(),
                            static_cast<int>(xr.size()), ShapeSet, Unsorted);
    // Zero rectangles with ShapeSet make the input region empty, so the window gets no pointer
    // events.
    XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XFlush(display);
}

void clear_input_shape(Display* display, ::Window window) {
    // A None mask with ShapeSet removes the input shape and restores the default input region of
    // the window.
    XShapeCombineMask(display, window, ShapeInput, 0, 0, None, ShapeSet);
    XFlush(display);
}

void set_background_pixel(Display* display, ::Window window, unsigned long pixel) {
    XSetWindowBackground(display, window, pixel);
}

void set_background_pixmap(Display* display, ::Window window, Pixmap pixmap) {
    XSetWindowBackgroundPixmap(display, window, pixmap);
}

bool grab_keyboard(Display* display, ::Window window) {
    return XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
           GrabSuccess;
}

void ungrab_keyboard(Display* display) {
    XUngrabKeyboard(display, CurrentTime);
    XFlush(display);
}

}  // namespace platform::x11
