// The microphone through PortAudio, against the virtual microphone of scripts/test: a PulseAudio
// null sink fed a 1 kHz tone, whose monitor is the default source.
#include "platform/audio_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "support/wait_until.h"

using platform::AudioInputStream;
using testsupport::wait_until;

namespace {

// Every stream here asks for this rate, and the frame bounds derive from it: three seconds at
// 44100 is 132300 frames, so anything from 119070 to 145530 passes.
constexpr double kRate = 44100;

// Shared by the test thread and PortAudio's callback thread; each access below holds the mutex.
// first_channel keeps only channel 0 of each interleaved frame.
struct Recorded {
    std::mutex mutex;
    std::vector<float> first_channel;
    unsigned long frames = 0;
    int channels = 0;
};

}  // namespace

TEST(AudioInput, DeviceListHasAnInputInPortAudioOrder) {
    auto devices = platform::list_audio_devices();
    ASSERT_FALSE(devices.empty());
    bool has_input = false;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Each device's index must equal its position in the list.
        EXPECT_EQ(devices[i].index, static_cast<int>(i));
        EXPECT_FALSE(devices[i].name.empty());
        has_input = has_input || devices[i].max_input_channels > 0;
    }
    EXPECT_TRUE(has_input);
    // A second listing returns the same count.
    EXPECT_EQ(platform::list_audio_devices().size(), devices.size());  // initialised once, kept
}

TEST(AudioInput, DefaultDeviceDeliversOneSecondOfTheTonePerSecond) {
    Recorded rec;
    // Reads the count under the lock, since the callback adds to it from another thread.
    auto frames = [&rec] {
        std::lock_guard lock(rec.mutex);
        return rec.frames;
    };
    AudioInputStream stream(std::nullopt, 2, kRate,
                            [&rec](const float* samples, unsigned long n, int channels, bool,
                                   const platform::BlockCapture&) {
                                std::lock_guard lock(rec.mutex);
                                rec.channels = channels;
                                rec.frames += n;
                                // Samples arrive interleaved, so frame f's first channel sits at f
                                // * channels; with 2 channels, frame 3 is samples[6].
                                for (unsigned long f = 0; f < n; ++f)
                                    rec.first_channel.push_back(samples[f * channels]);
                            });
    // Measured from the first block on: how soon a source starts is the sound server's affair
    // (a null sink held at a long latency by its player starts late, then runs in real time).
    ASSERT_TRUE(wait_until([&] { return frames() > 0; }, std::chrono::seconds(6)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const unsigned long before = frames();
    // Marks where the measured window starts in first_channel, so the tone analysis skips the
    // start-up samples.
    std::size_t first_sample;
    {
        std::lock_guard lock(rec.mutex);
        first_sample = rec.first_channel.size();
    }
    // Three seconds, so that blocks that come in bursts on a busy machine even out.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_NO_THROW(stream.check_alive());
    const unsigned long delivered = frames() - before;
    EXPECT_GT(delivered, kRate * 3 * 0.9);
    EXPECT_LT(delivered, kRate * 3 * 1.1);

    std::lock_guard lock(rec.mutex);
    EXPECT_EQ(rec.channels, 2);
    const std::vector<float>& x = rec.first_channel;
    // At least half a second of samples (22050 at kRate) must follow the mark for the crossing
    // count to mean anything.
    ASSERT_GT(x.size(), first_sample + 22050);
    int crossings = 0;
    double energy = 0;
    for (std::size_t i = first_sample + 1; i < x.size(); ++i) {
        // A sign change between neighbours is one zero crossing.
        if ((x[i - 1] < 0) != (x[i] < 0)) ++crossings;
        energy += x[i] * x[i];
    }
    // n counts the neighbour pairs compared, so n / kRate is the window's length in seconds.
    const double n = static_cast<double>(x.size() - first_sample - 1);
    EXPECT_NEAR(crossings / (n / kRate), 2000.0, 100.0);  // 1 kHz: two crossings per period
    // An RMS above 0.1 shows a tone of real amplitude rather than low noise that happens to cross
    // zero.
    EXPECT_GT(std::sqrt(energy / n), 0.1);
}

TEST(AudioInput, BadDeviceIndexThrowsWithPortAudiosText) {
    int count = static_cast<int>(platform::list_audio_devices().size());
    // -7 lies below the range, count is one past the last valid index, and count + 100 is far past
    // it; each must be refused.
    for (int device : {-7, count, count + 100}) {
        SCOPED_TRACE(device);
        try {
            AudioInputStream stream(
                device, 1, kRate,
                [](const float*, unsigned long, int, bool, const platform::BlockCapture&) {});
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid device"), std::string::npos) << e.what();
        }
    }
}

TEST(AudioInput, FailingCallbackEndsTheStreamAndCheckAliveSaysSo) {
    // The callback throws on every block; check_alive is polled for up to 6 s until it throws.
    AudioInputStream stream(
        std::nullopt, 1, kRate,
        [](const float*, unsigned long, int, bool, const platform::BlockCapture&) {
            throw std::runtime_error("no memory for the block");
        });
    EXPECT_TRUE(wait_until(
        [&] {
            try {
                stream.check_alive();
                return false;
            } catch (const std::runtime_error&) {
                return true;
            }
        },
        std::chrono::seconds(6)));
}

TEST(AudioInput, TheDefaultInputIsMarked) {
    const auto devices = platform::list_audio_devices();
    int marked = 0;
    for (const auto& d : devices) {
        if (!d.is_default_input) continue;
        ++marked;
        EXPECT_GT(d.max_input_channels, 0) << d.name;
    }
    // Exactly one device may carry the mark.
    EXPECT_EQ(marked, 1);  // the sound server's input of scripts/test
}

TEST(AudioInput, RefreshStartsPortAudioAfreshUnlessAStreamIsOpen) {
    platform::list_audio_devices();
    // The listing above makes sure PortAudio has started before the baseline count is taken.
    const int before = platform::audio_initialisations();
    platform::refresh_audio_devices();
    const auto devices = platform::list_audio_devices();
    EXPECT_FALSE(devices.empty());
    // With no stream open, a refresh starts PortAudio once more.
    EXPECT_EQ(platform::audio_initialisations(), before + 1);

    // A running stream keeps running and keeps its PortAudio.
    std::mutex mutex;
    unsigned long frames = 0;
    AudioInputStream stream(
        std::nullopt, 1, kRate,
        [&](const float*, unsigned long n, int, bool, const platform::BlockCapture&) {
            std::lock_guard lock(mutex);
            frames += n;
        });
    auto delivered = [&] {
        std::lock_guard lock(mutex);
        return frames;
    };
    // Waiting for real delivery makes the refresh below happen while the stream runs.
    ASSERT_TRUE(wait_until([&] { return delivered() > 0; }, std::chrono::seconds(6)));
    platform::refresh_audio_devices();
    EXPECT_EQ(platform::list_audio_devices().size(), devices.size());
    // With a stream open, the refresh leaves PortAudio as it was: no new initialisation.
    EXPECT_EQ(platform::audio_initialisations(), before + 1);
    const unsigned long seen = delivered();
    // 4410 frames is a tenth of a second at kRate; delivery must go on after the refresh.
    EXPECT_TRUE(wait_until([&] { return delivered() > seen + 4410; }, std::chrono::seconds(6)));
    EXPECT_NO_THROW(stream.check_alive());
}
