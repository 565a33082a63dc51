/*
 * Lays the microphone's held blocks onto the frame grid, one output place at a time.
 * sound_of_slots walks each grid stretch and turns each place into a capture time. It finds the
 * sound clock line in force at that time and maps the time to a microphone frame index.
 * SoundReader serves those indices, freeing blocks it has passed, and SoundWriter appends the
 * copied frames, or silence, into blocks of at most kBlockFrames. Lost input and dropped frames
 * are reported as silent runs, and at the end the writer cuts trailing silence back to the last
 * frame actually heard.
 */
#include "capture/sound_grid.h"

#include <algorithm>
#include <cmath>

#include "capture/recorder.h"

namespace recorder {

namespace {

// The sound is handed on in blocks of about a second.
constexpr std::size_t kBlockFrames = 44100;

// Appends frames to the sound being made, and remembers where the microphone's last one went.
class SoundWriter {
  public:
    SoundWriter(AudioBlocks& out, int channels)
        : out_(out), channels_(static_cast<std::size_t>(channels)) {}

    // `samples` null: silence.
    void put(const float* samples, std::size_t frames, bool heard) {
        while (frames > 0) {
            // A new block opens only when there is none or the last is full, so every block but
            // the last holds exactly kBlockFrames frames.
            if (out_.empty() || out_.back().frames() >= kBlockFrames) {
                out_.emplace_back();
                out_.back().channels = static_cast<int>(channels_);
                out_.back().samples.reserve(kBlockFrames * channels_);
            }
            std::vector<float>& to = out_.back().samples;
            // Fills only the room left in the current block; e.g. 100000 frames into an empty list
            // go as 44100, 44100 and 11800.
            const std::size_t n = std::min(frames, kBlockFrames - out_.back().frames());
            if (samples) {
                to.insert(to.end(), samples, samples + n * channels_);
                samples += n * channels_;
            } else {
                to.resize(to.size() + n * channels_, 0.0f);
            }
            frames -= n;
            written_ += n;
        }
        // Only a put carrying the microphone's frames moves the mark, so any silence written after
        // it is what end_with_the_last_heard cuts.
        if (heard) heard_ = written_;
    }

    // Silence after the microphone's last frame goes: the sound ends where it ended.
    void end_with_the_last_heard() {
        // Frames written since the last heard one: whole blocks of them are popped, then the last
        // kept block is shortened.
        std::size_t drop = written_ - heard_;
        while (drop > 0 && !out_.empty()) {
            AudioBlock& last = out_.back();
            if (last.frames() <= drop) {
                drop -= last.frames();
                out_.pop_back();
                continue;
            }
            last.samples.resize((last.frames() - drop) * channels_);
            drop = 0;
        }
        written_ = heard_;
    }

  private:
    AudioBlocks& out_;
    const std::size_t channels_;
    // Frames put so far; heard_ is its value after the last put of heard frames.
    std::size_t written_ = 0;
    std::size_t heard_ = 0;
};

// Hands on the microphone's frames by their index, in rising order, and lets go of the blocks
// behind; an index no block holds is silence.
class SoundReader {
  public:
    SoundReader(HeldSound held, int channels)
        : held_(held), channels_(static_cast<std::size_t>(channels)) {}

    void copy(long long index, std::size_t count, SoundWriter& to) {
        while (count > 0) {
            // Blocks ending at or before `index` are popped, and because HeldSound holds
            // references this empties the caller's deques too. A negative index skips this and
            // falls to the silence case below.
            while (!held_.blocks.empty() && index >= 0 &&
                   held_.from.front() + held_.blocks.front().frames() <=
                       static_cast<unsigned long long>(index)) {
                held_.blocks.pop_front();
                held_.from.pop_front();
            }
            if (held_.blocks.empty()) {
                to.put(nullptr, count, false);
                return;
            }
            const long long start = static_cast<long long>(held_.from.front());
            // An index before the front block, including a negative one, is silence up to that
            // block's start.
            if (index < start) {
                const std::size_t n = std::min<std::size_t>(count, start - index);
                to.put(nullptr, n, false);
                index += static_cast<long long>(n);
                count -= n;
                continue;
            }
            const AudioBlock& block = held_.blocks.front();
            const std::size_t offset = static_cast<std::size_t>(index - start);
            const std::size_t n = std::min(count, block.frames() - offset);
            to.put(block.samples.data() + offset * channels_, n, true);
            index += static_cast<long long>(n);
            count -= n;
        }
    }

    void drop_all() {
        held_.blocks.clear();
        held_.from.clear();
    }

