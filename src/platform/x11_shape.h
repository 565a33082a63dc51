#pragma once
// The X11 side of the shaped and grabbing windows of the main window: the window manager's
// wrapper of a toplevel, SHAPE regions, window backgrounds and the keyboard grab. Knows nothing
// of Tk: callers pass the Display and the X window ids.
#include <X11/Xlib.h>

#include <vector>

namespace platform::x11 {

// The parent of `window` as the server sees it (for a Tk toplevel: its wrapper window, the one
// that is mapped and shaped). `window` itself when it has no parent or the query fails.
::Window parent_window(Display* display, ::Window window);

struct ShapeRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The four bands of a frame `thickness` pixels wide inside a width x height window; empty when
// the window is too small to hold them apart, in which case the whole window is the frame.
std::vector<ShapeRect> frame_bands(int width, int height, int left_top, int right_bottom);

// The window's drawn pixels become the union of `rects` (the rest shows what lies beneath), and
// it takes no input at all: pointer events go to the window under it.
void shape_visible_only(Display* display, ::Window window, const std::vector<ShapeRect>& rects);
// Removes any input shape: the whole window takes the pointer again.
void clear_input_shape(Display* display, ::Window window);

// What the server paints into the window when it is mapped or exposed, before the program
// draws: a pixel value of the window's colormap, or a pixmap of its depth.
void set_background_pixel(Display* display, ::Window window, unsigned long pixel);
void set_background_pixmap(Display* display, ::Window window, Pixmap pixmap);

// Takes the keyboard for `window` (which must be viewable), so keys reach an override-redirect
// window that the window manager never focuses. False when the server refuses.
bool grab_keyboard(Display* display, ::Window window);
void ungrab_keyboard(Display* display);

}  // namespace platform::x11
