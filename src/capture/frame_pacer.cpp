#include "capture/frame_pacer.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace recorder {

namespace {

// A pass that ends this close to a deadline is on time for it: floating-point readings of a
// clock that lands exactly on a deadline must not count as having missed it.
constexpr double kDeadlineSlack = 1e-6;

}  // namespace

double SteadyPaceClock::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void SteadyPaceClock::sleep_until(double deadline) {
    double whole = 0;
    const double fraction = std::modf(deadline, &whole);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(whole);
    ts.tv_nsec = static_cast<long>(fraction * 1e9);
    if (ts.tv_nsec >= 1000000000L) {
        ++ts.tv_sec;
        ts.tv_nsec -= 1000000000L;
    }
    // A signal ends the sleep early; the deadline stays the same, so sleep again.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

double FramePacer::deadline(long long slot) const {
    return *anchor_ + static_cast<double>(slot) * period_;
}

void FramePacer::pass_started() {
    if (anchor_) return;
    const double now = clock_.now();
    anchor_ = next_anchor_ ? std::min(*next_anchor_, now) : now;
    next_anchor_.reset();
    slot_ = 0;
}

long long FramePacer::pass_finished(std::optional<double> paused_at) {
    if (!anchor_) return 0;
    double until = clock_.now();
    if (paused_at) until = std::min(until, *paused_at);
    // The slots after this pass's own whose deadlines lie before `until`.
    const double reached = (until - *anchor_ - kDeadlineSlack) / period_;
    const long long last_missed = static_cast<long long>(std::ceil(reached)) - 1;
    const long long missed = std::max(0LL, last_missed - slot_);
    if (paused_at) {
        restart();
    } else {
        slot_ += missed + 1;
    }
    return missed;
}

void FramePacer::sleep_until_next() {
    if (!anchor_) return;
    const double next = deadline(slot_);
    if (clock_.now() < next) clock_.sleep_until(next);
}

void FramePacer::restart(std::optional<double> anchor_at) {
    anchor_.reset();
    next_anchor_ = anchor_at;
}

}  // namespace recorder
