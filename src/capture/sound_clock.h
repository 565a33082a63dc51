#pragma once
// How fast the microphone really delivers, and when, against the steady clock that the frame grid
// runs on. A microphone's own clock is off by tens to hundreds of ppm; over an hour that moves the
// sound by a noticeable fraction of a second against the picture. Every block's arrival and the
// frames delivered so far give one point; a least-squares line through the points of each stretch
// of unbroken delivery gives the rate (one slope for all stretches), so the jitter of single
// arrivals averages out. A stretch ends where input was lost: the audio system says so (an input
// overflow), or the blocks after a stall stay behind the line. A stall whose sound comes late in a
// burst stays on the line, and its late arrivals count for nothing.
// Arrivals are best taken as the moment the block's last frame was captured, where the audio
// system tells it: it is free of the jitter of the delivering thread.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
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

    SoundClock() = default;
    ~SoundClock();
    SoundClock(const SoundClock&) = delete;
    SoundClock& operator=(const SoundClock&) = delete;

    // Forgets everything; `nominal` is the rate the stream says. Allocates: call it only while
    // nothing delivers.
    void reset(double nominal);
    // A block of `frames` sample frames arrived at `now` (steady seconds); `overflow`: the audio
    // system lost input before it. One thread only; never allocates.
    void delivered(double now, std::size_t frames, bool overflow = false) noexcept;
    // Room for the stretches still to come, which delivered() takes without allocating: call it
    // from one other thread now and then while blocks come (more often than kChunk breaks can
    // come). Allocates.
    void keep_room();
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

    // Stretches held in one piece of storage.
    static constexpr std::size_t kChunk = 256;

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
    static constexpr std::size_t kMaxSuspect = 128;
    struct Chunk {
        std::array<Stretch, kChunk> stretches{};
        std::size_t used = 0;
        std::unique_ptr<Chunk> next;
    };

    // Frames behind this stretch's line at `p`, in seconds (positive: late).
    double lag(const Stretch& s, const Point& p) const noexcept;
    // A new stretch from `p` on; with no room left (keep_room not called in time) the last one
    // goes on instead.
    void open(const Point& p) noexcept;
    Stretch& back() noexcept { return last_->stretches[last_->used - 1]; }
    template <typename Visit>
    void each_stretch(Visit&& visit) const;
    // The blocks after a stall stayed behind: input was lost; they begin a stretch.
    void settle_as_lost() noexcept;

    double nominal_ = 44100.0;
    double delivered_ = 0;  // frames so far
    // The stretches in delivery order, the last one open; made by reset.
    std::unique_ptr<Chunk> first_;
    Chunk* last_ = nullptr;
    std::size_t count_ = 0;
    // A piece of storage ready for delivered() to take (owned; keep_room makes it).
    std::atomic<Chunk*> spare_{nullptr};
    // Sums over the stretches before the open one, which no longer change.
    double closed_cov_ = 0, closed_var_ = 0;
    // Arrivals since one fell behind the line, not counted yet (the first is the late one).
    std::array<Point, kMaxSuspect> suspect_{};
    std::size_t suspects_ = 0;
};

// The time from a frame's capture to its delivery, as the audio system tells it block by block:
// the median of all it told. A sound server's single figures swing by a good part of a second for
// a while after a stall; the median keeps to what holds nearly all the time.
class CaptureLag {
  public:
    void reset() noexcept;
    // One block's figure, in seconds. One thread only; never allocates.
    void note(double seconds) noexcept;
    // The median of the figures so far, to the nearest kStep; none without any.
    std::optional<double> median() const noexcept;
    // The median as of the last few figures, once there are kTypicalAfter of them (till then
    // none is typical: infinity). What note's thread may ask often.
    double typical() const noexcept { return typical_; }
    static constexpr unsigned long long kTypicalAfter = 32;

    static constexpr double kStep = 0.0005;
    static constexpr double kMin = -0.1;
    static constexpr double kMax = 2.0;

  private:
    static constexpr std::size_t kBins = static_cast<std::size_t>((kMax - kMin) / kStep) + 1;
    static constexpr unsigned long long kTypicalEvery = 16;
    std::array<unsigned, kBins> bins_{};
    unsigned long long count_ = 0;
    double typical_ = kNone;
    static constexpr double kNone = 1e300;
};

}  // namespace recorder
