#include "capture/sound_clock.h"

#include <type_traits>

namespace recorder {

namespace {

// A stretch's own slope predicts its next arrivals once it spans this long; before, the slope of
// the stretches before it does, or the stream's own word.
constexpr double kOwnSlopeSeconds = 1.0;
// Arrivals a stretch needs before one can fall behind its line.
constexpr double kMinPoints = 4;

}  // namespace

void SoundClock::Stretch::add(const Point& p) noexcept {
    const double dt = p.t - t0;
    const double ds = p.delivered - first;
    n += 1;
    t += dt;
    s += ds;
    tt += dt * dt;
    ts += dt * ds;
    last_at = p.t;
}

void SoundClock::reset(double nominal) {
    stretches_.clear();
    stretches_.reserve(kMaxStretches);
    nominal_ = nominal > 0 ? nominal : 44100.0;
    delivered_ = 0;
    suspects_ = 0;
}

double SoundClock::lag(const Stretch& s, const Point& p) const noexcept {
    double slope = nominal_;
    if (s.last_at - s.t0 >= kOwnSlopeSeconds && s.var() > 0) {
        slope = s.cov() / s.var();
    } else {
        double cov = 0, var = 0;
        for (std::size_t i = 0; i + 1 < stretches_.size(); ++i) {
            cov += stretches_[i].cov();
            var += stretches_[i].var();
        }
        if (var > 0) slope = cov / var;
    }
    const double expected = s.s / s.n + slope * (p.t - s.t0 - s.t / s.n);
    return (expected - (p.delivered - s.first)) / nominal_;
}

void SoundClock::open(const Point& p) noexcept {
    if (stretches_.size() < stretches_.capacity()) {
        Stretch s;
        s.first = p.before;
        s.t0 = p.t;
        stretches_.push_back(s);  // within the reserved room: no allocation
    }
    stretches_.back().add(p);
}

void SoundClock::settle_as_lost() noexcept {
    if (suspects_ == 0) return;
    open(suspect_[0]);
    for (std::size_t i = 1; i < suspects_; ++i) stretches_.back().add(suspect_[i]);
    suspects_ = 0;
}

void SoundClock::delivered(double now, std::size_t frames, bool overflow) noexcept {
    const Point p{now, delivered_ + static_cast<double>(frames), delivered_};
    delivered_ = p.delivered;
    if (stretches_.capacity() == 0) return;  // never reset
    if (stretches_.empty() || overflow) {
        settle_as_lost();
        open(p);
        return;
    }
    Stretch& current = stretches_.back();
    if (current.n < kMinPoints) {
        current.add(p);
        return;
    }
    const double behind = lag(current, p);
    if (suspects_ == 0) {
        if (behind > kGapSeconds)
            suspect_[suspects_++] = p;
        else
            current.add(p);
        return;
    }
    if (behind < kGapSeconds / 2) {
        // The stall's sound has come after all: only its late arrivals are left out.
        suspects_ = 0;
        current.add(p);
        return;
    }
    suspect_[suspects_++] = p;
    if (p.t - suspect_[0].t >= kSettleSeconds || suspects_ == kMaxSuspect) settle_as_lost();
}

namespace {

// Walks the stretches with arrivals still in doubt counted as lost input: delivery has ended,
// and a stall's late sound would have caught up by then.
template <typename Stretches, typename Suspects, typename Visit>
void each_stretch(const Stretches& stretches, const Suspects& suspects, std::size_t count,
                  Visit&& visit) {
    for (const auto& s : stretches) visit(s);
    if (count == 0) return;
    std::remove_cvref_t<decltype(stretches[0])> pending{};
    pending.first = suspects[0].before;
    pending.t0 = suspects[0].t;
    for (std::size_t i = 0; i < count; ++i) pending.add(suspects[i]);
    visit(pending);
}

}  // namespace

std::optional<double> SoundClock::rate() const noexcept {
    double cov = 0, var = 0;
    each_stretch(stretches_, suspect_, suspects_, [&](const Stretch& s) {
        cov += s.cov();
        var += s.var();
    });
    if (var <= 0.0) return std::nullopt;
    return cov / var;
}

double SoundClock::seconds() const noexcept {
    double total = 0;
    each_stretch(stretches_, suspect_, suspects_, [&](const Stretch& s) {
        if (s.n >= 2) total += s.last_at - s.t0;
    });
    return total;
}

std::vector<SoundClock::Line> SoundClock::lines(double slope) const {
    std::vector<Line> out;
    if (slope <= 0) slope = nominal_;
    each_stretch(stretches_, suspect_, suspects_, [&](const Stretch& s) {
        if (s.n < 1) return;
        // The line through the stretch's mean point; its first frame lies where it has delivered
        // none of the stretch's frames yet.
        out.push_back(
            {static_cast<unsigned long long>(s.first), s.t0 + s.t / s.n - (s.s / s.n) / slope});
    });
    return out;
}

std::size_t SoundClock::gaps() const noexcept {
    const std::size_t n = stretches_.size() + (suspects_ > 0 ? 1 : 0);
    return n > 0 ? n - 1 : 0;
}

}  // namespace recorder
