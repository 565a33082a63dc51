// Fitting sound to the picture's time: the microphone's measured rate, and the stretch that plays
// its samples at that rate.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "capture/sound_clock.h"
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

// Blocks arriving with the jitter of a sound server's thread, a pause of two seconds in which the
// blocks count for nothing, and a microphone that then stops: the rate is its clock's alone.
TEST(SoundClock, RateIsTheMicrophonesOwnOverTheTimeItDelivered) {
    const double rate = 44109.0;
    SoundClock clock;
    EXPECT_FALSE(clock.rate());
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(0.0, 0.004);
    double produced = 0.0;  // frames the microphone made so far
    long long delivered = 0;
    double t = 100.0;
    for (int second = 0; second < 60; ++second) {
        const bool paused = second >= 20 && second < 22;
        for (int b = 0; b < 100; ++b) {
            t += 0.01;
            produced = (t - 100.0) * rate;
            const auto frames = static_cast<long long>(produced) - delivered;
            delivered += frames;
            if (paused)
                clock.interrupted();
            else
                clock.delivered(t + jitter(rng), static_cast<std::size_t>(frames));
        }
    }
    // Then nothing comes; the picture goes on for another minute, which must not count.
    ASSERT_TRUE(clock.rate());
    EXPECT_NEAR(*clock.rate(), rate, 0.05);
    EXPECT_NEAR(clock.seconds(), 58.0, 0.05);

    clock.reset();
    clock.delivered(1.0, 441);
    EXPECT_FALSE(clock.rate());  // one block tells no rate
}
