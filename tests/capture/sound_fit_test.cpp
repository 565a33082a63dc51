// Fitting sound to the picture's time: the microphone's measured rate, and the stretch that plays
// its samples at that rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "capture/recorder.h"
#include "capture/sound_clock.h"
#include "capture/sound_grid.h"
#include "capture/sound_stretch.h"

using recorder::SoundClock;
using recorder::SoundStretch;

namespace {

constexpr double kFs = 44100.0;

struct StretchCase {
    double step;
    int channels;
    double hz;  // channel 0's tone; channel 1's is 1.5 times higher
};

}  // namespace

// A tone recorded by a clock `step` times too fast comes out `step` times longer in samples; once
// stretched it has the exact length the true clock gives and every sample the tone's value at
// its true moment.
TEST(SoundStretch, EverySampleLandsAtItsTrueMoment) {
    const StretchCase cases[] = {
        {1.000204, 1, 1000.0}, {0.992, 2, 1000.0}, {1.008, 2, 9000.0}, {1.008, 1, 16000.0}};
    for (const auto& [step, channels, hz] : cases) {
        SCOPED_TRACE("step " + std::to_string(step) + ", " + std::to_string(hz) + " Hz");
        const std::size_t input = 3 * 44100;
        auto tone = [&](double index, int c) {
            return 0.5 * std::sin(2 * M_PI * hz * (c ? 1.5 : 1.0) * index / kFs);
        };
        SoundStretch stretch(channels, step);
        std::vector<float> out;
        const SoundStretch::Sink sink = [&](const float* s, std::size_t frames) {
            out.insert(out.end(), s, s + frames * channels);
        };
        // In blocks of uneven length, as a stream delivers them.
        std::vector<float> block;
        for (std::size_t done = 0, n = 0; done < input; ++n) {
            const std::size_t len =
                std::min<std::size_t>(input - done, n % 3 == 0 ? 1 : 441 + n % 97);
            block.clear();
            for (std::size_t i = 0; i < len; ++i)
                for (int c = 0; c < channels; ++c)
                    block.push_back(static_cast<float>(tone(static_cast<double>(done + i), c)));
            stretch.push(block.data(), len, sink);
            done += len;
        }
        stretch.finish(sink);

        const std::size_t frames = out.size() / channels;
        EXPECT_EQ(frames, SoundStretch::output_frames(input, step));
        EXPECT_EQ(frames, static_cast<std::size_t>(std::llround(input / step)));
        double worst = 0.0;
        // The kernel reaches 32 frames; the first and last of them read silence beyond the ends.
        for (std::size_t k = 64; k + 64 < frames; ++k)
            for (int c = 0; c < channels; ++c)
                worst = std::max(worst, std::fabs(out[k * channels + c] -
                                                  tone(static_cast<double>(k) * step, c)));
        EXPECT_LT(worst, 2e-3);
    }
}

// Blocks arriving with the jitter of a sound server's thread, through a pause (the stream runs on
// and its blocks count), and a microphone that then stops: the rate is its clock's alone.
TEST(SoundClock, RateIsTheMicrophonesOwnOverTheTimeItDelivered) {
    const double rate = 44109.0;
    SoundClock clock;
    clock.reset(kFs);
    EXPECT_FALSE(clock.rate());
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(0.0, 0.004);
    double produced = 0.0;  // frames the microphone made so far
    long long delivered = 0;
    double t = 100.0;
    for (int second = 0; second < 60; ++second) {
        for (int b = 0; b < 100; ++b) {
            t += 0.01;
            produced = (t - 100.0) * rate;
            const auto frames = static_cast<long long>(produced) - delivered;
            delivered += frames;
            clock.delivered(t + jitter(rng), static_cast<std::size_t>(frames));
        }
    }
    // Then nothing comes; the picture goes on for another minute, which must not count.
    // Up to 4 ms of jitter on 6000 arrivals over a minute: a standard error of 0.04 frames/s.
    ASSERT_TRUE(clock.rate());
    EXPECT_NEAR(*clock.rate(), rate, 0.1);
    EXPECT_NEAR(clock.seconds(), 60.0, 0.05);
    EXPECT_EQ(clock.gaps(), 0u);

    clock.reset(kFs);
    clock.delivered(1.0, 441);
    EXPECT_FALSE(clock.rate());  // one block tells no rate
}

