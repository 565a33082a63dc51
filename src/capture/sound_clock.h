#pragma once
// When the microphone's samples were captured, and how fast its clock runs, against the steady
// clock that the frame grid runs on.
//
// What a sound server tells is not what it does. Its capture times are exact most of the time,
// but for a while after it changes course (a stream starts, a player starts into an idle sink,
// another recorder joins the source, a stall) it tells capture times up to a good part of a
// second too old, while it delivers every sample on time. And it may deliver late, in a burst,
// or with a latency that changes for good, and still lose nothing. So the samples themselves are
// the clock: as long as the stream loses nothing, sample n was captured at one line's t0 + n /
// rate, and every block's capture time is one noisy reading of that line. Input is lost only
// where the audio system says so (an input overflow), or where the stream delivers less sound
// than its time by more than any delay explains: its arrivals fall behind the samples for good,
// and its capture times, which take the delay out, fall behind with them. Either way a new
// stretch of delivery begins, with a line of its own, and the lost time between is silence.
//
// Every block is kept as a reading (a few tens of bytes a block) in storage that another thread
// keeps room in, so the stream's callback never allocates; the stretches and lines are worked
// out once delivery has ended, robustly, so a passing error of the server counts for nothing
// however long the recording.
#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace recorder {

class SoundClock {
  public:
    // Where a stretch of delivery lies in time: frames from `first` (counted from the first frame
    // delivered) on were captured from steady time `at` on, at the line's slope.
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
    // A block of `frames` sample frames whose last frame was captured at `captured` (steady
    // seconds) arrived at `arrival` (the same when not given); `overflow`: the audio system lost
    // input before it. One thread only; never allocates.
    void delivered(double captured, std::size_t frames, bool overflow = false,
                   double arrival = std::numeric_limits<double>::quiet_NaN()) noexcept;
    // Room for the readings still to come, which delivered() takes without allocating: call it
    // from one other thread now and then while blocks come (at least every kChunk blocks; a
    // block that finds no room replaces the reading before it). Allocates.
    void keep_room();

    // The rest only once delivery has ended (the first of them works it all out).
    // Sample frames per steady second over every stretch; none when they are too short to tell.
    std::optional<double> rate() const;
    // Steady seconds from the first to the last capture of all stretches together.
    double seconds() const;
    // Each stretch's place in time for a line of `slope` frames per second, in delivery order.
    std::vector<Line> lines(double slope) const;
    // Times delivery broke off with input lost (the stretches less one).
    std::size_t gaps() const;
    // The typical time from a block's capture to its arrival (the median); none without blocks.
    std::optional<double> delay() const;

    // Readings held in one piece of storage.
    static constexpr std::size_t kChunk = 16384;
    // Input lost is told by a lasting step of this much (seconds)...
    static constexpr double kGapSeconds = 0.1;
    // ...in the levels of the readings around it, each the median over this long either side,
    // so whatever lasts less than that (a passing error, a late burst) moves no level.
    static constexpr double kLevelSeconds = 3.0;

  private:
    struct Reading {
        double captured = 0;            // steady seconds, the block's last frame
        double arrival = 0;             // steady seconds
        unsigned long long before = 0;  // frames delivered before the block
        unsigned long long after = 0;   // the same with it
        bool overflow = false;
    };
    struct Chunk {
        Reading readings[kChunk];
        std::size_t used = 0;
        std::unique_ptr<Chunk> next;
    };
    // One stretch's line: the sums of its readings on its level (times from t0 on, frames from
    // `first` on).
    struct Stretch {
        unsigned long long first = 0;  // frames delivered before its first reading
        double n = 0, t = 0, s = 0;
        double t0 = 0, t1 = 0;  // its first and last such capture
    };
    struct Fit {
        std::vector<Stretch> stretches;
        std::optional<double> slope;
        double seconds = 0;
        std::optional<double> delay;
    };

    const Fit& fit() const;
    Fit work_out() const;

    double nominal_ = 44100.0;
    unsigned long long delivered_ = 0;  // frames so far
    // The readings in delivery order; made by reset.
    std::unique_ptr<Chunk> first_;
    Chunk* last_ = nullptr;
    // A piece of storage ready for delivered() to take (owned; keep_room makes it).
    std::atomic<Chunk*> spare_{nullptr};
    // Worked out on the first question after delivery; delivered() marks it stale.
    mutable std::optional<Fit> fit_;
    mutable std::atomic<bool> stale_{true};
};

}  // namespace recorder
