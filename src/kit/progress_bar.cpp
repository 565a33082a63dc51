/*
 * Draws a bar that fills its track to a fraction in determinate mode, or sweeps a segment across
 * the track while a Tk timer runs in indeterminate mode. configure merges options and checks the
 * mode, then layout sets the size and paint draws the face. set stores a clamped fraction and
 * repaints. timer_ both marks the sweep as running and lets stop cancel it; tick advances phase_
 * and re-arms before painting, and the destructor and on_destroyed both stop the timer so no tick
 * reaches a gone widget.
 */
#include <algorithm>
#include <cmath>

#include "kit/kit_internal.h"

namespace kit {

using namespace detail;

namespace {
// The moving bar: a third of the track, one sweep in about 1.6 s at 50 frames per second.
constexpr double kSweepLength = 0.33;
// One phase runs from 0 to 1 in 1 / 0.0125 = 80 ticks of 20 ms, which is the 1.6 s sweep.
constexpr double kStepPerTick = 0.0125;
constexpr int kTickMs = 20;
}  // namespace

ProgressBar::ProgressBar(Widget& parent, const ProgressBarOptions& options)
    : Widget(&parent, "KitProgressBar", true) {
    o_ = {.width = 200,
          .height = 8,
          .fg_color = look::progress_track,
          .progress_color = look::progress_bar,
          .mode = std::string("determinate")};
    repaint_on_resize([this] { paint(); });
    configure(options);
}

ProgressBar::~ProgressBar() { stop(); }

void ProgressBar::on_destroyed() { stop(); }

void ProgressBar::configure(const ProgressBarOptions& o) {
    using O = ProgressBarOptions;
    take_set(o_, o, &O::width, &O::height, &O::corner_radius, &O::fg_color, &O::progress_color);
    // The mode is checked on its own; an unknown mode throws after take_set has already kept the
    // other options, and before layout and paint.
    if (o.mode) {
        if (*o.mode != "determinate" && *o.mode != "indeterminate")
            throw std::invalid_argument("progress bar mode: " + *o.mode);
        o_.mode = o.mode;
    }
    layout();
    paint();
}

ProgressBarOptions ProgressBar::options() const {
    ProgressBarOptions out = o_;
    // An unset corner radius reads as half the height, e.g. height 8 gives 4 and fully round ends;
    // paint goes through options() so it gets this default too.
    if (!out.corner_radius) out.corner_radius = *o_.height / 2;
    return out;
}

void ProgressBar::layout() {
    if (exists()) set_outer_size(scaled(*o_.width), scaled(*o_.height));
}

void ProgressBar::set(double fraction) {
    // Out-of-range fractions are clamped; the value is kept in indeterminate mode but drawn only
    // in determinate mode.
    value_ = std::clamp(fraction, 0.0, 1.0);
    paint();
}

void ProgressBar::start() {
    // A second start while running does nothing, so only one tick chain exists; each start begins
    // the sweep at phase 0.
    if (timer_ || !exists()) return;
    phase_ = 0;
    timer_ = tk().after(kTickMs, [this] { tick(); });
}

void ProgressBar::stop() {
    if (!timer_) return;
    if (Tk::exists()) Tk::current().after_cancel(timer_);
    timer_ = 0;
}

void ProgressBar::tick() {
    // The pending call has fired, so its id is cleared first: stop must not cancel a spent id, and
    // a gone widget ends the chain here.
    timer_ = 0;
    if (!exists()) return;
    phase_ += kStepPerTick;
    if (phase_ > 1.0) phase_ = 0;
    timer_ = tk().after(kTickMs, [this] { tick(); });
    paint();
}

void ProgressBar::paint() {
    if (!exists()) return;
    auto [w, h] = face_size();
    std::string behind = parent_background();
    double r = scaled(*options().corner_radius);
    Painter p(w, h, behind);
    p.round_rect(0, 0, w, h, r, resolve(*o_.fg_color, look::progress_track, behind));
    std::string bar = resolve(*o_.progress_color, look::progress_bar, behind);
    // Indeterminate mode with no timer running shows the bare track.
    if (*o_.mode == "determinate" || !timer_) {
        // The bar is at least h wide (or w when narrower), so a tiny fraction shows as a round
        // end, not a sliver: w 200, h 8, value 0.01 gives 8 px.
        if (*o_.mode == "determinate" && value_ > 0)
            p.round_rect(0, 0, std::max(value_ * w, std::min<double>(h, w)), h, r, bar);
    } else {
        // Enters at the left edge, leaves at the right one.
        double x0 = (phase_ * (1 + kSweepLength) - kSweepLength) * w;
        // x0 runs from -0.33 w at phase 0 to w at phase 1. With w 200: phase 0 gives x0 -66 and x1
        // 0, nothing drawn; phase 0.5 gives x0 67 and x1 133.
        double x1 = x0 + kSweepLength * w;
        x0 = std::max(0.0, x0);
        x1 = std::min<double>(w, x1);
        if (x1 > x0) p.round_rect(x0, 0, x1 - x0, h, r, bar);
    }
    show_face(p);
}

// A repaint from outside, such as the appearance switch, only paints again.
void ProgressBar::redraw() { paint(); }

}  // namespace kit
