/*
 * Paints a plain rounded panel. When no fill colour is set, it takes the nested shade inside a
 * frame whose own fill is unset or the default, and the default shade otherwise.
 */
#include "kit/kit_internal.h"

namespace kit {

using namespace detail;

Frame::Frame(Widget& parent, const FrameOptions& options) : Widget(&parent, "KitFrame", true) {
    o_ = {.width = 200, .height = 200, .corner_radius = 6, .border_width = 0};
    repaint_on_resize([this] { redraw(); });
    configure(options);
}

void Frame::configure(const FrameOptions& o) {
    using O = FrameOptions;
    take_set(o_, o, &O::width, &O::height, &O::corner_radius, &O::border_width, &O::fg_color,
             &O::border_color);
    // The size is reset only when width or height is given; every other option only repaints.
    if (o.width || o.height) set_outer_size(scaled(*o_.width), scaled(*o_.height));
    redraw();
}

FrameOptions Frame::options() const {
    FrameOptions out = o_;
    if (!out.fg_color) {
        auto* pf = dynamic_cast<Frame*>(parent());
        bool nested = pf && (!pf->o_.fg_color || *pf->o_.fg_color == look::frame_fg);
        out.fg_color = nested ? look::frame_nested_fg : look::frame_fg;
    }
    if (!out.border_color) out.border_color = look::frame_border;
    return out;
}

std::string Frame::background() const {
    // The unset fill falls back through options(), so nesting decides the colour returned here.
    return resolve(*options().fg_color, look::frame_fg, parent_background());
}

void Frame::redraw() {
    if (!exists()) return;
    FrameOptions o = options();
    auto [w, h] = face_size();
    std::string behind = parent_background();
    Painter p(w, h, behind);
    p.bordered_rect(0, 0, w, h, scaled(*o.corner_radius), scaled(*o.border_width), background(),
                    resolve(*o.border_color, look::frame_border, behind));
    show_face(p);
}

}  // namespace kit