namespace {

struct StallCase {
    const char* name;
    bool lost;      // the stall's sound never comes; else it comes late, all at once
    bool overflow;  // the first block after it says input was lost
    std::size_t gaps;
};

// The furthest any block's first frame lies from where the lines place it, less `delay` (when
// it was delivered after it was made), in seconds.
double worst_placement(const std::vector<SoundClock::Line>& lines,
                       const std::vector<std::pair<long long, double>>& made_at, double rate,
                       double delay) {
    double worst = 0.0;
    for (const auto& [index, when] : made_at) {
        auto line = std::upper_bound(lines.begin(), lines.end(), index,
                                     [](long long i, const SoundClock::Line& l) {
                                         return i < static_cast<long long>(l.first);
                                     }) -
                    1;
        const double placed =
            line->at + static_cast<double>(index - static_cast<long long>(line->first)) / rate;
        worst = std::max(worst, std::fabs(placed - when - delay));
    }
    return worst;
}

}  // namespace

// A microphone that stalls for 0.3 s a minute into a recording. Sound lost in the stall ends a
// stretch of the fit, and the lost time lies between the lines; sound that comes late stays on
// the line. Either way the rate is the microphone's, and every frame's place in time is where it
// was made.
TEST(SoundClock, AStallKeepsTheRateAndEveryFramesPlace) {
    const StallCase cases[] = {
        {"lost", true, false, 1},
        {"lost, said by the audio system", true, true, 1},
        {"late", false, false, 0},
    };
    const double rate = 44109.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoundClock clock;
        clock.reset(kFs);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> jitter(0.0, 0.004);
        const double stall_from = 160.0, stall_to = 160.3;
        long long made = 0;       // frames the microphone made
        long long delivered = 0;  // frames it delivered
        // Frame index -> the moment it was made, for the first frame of every block.
        std::vector<std::pair<long long, double>> made_at;
        // Blocks made and not delivered yet: their first frame's moment and length.
        std::deque<std::pair<double, long long>> waiting;
        bool flagged = false;
        for (double t = 100.01; t < 220.0; t += 0.01) {
            const auto now_made = static_cast<long long>((t - 100.0) * rate);
            waiting.push_back({100.0 + static_cast<double>(made) / rate, now_made - made});
            made = now_made;
            if (t >= stall_from && t < stall_to) {
                if (c.lost) waiting.clear();  // never delivered
                flagged = c.lost && c.overflow;
                continue;
            }
            // What waited comes in a burst, block after block.
            double arrival = t + jitter(rng);
            for (const auto& [when, frames] : waiting) {
                made_at.push_back({delivered, when});
                delivered += frames;
                clock.delivered(arrival, static_cast<std::size_t>(frames), flagged);
                flagged = false;
                arrival += 0.0001;
            }
            waiting.clear();
        }
        ASSERT_TRUE(clock.rate());
        EXPECT_NEAR(*clock.rate(), rate, rate * 5e-6);
        EXPECT_EQ(clock.gaps(), c.gaps);
        const auto lines = clock.lines(*clock.rate());
        ASSERT_EQ(lines.size(), c.gaps + 1);
        // Delivered a block after it was made, and the jitter's mean later.
        EXPECT_LT(worst_placement(lines, made_at, rate, 0.002), 0.004);
    }
}

// A long recording on a loaded machine: 0.2 s of input lost every 2 s, 2,000 times. Every
// stretch keeps its own place and the rate stays the microphone's, however many there are; the
// audio thread keeps room for them as it polls.
TEST(SoundClock, TwoThousandBreaksKeepEveryStretchInItsPlace) {
    const double rate = 44100.0;
    const int breaks = 2000;
    SoundClock clock;
    clock.reset(kFs);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(0.0, 0.002);
    long long delivered = 0;
    std::vector<std::pair<long long, double>> made_at;  // a block's first frame, its moment
    int blocks = 0;
    for (int b = 0; b <= breaks; ++b) {
        const double from = 10.0 + 2.0 * b;  // this stretch's first moment
        for (int k = 0; k < 180; ++k) {
            const double made = from + 0.01 * k;
            made_at.push_back({delivered, made});
            delivered += 441;
            clock.delivered(made + 0.01 + jitter(rng), 441);
            if (++blocks % 5 == 0) clock.keep_room();
        }
    }
    ASSERT_TRUE(clock.rate());
    EXPECT_NEAR(*clock.rate(), rate, rate * 5e-6);
    EXPECT_EQ(clock.gaps(), static_cast<std::size_t>(breaks));
    const auto lines = clock.lines(*clock.rate());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(breaks) + 1);
    // Delivered a block after it was made, and the jitter's mean later.
    EXPECT_LT(worst_placement(lines, made_at, rate, 0.001), 0.004);
}

