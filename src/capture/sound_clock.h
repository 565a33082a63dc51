#pragma once
// How fast the microphone really delivers, against the steady clock that the frame grid runs on.
// A microphone's own clock is off by tens to hundreds of ppm; over an hour that moves the sound
// by a noticeable fraction of a second against the picture. Every block's arrival and the samples
// delivered so far give one point; a least-squares line through the points of each stretch of
// uninterrupted delivery gives the rate, so the jitter of single arrivals averages out, and a
// pause, a stall or the end of the stream counts for nothing.
#include <cstddef>
#include <optional>

namespace recorder {

class SoundClock {
  public:
    // Forgets everything. Only while nothing delivers.
    void reset() noexcept;
    // A block of `frames` sample frames arrived at `now` (steady seconds). One thread only.
    void delivered(double now, std::size_t frames) noexcept;
    // Delivery stopped counting (a pause): the next block begins a new stretch. Same thread.
    void interrupted() noexcept;
    // Sample frames per steady second over every stretch so far; none when they are too short to
    // tell (fewer than two blocks in each). Only while nothing delivers.
    std::optional<double> rate() const noexcept;
    // Steady seconds between the first and the last block of all stretches together.
    double seconds() const noexcept;

  private:
    // The current stretch, in seconds and frames from its first block; sums of the points.
    struct Sums {
        double n = 0, t = 0, s = 0, tt = 0, ts = 0;
    };
    double first_at_ = 0.0;
    double frames_ = 0.0;  // frames of the current stretch after its first block
    double last_at_ = 0.0;
    bool open_ = false;
    Sums run_;
    // Centred sums of the closed stretches: the slope is covariance over variance.
    double cov_ = 0.0;
    double var_ = 0.0;
    double seconds_ = 0.0;
};

}  // namespace recorder