  private:
    HeldSound held_;
    const std::size_t channels_;
};

}  // namespace

AudioBlocks sound_of_slots(HeldSound held, int channels, const std::vector<SoundClock::Line>& lines,
                           const std::vector<GridStretch>& grid, long long slots,
                           const SoundOnGrid& how, SlotSilence* silence,
                           const DroppedFrames& dropped) {
    AudioBlocks out;
    SoundReader reader(held, channels);
    if (slots <= 0 || grid.empty() || how.rate <= 0 || how.fps <= 0 || channels < 1 ||
        lines.empty()) {
        // The held sound is used up even when nothing is made.
        reader.drop_all();
        return out;
    }
    SoundWriter writer(out, channels);
    const double rate = how.rate;
    // Without a measured slope the lines are read at the playing rate.
    const double slope = how.slope > 0 ? how.slope : rate;
    const auto place = [&](long long slot) {
        // e.g. rate 44100 and fps 20: slot 3 begins at llround(3 x 2205) = 6615.
        return std::llround(static_cast<double>(slot) * rate / how.fps);
    };
    // Frames from delivery time `t` until `until`, at least one.
    const auto frames_until = [&](double t, double until) {
        // e.g. 0.00001 s at 44100 gives ceil(0.441) = 1; the floor of one frame keeps the loop
        // moving when `t` sits right on a line's time.
        return std::max(1LL, static_cast<long long>(std::ceil((until - t) * rate)));
    };
    // Breaks counted so far, and the one the last silence of lost input fell in.
    long long gaps = -1;
    auto last_break = lines.end();
    const auto silent = [&](unsigned long long from, unsigned long long to, long long gap) {
        if (!silence || to <= from) return;
        if (!silence->empty() && silence->back().gap == gap && silence->back().to == from)
            silence->back().to = to;
        else
            silence->push_back({from, to, gap});
    };
    // The dropped frames among `count` from `index` on, which go to place `at` on.
    auto next_dropped = dropped.begin();
    const auto copied = [&](long long index, long long count, unsigned long long at) {
        if (!silence || index < 0) return;
        const auto from = static_cast<unsigned long long>(index);
        const auto to = from + static_cast<unsigned long long>(count);
        while (next_dropped != dropped.end() && next_dropped->second <= from) ++next_dropped;
        for (auto d = next_dropped; d != dropped.end() && d->first < to; ++d)
            silent(at + std::max(d->first, from) - from, at + std::min(d->second, to) - from, -1);
    };
    for (std::size_t v = 0; v < grid.size(); ++v) {
        const long long first = grid[v].first_slot;
        // A stretch ends at the next one's first slot, or at `slots`, whichever comes first.
        const long long end = v + 1 < grid.size() ? std::min(grid[v + 1].first_slot, slots) : slots;
        if (first >= slots) break;
        if (end <= first) continue;
        const long long p0 = place(first);
        const long long p1 = place(end);
        for (long long p = p0; p < p1;) {
            // When the microphone heard the sound of this place.
            const double t = grid[v].at + static_cast<double>(p - p0) / rate;
            // The first line that starts after `t`; the one before it is the line in force.
            auto next =
                std::upper_bound(lines.begin(), lines.end(), t,
                                 [](double at, const SoundClock::Line& l) { return at < l.at; });
            long long n = p1 - p;
            if (next == lines.begin()) {
                // Before the microphone's first frame.
                n = std::min(n, frames_until(t, next->at));
                writer.put(nullptr, static_cast<std::size_t>(n), false);
                p += n;
                continue;
            }
            const SoundClock::Line& line = *(next - 1);
            // e.g. line.first 1000, line.at 2.0, t 2.5 and slope 44100 give index 1000 + 22050 =
            // 23050.
            const long long index =
                static_cast<long long>(line.first) + std::llround((t - line.at) * slope);
            if (next != lines.end()) {
                const long long last = static_cast<long long>(next->first);
                // Input lost before the next stretch of delivery: its time is silent.
                n = std::min(n, frames_until(t, next->at));
                // The line ran out of frames before the next line's time: fewer frames came than
                // that time holds, so the place stays silent until the next line. Each new next
                // line starts a new break number, the first being 0.
                if (index >= last) {
                    if (next != last_break) ++gaps;
                    last_break = next;
                    silent(static_cast<unsigned long long>(p),
                           static_cast<unsigned long long>(p + n), gaps);
                    writer.put(nullptr, static_cast<std::size_t>(n), false);
                    p += n;
                    continue;
                }
                // Stops before the frames that belong to the next line.
                n = std::min(n, last - index);
            }
            // next_dropped only moves forward, so dropped frames are found only for indices that
            // rise from call to call.
            copied(index, n, static_cast<unsigned long long>(p));
            reader.copy(index, static_cast<std::size_t>(n), writer);
            p += n;
        }
    }
    // Trailing silence from lost input goes, so the sound ends with the microphone's last heard
    // frame.
    writer.end_with_the_last_heard();
    reader.drop_all();
    return out;
}

}  // namespace recorder
