#include "capture/frame_pacer.h"

#include <time.h>

#include <cerrno>
#include <cmath>

namespace recorder {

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

void FramePacer::pass_started() {
    if (!anchor_) {
        anchor_ = clock_.now();
        started_ = 0;
    }
    ++started_;
}

void FramePacer::frame_written() {
    if (!anchor_) return;
    const double deadline = *anchor_ + static_cast<double>(started_) * period_;
    if (clock_.now() < deadline)
        clock_.sleep_until(deadline);
    else
        restart();
}

void FramePacer::restart() { anchor_.reset(); }

}  // namespace recorder
