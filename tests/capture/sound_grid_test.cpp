// Sound against picture through the real engine, PortAudio and the encoder, measured from outside:
// a flash on the screen and a burst from a pipe microphone in the same instant, the flash's frame
// and the burst's onset found again in the built file. Pauses begun at other phases of the frame
// grid, and a microphone that stalls, must leave every burst with its flash.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "capture/build_fixture.h"
#include "capture/frame_pacer.h"
#include "support/pipe_microphone.h"
#include "support/wait_until.h"

// Xlib after gtest: its None macro would break gtest's headers.
#include "support/flash_probe.h"

using namespace buildtest;

namespace {

// 200 ppm fast, as a real microphone's crystal may be.
constexpr double kMicRate = 44109.0;
// A flash is painted this long before the grab it is meant for, so the grab sees it, and after
// the grab before it, however late a busy machine makes either.
constexpr double kLead = 0.025;
// How far any burst may lie from the others' offset to their flashes: a busy machine now and then
// moves one by a few blocks of sound. A pause used to move all later ones by up to a frame.
constexpr double kTolerance = 0.025;
constexpr double kStallLength = 0.3;

struct GridCase {
    const char* name;
    std::vector<double> flashes;  // seconds into each stretch of recording
    double stretch;               // seconds of recording between pauses
    int pauses = 0;
    double stall_at = 0.0;  // seconds into the recording; 0: none
    bool stall_lost = false;
};

const GridCase kCases[] = {
    // Each pause begins at another phase of a slot: 0.1, 0.3, 0.5, 0.7 and 0.9 of it.
    {"FivePausesAtVariedPhases", {1.0}, 2.6, 5},
    // The microphone stalls for 0.3 s: its sound of that time never comes, or comes late.
    {"StallWithLostInput", {1.5, 3.5, 7.0, 9.0}, 11.5, 0, 5.0, true},
    {"StallWithLateSound", {1.5, 3.5, 7.0, 9.0}, 11.5, 0, 5.0, false},
};

}  // namespace

class SoundOnTheGrid : public RecordingFixture, public ::testing::WithParamInterface<GridCase> {};

TEST_P(SoundOnTheGrid, EveryBurstStaysWithItsFlash) {
    const GridCase& c = GetParam();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    struct Closer {
        Display* d;
        ~Closer() { XCloseDisplay(d); }
    } closer{display};
    testsupport::FlashAndBurst stimulus(display, kMicRate);
    testsupport::PipeMicrophone mic(
        kMicRate, [&](long long i) { return stimulus.sample(i); },
        [&](double t, const testsupport::PipeMicrophone& m) { stimulus.tick(t, m); });
    ASSERT_TRUE(mic.ok()) << mic.error();

    rec.mic_enabled = true;
    ASSERT_TRUE(rec.start({0, 0, 320, 240}, MicrophoneChoice{std::nullopt, 1}));
    ASSERT_TRUE(testsupport::wait_until([&] { return rec._first_frame_at > 0.0; },
                                        std::chrono::seconds(20)));
    recorder::SteadyPaceClock clock;
    const double period = 1.0 / config::FPS;
    // Each stretch runs on a grid of its own, from where it begins: the first frame, a resume.
    double grid = rec._first_frame_at;
    if (c.stall_at > 0)
        mic.stall(grid + c.stall_at, grid + c.stall_at + kStallLength, c.stall_lost);
    for (int n = 0; n <= c.pauses; ++n) {
        for (double at : c.flashes) {
            testsupport::Flash f;
            f.deadline = grid + std::round(at / period) * period;
            f.at = f.deadline - kLead;
            stimulus.schedule(f);
        }
        if (n == c.pauses) {
            // Not the last second and a half: the sound on its way through the server when the
            // stream closes never arrives.
            clock.sleep_until(grid + c.stretch + 1.5);
            break;
        }
        const double phase = 0.1 + 0.2 * n;
        clock.sleep_until(grid + std::floor(c.stretch / period) * period + phase * period);
        rec.toggle_pause();
        clock.sleep_until(clock.now() + 0.4 + 0.1 * n);
        grid = clock.now();
        rec.toggle_pause();
    }

    const auto result = stop_and_build();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok) << result->error;

    const auto flashes = stimulus.flashes();
    const auto seen = testsupport::flash_offsets(rec.output_path.get(), dir.path(), 1.0);
    ASSERT_EQ(seen.size(), flashes.size());
    std::vector<double> offsets;
    std::string listed;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        listed += std::to_string(std::lround(seen[i].offset * 1000)) + " ms ";
        // A flash the busy machine painted after its grab shows a frame late.
        if (flashes[i].painted < flashes[i].deadline) offsets.push_back(seen[i].offset);
    }
    const std::string log = testsupport::read_file(dir / "data" / "Castwick" / "recorder.log");
    SCOPED_TRACE("offsets: " + listed + "; rate " + std::to_string(rec._audio_rate.load()) +
                 "; log: " + log);
    ASSERT_GE(offsets.size(), flashes.size() - 1);
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    // A grab that the busy machine made late, after the next slot's flash was painted, shows that
    // flash a frame early: once in a recording that is the picture's doing, not the sound's.
    bool frame_early = false;
    for (double o : offsets) {
        if (!frame_early && std::fabs(o - median - period) < kTolerance) {
            frame_early = true;
            continue;
        }
        EXPECT_NEAR(o, median, kTolerance);
    }

    if (c.stall_at > 0) {
        // The stall is no clock's error: the rate is the microphone's, as near as ten seconds of
        // a busy sound server's jitter tell it. One line through a gap of lost input is off by
        // 0.75 % to 3 %.
        EXPECT_NEAR(rec._audio_rate.load(), kMicRate, kMicRate * 1e-3);
        EXPECT_EQ(log.find("Микрофон прерывался") != std::string::npos, c.stall_lost) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundOnTheGrid, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