namespace {

// What a sound server does to one stream, as measured on PulseAudio through ALSA's pulse plugin:
// for a while after it changes course it tells capture times too old by up to a good part of a
// second (ramping back to the truth), it may deliver late or with a latency that changes for
// good, and only sometimes does it really lose input.
struct ServerCase {
    const char* name;
    double change_at;    // seconds into the stream where it changes course
    double too_old;      // how much too old its capture times are from then on...
    double too_old_for;  // ...for this long, the last tenth of it ramping back
    double delay_after;  // seconds its blocks come later from then on, told in its figures
    double lost;         // seconds of input lost there, never delivered
    bool flagged;        // the audio system says so
    std::size_t gaps;
};

const ServerCase kServerCases[] = {
    // The stream starts: the first second's figures are 0.27 s too old, delivery on time.
    {"StreamStarts", 0.0, 0.27, 0.9, 0.0, 0.0, false, 0},
    // A player starts into the idle sink, or a recorder joins the source.
    {"PlayerStarts", 3.0, 0.15, 1.0, 0.0, 0.0, false, 0},
    // A microphone whose latency rises for good half-way: later arrivals, told as they are.
    {"LatencyRisesForGood", 15.0, 0.0, 0.0, 0.2, 0.0, false, 0},
    {"LatencyRisesWithAPassingError", 15.0, 0.2, 1.5, 0.15, 0.0, false, 0},
    // Input really lost: the figures after it ramp back from too old over four seconds.
    {"LostUnflagged", 5.0, 0.3, 4.0, 0.0, 0.3, false, 1},
    {"LostUnflaggedWithoutError", 5.0, 0.0, 0.0, 0.0, 0.3, false, 1},
    {"LostFlagged", 5.0, 0.1, 1.0, 0.0, 0.15, true, 1},
};

}  // namespace

// Every frame lies where it was captured, however the server changes course, and a break is told
// only where input was lost.
TEST(SoundClock, ABreakOnlyWhereInputWasLostAndEveryFrameInItsPlace) {
    const double rate = 44109.0;
    constexpr double kStart = 100.0, kLength = 30.0, kBlock = 383;
    for (const auto& c : kServerCases) {
        SCOPED_TRACE(c.name);
        SoundClock clock;
        clock.reset(kFs);
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> jitter(0.0, 0.002);
        std::vector<std::pair<long long, double>> made_at;
        long long delivered = 0;
        double made = kStart;  // when the next block's first frame is captured
        bool lost = false, flag = false;
        int blocks = 0;
        while (made < kStart + kLength) {
            const double in = made - kStart;
            if (!lost && c.lost > 0 && in >= c.change_at) {
                made += c.lost;  // never delivered
                lost = true;
                flag = c.flagged;  // said with the first block after it
                continue;
            }
            const double end = made + kBlock / rate;
            const double since = in - c.change_at;
            double error = 0.0;
            if (since >= 0 && since < c.too_old_for) {
                const double ramp = 0.9 * c.too_old_for;
                error = since < ramp ? c.too_old
                                     : c.too_old * (c.too_old_for - since) / (c.too_old_for - ramp);
            }
            const double delay = 0.005 + (since >= 0 ? c.delay_after : 0.0) + jitter(rng);
            made_at.push_back({delivered, made});
            delivered += static_cast<long long>(kBlock);
            clock.delivered(end - error, static_cast<std::size_t>(kBlock), flag, end + delay);
            flag = false;
            if (++blocks % 5 == 0) clock.keep_room();
            made = end;
        }
        ASSERT_TRUE(clock.rate());
        EXPECT_NEAR(*clock.rate(), rate, rate * 20e-6);
        EXPECT_EQ(clock.gaps(), c.gaps);
        const auto lines = clock.lines(*clock.rate());
        ASSERT_EQ(lines.size(), c.gaps + 1);
        EXPECT_LT(worst_placement(lines, made_at, rate, 0.0), 0.002);
    }
}

