#include "capture/sound_clock.h"

namespace recorder {

void SoundClock::reset() noexcept { *this = SoundClock{}; }

void SoundClock::delivered(double now, std::size_t frames) noexcept {
    if (!open_) {
        open_ = true;
        first_at_ = now;
        frames_ = 0.0;
        run_ = Sums{};
    } else {
        frames_ += static_cast<double>(frames);
    }
    // The first block's own frames came before its arrival: the line starts after them.
    const double t = now - first_at_;
    run_.n += 1;
    run_.t += t;
    run_.s += frames_;
    run_.tt += t * t;
    run_.ts += t * frames_;
    last_at_ = now;
}

void SoundClock::interrupted() noexcept {
    if (!open_) return;
    open_ = false;
    if (run_.n >= 2) {
        cov_ += run_.ts - run_.t * run_.s / run_.n;
        var_ += run_.tt - run_.t * run_.t / run_.n;
        seconds_ += last_at_ - first_at_;
    }
}

std::optional<double> SoundClock::rate() const noexcept {
    SoundClock all = *this;
    all.interrupted();
    if (all.var_ <= 0.0) return std::nullopt;
    return all.cov_ / all.var_;
}

double SoundClock::seconds() const noexcept {
    SoundClock all = *this;
    all.interrupted();
    return all.seconds_;
}

}  // namespace recorder
