#pragma once
// The pace of the video thread. Frame slots lie on a fixed grid of deadlines, anchor + n * period,
// and each pass sleeps until the next one on an absolute clock, so the time a sleep oversleeps
// never adds up: a recording holds exactly FPS frames per second of wall time.
// A pass that ends after later deadlines have passed owns those slots too: its frame is written
// under each of them, and the next pass aims at the next deadline of the same grid. A pause, or a
// failed pass, begins a new grid.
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

    // Just before a pass's grab. The first pass after a restart anchors a new grid, at `anchor_at`
    // of the restart when one was given (the moment a pause ended), else now.
    void pass_started();
    // After the pass has handed over its frame: how many later slots' deadlines passed while it
    // ran; the pass's frame fills them. With `paused_at`, a pause began then: only the deadlines
    // before it count, and the next pass begins a new grid.
    long long pass_finished(std::optional<double> paused_at = std::nullopt);
    // Sleeps until the next slot's deadline; returns at once when it has passed already.
    void sleep_until_next();
    // The next pass starts a new grid (after a pause or a failed pass); `anchor_at` is where it
    // begins, when that is known and not later than the next pass.
    void restart(std::optional<double> anchor_at = std::nullopt);
    // The slot of the current pass within its grid: 0 for the first pass after a restart.
    long long slot() const { return anchor_ ? slot_ : 0; }
    // The deadline of the current pass's slot, once pass_started has anchored its grid.
    double slot_at() const { return anchor_ ? deadline(slot_) : 0.0; }

  private:
    double deadline(long long slot) const;

    PaceClock& clock_;
    const double period_;
    std::optional<double> anchor_;
    std::optional<double> next_anchor_;
    long long slot_ = 0;  // the slot of the current or next pass, counted from the anchor
};

}  // namespace recorder