// The sound of the frame slots: two stretches of the grid with a pause between, a microphone
// whose input broke off once; every slot takes the frames of its own instant, the lost time and
// the time before the first frame are silent, and the sound ends where the microphone's did.
TEST(SoundOfSlots, EverySlotTakesTheFramesOfItsInstant) {
    const double rate = 44100.0;
    // Frame i of the microphone holds the value i; 12 s of it in blocks of 441.
    AudioBlocks blocks;
    std::deque<unsigned long long> from;
    for (unsigned long long i = 0; i < 529200; i += 441) {
        AudioBlock b;
        for (unsigned long long k = 0; k < 441; ++k) b.samples.push_back(static_cast<float>(i + k));
        blocks.push_back(std::move(b));
        from.push_back(i);
    }
    blocks[300].samples.clear();  // the pause's sound, let go of: never used
    // Frames 0.. delivered from t = 10.0, frames from 220500 on (5 s in) only from 15.5: 0.5 s of
    // input lost.
    const std::vector<SoundClock::Line> lines = {{0, 10.0}, {220500, 15.5}};
    // Slots 0..39 from 9.9 (before the first frame), a pause, slots 40..199 from 14.0 on.
    const std::vector<recorder::GridStretch> grid = {{0, 9.9}, {40, 14.0}};
    const long long slots = 200;
    recorder::SoundOnGrid how;
    how.rate = rate;
    how.fps = 20.0;
    // Frames 1000..1440 the ring could not take: silence held in their place.
    recorder::SlotSilence silence;
    const AudioBlocks out = recorder::sound_of_slots({blocks, from}, 1, lines, grid, slots, how,
                                                     &silence, {{1000, 1441}});
    // Where the slots' sound is silence for want of input, by place: the dropped frames from
    // frame 0's place (4410) on, the lost time from 15.0 s (place 88200 + 44100) to 15.5 s.
    ASSERT_EQ(silence.size(), 2u);
    EXPECT_EQ(silence[0].from, 5410u);
    EXPECT_EQ(silence[0].to, 5851u);
    EXPECT_EQ(silence[0].gap, -1);
    EXPECT_EQ(silence[1].from, 132300u);
    EXPECT_EQ(silence[1].to, 154350u);
    EXPECT_EQ(silence[1].gap, 0);
    std::vector<float> all;
    for (const auto& b : out) all.insert(all.end(), b.samples.begin(), b.samples.end());
    EXPECT_TRUE(blocks.empty());  // used up on the way
    // Slots 0..39: 0.1 s of silence, then frames 0..; slots 40..: 14.0 s is frame 176400 until
    // 15.0 (frame 220500), silence until 15.5, then frames 220500.. until 22.0.
    const auto slot = [&](long long k) { return static_cast<std::size_t>(k * 2205); };
    ASSERT_EQ(all.size(), slot(slots));
    EXPECT_EQ(all[0], 0.0f);
    EXPECT_EQ(all[4409], 0.0f);
    EXPECT_EQ(all[4410], 0.0f);  // frame 0
    EXPECT_EQ(all[4411], 1.0f);
    EXPECT_EQ(all[slot(40) - 1], static_cast<float>(slot(40) - 1 - 4410));
    EXPECT_EQ(all[slot(40)], 176400.0f);
    EXPECT_EQ(all[slot(40) + 44099], 220499.0f);
    EXPECT_EQ(all[slot(40) + 44100], 0.0f);
    EXPECT_EQ(all[slot(40) + 66149], 0.0f);
    EXPECT_EQ(all[slot(40) + 66150], 220500.0f);
    EXPECT_EQ(all[slot(slots) - 1], static_cast<float>(220500 + slot(160) - 66150 - 1));

    // A microphone that stopped early: the sound ends with its last frame.
    AudioBlocks short_blocks;
    std::deque<unsigned long long> short_from;
    AudioBlock b;
    b.samples.assign(22050, 0.5f);
    short_blocks.push_back(b);
    short_from.push_back(0);
    const AudioBlocks cut =
        recorder::sound_of_slots({short_blocks, short_from}, 1, {{0, 10.0}}, {{0, 10.0}}, 40, how);
    std::size_t frames = 0;
    for (const auto& block : cut) frames += block.frames();
    EXPECT_EQ(frames, 22050u);
}
