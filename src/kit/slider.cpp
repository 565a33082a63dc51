/*
 * A horizontal slider widget whose options hold the range, step count, size, colours, state and
 * change callback, and whose value_ is stored only after snap() clamps it into the range and
 * rounds it to a step. Presses and drags map the pointer's x to a value, then repaint and call the
 * command only when the snapped value changes, while set() repaints without calling it. paint()
 * redraws the whole face after each value change, resize, hover change or configure.
 */
#include <algorithm>
#include <cmath>

#include "kit/kit_internal.h"

namespace kit {

using namespace detail;

Slider::Slider(Widget& parent, const SliderOptions& options) : Widget(&parent, "KitSlider", true) {
    o_ = {.from = 0.0,
          .to = 1.0,
          .number_of_steps = 0,
          .width = 200,
          .height = 16,
          .fg_color = look::slider_track,
          .progress_color = look::slider_progress,
          .button_color = look::slider_knob,
          .button_hover_color = look::slider_knob_hover,
          .state = State::Normal,
          .command = std::function<void(double)>()};
    repaint_on_resize([this] { paint(); });
    track_hover(hovered_, [this] { paint(); });
    bind_internal("<ButtonPress-1>", [this](const Event& e) { drag_to(e.x); });
    bind_internal("<B1-Motion>", [this](const Event& e) { drag_to(e.x); });
    configure(options);
    // Starts at the range's midpoint, snapped: from 0 to 1 with 3 steps, 1.5 rounds to step 2,
    // giving 0.667.
    value_ = snap((*o_.from + *o_.to) / 2);
    paint();
}

void Slider::configure(const SliderOptions& o) {
    using O = SliderOptions;
    take_set(o_, o, &O::from, &O::to, &O::number_of_steps, &O::width, &O::height, &O::fg_color,
             &O::progress_color, &O::button_color, &O::button_hover_color, &O::state, &O::command);
    value_ = snap(value_);
    layout();
    paint();
}

SliderOptions Slider::options() const { return o_; }

void Slider::layout() {
    if (exists()) set_outer_size(scaled(*o_.width), scaled(*o_.height));
}

double Slider::snap(double v) const {
    double lo = std::min(*o_.from, *o_.to), hi = std::max(*o_.from, *o_.to);
    v = std::clamp(v, lo, hi);
    int steps = *o_.number_of_steps;
    double span = *o_.to - *o_.from;
    if (steps > 0 && span != 0) {
        // Works for reversed ranges too, since span keeps its sign: from 0 to 10 with 4 steps, v=6
        // gives 2.4, rounded to 2, so 5.
        double k = std::round((v - *o_.from) / span * steps);
        v = *o_.from + k * span / steps;
    }
    return v;
}

void Slider::set(double value) {
    value_ = snap(value);
    paint();
}

void Slider::drag_to(int x) {
    if (*o_.state == State::Disabled) return;
    auto [w, h] = face_size();
    // The knob's centre runs from h/2 to w-h/2; the floor of 1 avoids dividing by zero when the
    // face is no wider than tall.
    double travel = std::max(1, w - h);
    double frac = std::clamp((x - h / 2.0) / travel, 0.0, 1.0);
    double v = snap(*o_.from + frac * (*o_.to - *o_.from));
    // A move within one step neither repaints nor fires the command.
    if (v == value_) return;
    value_ = v;
    paint();
    auto cmd = *o_.command;
    if (cmd) cmd(v);
}

void Slider::paint() {
    if (!exists()) return;
    auto [w, h] = face_size();
    std::string behind = parent_background();
    Painter p(w, h, behind);
    double span = *o_.to - *o_.from;
    double frac = span == 0 ? 0 : (value_ - *o_.from) / span;
    double track = std::max(4.0, std::round(h * 0.375));
    double ty = (h - track) / 2;
    // Same mapping as drag_to, so the knob stays under the pointer.
    double knob_x = h / 2.0 + frac * std::max(0, w - h);
    p.round_rect(0, ty, w, track, track / 2, resolve(*o_.fg_color, look::slider_track, behind));
    p.round_rect(0, ty, knob_x, track, track / 2,
                 resolve(*o_.progress_color, look::slider_progress, behind));
    bool disabled = *o_.state == State::Disabled;
    p.circle(knob_x, h / 2.0, h / 2.0,
             resolve(hovered_ && !disabled ? *o_.button_hover_color : *o_.button_color,
                     look::slider_knob, behind));
    show_face(p);
    set_cursor(disabled ? "" : "hand2");
}

void Slider::redraw() { paint(); }

}  // namespace kit
