#include "capture/sound_clock.h"

#include <algorithm>
#include <cmath>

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

SoundClock::~SoundClock() { delete spare_.exchange(nullptr); }

void SoundClock::reset(double nominal) {
    first_ = std::make_unique<Chunk>();
    last_ = first_.get();
    count_ = 0;
    closed_cov_ = closed_var_ = 0;
    keep_room();
    nominal_ = nominal > 0 ? nominal : 44100.0;
    delivered_ = 0;
    suspects_ = 0;
}

void SoundClock::keep_room() {
    if (spare_.load(std::memory_order_acquire)) return;
    spare_.store(new Chunk, std::memory_order_release);
}

double SoundClock::lag(const Stretch& s, const Point& p) const noexcept {
    double slope = nominal_;
    if (s.last_at - s.t0 >= kOwnSlopeSeconds && s.var() > 0) {
        slope = s.cov() / s.var();
    } else if (closed_var_ > 0) {
        slope = closed_cov_ / closed_var_;
    }
    const double expected = s.s / s.n + slope * (p.t - s.t0 - s.t / s.n);
    return (expected - (p.delivered - s.first)) / nominal_;
}

void SoundClock::open(const Point& p) noexcept {
    Chunk* room = nullptr;
    if (last_->used == kChunk) {
        room = spare_.exchange(nullptr, std::memory_order_acq_rel);
        if (!room) {
            back().add(p);
            return;
        }
    }
    if (count_ > 0) {
        closed_cov_ += back().cov();
        closed_var_ += back().var();
    }
    if (room) {
        last_->next.reset(room);  // storage made elsewhere: no allocation here
        last_ = room;
    }
    Stretch& s = last_->stretches[last_->used++];
    s = Stretch{};
    s.first = p.before;
    s.t0 = p.t;
    ++count_;
    s.add(p);
}

void SoundClock::settle_as_lost() noexcept {
    if (suspects_ == 0) return;
    open(suspect_[0]);
    for (std::size_t i = 1; i < suspects_; ++i) back().add(suspect_[i]);
    suspects_ = 0;
}

void SoundClock::delivered(double now, std::size_t frames, bool overflow) noexcept {
    const Point p{now, delivered_ + static_cast<double>(frames), delivered_};
    delivered_ = p.delivered;
    if (!first_) return;  // never reset
    if (count_ == 0 || overflow) {
        settle_as_lost();
        open(p);
        return;
    }
    Stretch& current = back();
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

// Walks the stretches with points still in doubt counted as lost input: delivery has ended, and
// a stall's late sound would have caught up by then.
template <typename Visit>
void SoundClock::each_stretch(Visit&& visit) const {
    for (const Chunk* c = first_.get(); c; c = c->next.get())
        for (std::size_t i = 0; i < c->used; ++i) visit(c->stretches[i]);
    if (suspects_ == 0) return;
    Stretch pending{};
    pending.first = suspect_[0].before;
    pending.t0 = suspect_[0].t;
    for (std::size_t i = 0; i < suspects_; ++i) pending.add(suspect_[i]);
    visit(pending);
}

std::optional<double> SoundClock::rate() const noexcept {
    double cov = 0, var = 0;
    each_stretch([&](const Stretch& s) {
        cov += s.cov();
        var += s.var();
    });
    if (var <= 0.0) return std::nullopt;
    return cov / var;
}

double SoundClock::seconds() const noexcept {
    double total = 0;
    each_stretch([&](const Stretch& s) {
        if (s.n >= 2) total += s.last_at - s.t0;
    });
    return total;
}

std::vector<SoundClock::Line> SoundClock::lines(double slope) const {
    std::vector<Line> out;
    if (slope <= 0) slope = nominal_;
    each_stretch([&](const Stretch& s) {
        if (s.n < 1) return;
        // The line through the stretch's mean point; its first frame lies where it has delivered
        // none of the stretch's frames yet.
        out.push_back(
            {static_cast<unsigned long long>(s.first), s.t0 + s.t / s.n - (s.s / s.n) / slope});
    });
    return out;
}

std::size_t SoundClock::gaps() const noexcept {
    const std::size_t n = count_ + (suspects_ > 0 ? 1 : 0);
    return n > 0 ? n - 1 : 0;
}

void CaptureLag::reset() noexcept {
    bins_.fill(0);
    count_ = 0;
    typical_ = kNone;
}

void CaptureLag::note(double seconds) noexcept {
    const double at = std::clamp((seconds - kMin) / kStep, 0.0, static_cast<double>(kBins - 1));
    ++bins_[static_cast<std::size_t>(std::lround(at))];
    ++count_;
    if (count_ >= kTypicalAfter && count_ % kTypicalEvery == 0) typical_ = median().value_or(kNone);
}

std::optional<double> CaptureLag::median() const noexcept {
    if (count_ == 0) return std::nullopt;
    unsigned long long seen = 0;
    for (std::size_t i = 0; i < kBins; ++i) {
        seen += bins_[i];
        if (2 * seen >= count_) return kMin + static_cast<double>(i) * kStep;
    }
    return kMax;
}

}  // namespace recorder
