#pragma once
// How fast the microphone really delivers, and when, against the steady clock that the frame grid
// runs on. A microphone's own clock is off by tens to hundreds of ppm; over an hour that moves the
// sound by a noticeable fraction of a second against the picture. Every block's arrival and the
// frames delivered so far give one point; a least-squares line through the points of each stretch
// of unbroken delivery gives the rate (one slope for all stretches), so the jitter of single
// arrivals averages out. A stretch ends where input was lost: the audio system says so (an input
// overflow), or the blocks after a stall stay behind the line. A stall whose sound comes late in a
// burst stays on the line, and its late arrivals count for nothing.
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace recorder {

class SoundClock {
  public:
    // Where a stretch of delivery lies in time: frames from `first` (counted from the first frame
    // delivered) on were delivered from steady time `at` on, at the line's slope.
    struct Line {
        unsigned long long first = 0;
        double at = 0.0;
    };

    // Forgets everything; `nominal` is the rate the stream says. Allocates: call it only while
    // nothing delivers.
    void reset(double nominal);
    // A block of `frames` sample frames arrived at `now` (steady seconds); `overflow`: the audio
    // system lost input before it. One thread only; never allocates.
    void delivered(double now, std::size_t frames, bool overflow = false) noexcept;
    // Sample frames per steady second over every stretch so far; none when they are too short to
    // tell (fewer than two blocks in each). Only while nothing delivers.
    std::optional<double> rate() const noexcept;
    // Steady seconds between the first and the last block of all stretches together.
    double seconds() const noexcept;
    // Each stretch's place in time for a line of `slope` frames per second, in delivery order.
    // Only while nothing delivers.
    std::vector<Line> lines(double slope) const;
    // Times delivery broke off with input lost so far (the stretches less one).
    std::size_t gaps() const noexcept;

    // An arrival this far behind the line (seconds) may end a stretch...
    static constexpr double kGapSeconds = 0.1;
    // ...and does when the blocks for this long after it stay behind; back within half of it,
    // the stall's sound came late, none was lost.
    static constexpr double kSettleSeconds = 0.5;

  private:
    struct Point {
        double t = 0;          // arrival, steady seconds
        double delivered = 0;  // frames delivered with this block and all before it
        double before = 0;     // the same before this block
    };
    // One stretch: its first frame and arrival, sums of its points from there.
    struct Stretch {
        double first = 0;  // frames delivered before its first block
        double t0 = 0;
        double last_at = 0;
        double n = 0, t = 0, s = 0, tt = 0, ts = 0;
        void add(const Point& p) noexcept;
        double cov() const noexcept { return n >= 2 ? ts - t * s / n : 0.0; }
        double var() const noexcept { return n >= 2 ? tt - t * t / n : 0.0; }
    };
    static constexpr std::size_t kMaxStretches = 1024;
    static constexpr std::size_t kMaxSuspect = 128;

    // Frames behind this stretch's line at `p`, in seconds (positive: late).
    double lag(const Stretch& s, const Point& p) const noexcept;
    // A new stretch from `p` on; past kMaxStretches the last one goes on instead.
    void open(const Point& p) noexcept;
    // The blocks after a stall stayed behind: input was lost; they begin a stretch.
    void settle_as_lost() noexcept;

    double nominal_ = 44100.0;
    double delivered_ = 0;            // frames so far
    std::vector<Stretch> stretches_;  // reserved by reset; the last one is open
    // Arrivals since one fell behind the line, not counted yet (the first is the late one).
    std::array<Point, kMaxSuspect> suspect_{};
    std::size_t suspects_ = 0;
};

}  // namespace recorder
