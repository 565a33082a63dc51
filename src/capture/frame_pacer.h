#pragma once
// The pace of the video thread. Passes that fit in the frame period start on fixed deadlines,
// anchor + n * period, and sleep until the next one on an absolute clock, so the time a sleep
// oversleeps never adds up: a recording holds exactly FPS frames per second of wall time.
// A pass that overruns its period is not made up: the next pass starts at once and the
// deadlines begin again from it. A pause or a failed pass begins them again too.
#include <optional>

namespace recorder {

// Seconds on a clock that never goes backwards, and a sleep until a reading of it.
class PaceClock {
  public:
    virtual ~PaceClock() = default;
    virtual double now() = 0;
    virtual void sleep_until(double deadline) = 0;
};

// The steady clock; its sleeps end at an absolute time, not after a length.
class SteadyPaceClock final : public PaceClock {
  public:
    double now() override;
    void sleep_until(double deadline) override;
};

class FramePacer {
  public:
    FramePacer(PaceClock& clock, double period) : clock_(clock), period_(period) {}

    // Just before a pass's grab. The first pass after a restart anchors the deadlines.
    void pass_started();
    // After the pass has handed over its frame: sleeps until the next deadline, or, when the
    // pass ran past it, does not sleep and lets the next pass anchor new deadlines.
    void frame_written();
    // The next pass starts a new run of deadlines (after a pause or a failed pass).
    void restart();

  private:
    PaceClock& clock_;
    const double period_;
    std::optional<double> anchor_;
    long long started_ = 0;  // passes started since the anchor
};

}  // namespace recorder
