#pragma once
// The outline of a rectangle with rounded corners as a Cairo path, for the kit's widgets and for
// whatever else draws the same shape with Cairo. Header only: it needs Cairo, not Tk.
#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace kit {

// A closed sub-path of the w x h rectangle at (x, y); the radius is clamped to half the smaller
// side, and none (or less) gives square corners.
inline void rounded_rect_path(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::max(0.0, std::min(r, std::min(w, h) / 2));
    cairo_new_sub_path(cr);
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

}  // namespace kit
