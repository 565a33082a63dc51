// A microphone whose clock runs fast or slow, recorded through the real engine and PortAudio and
// built by the real encoder: every burst of tone it heard lands in the built file's sound where
// the picture shows that moment, after a pause and a cut at the end too.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/build_fixture.h"
#include "capture/frame_pacer.h"
#include "support/idle_sink.h"
#include "support/pipe_microphone.h"
#include "support/sink_stimulus.h"
#include "support/sound_probe.h"
#include "support/wait_until.h"

using namespace buildtest;

namespace {

double steady_now() { return recorder::SteadyPaceClock().now(); }

// A burst of 1 kHz every kEvery seconds of real time, from kFirst seconds after `base` on.
constexpr double kFirst = 1.0;
constexpr double kEvery = 2.0;
constexpr double kBurst = 0.2;
constexpr double kSeconds = 12.0;
// How far a burst may land from its moment in the picture, beyond the latency all of them share.
constexpr double kTolerance = 0.020;

struct ClockCase {
    const char* name;
    double rate;         // samples per second of the steady clock; the stream says 44100
    bool pause = false;  // paused from 4 s to 6 s of the recording
    bool fitted = true;  // the build plays the sound at the microphone's true speed
};

const ClockCase kCases[] = {
    {"Fast", 44100 * 1.008},
    {"Slow", 44100 * 0.992},
    {"FastWithAPause", 44100 * 1.008, true},
    // 3 % is no clock's error: the sound stays as it came, and the log says why.
    {"BrokenClock", 44100 * 1.03, false, false},
};

std::atomic<double> g_base{0.0};

float burst_sample(const testsupport::PipeMicrophone* mic, long long index) {
    const double base = g_base.load();
    if (!mic || base == 0.0) return 0.0f;
    const double t = mic->started_at() + static_cast<double>(index) / mic->rate() - base - kFirst;
    if (t < 0) return 0.0f;
    const double in = std::fmod(t, kEvery);
    return in < kBurst ? static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * in)) : 0.0f;
}

}  // namespace

// Bursts heard in the built file against their moments in the picture.
class BurstFixture : public RecordingFixture {
  protected:
    // Each burst's offset in the built file's sound from where the picture shows its moment:
    // `moments` in seconds of the picture. Fails the test when one is not heard.
    std::vector<double> offsets(const std::vector<double>& moments) {
        const auto sound = testsupport::decode_sound(rec.output_path.get(), dir.path());
        std::vector<double> out;
        if (!sound) {
            ADD_FAILURE() << "the built file's sound does not decode";
            return out;
        }
        const auto heard = testsupport::burst_onsets(*sound);
        for (double moment : moments) {
            auto best = std::min_element(heard.begin(), heard.end(), [&](double a, double b) {
                return std::fabs(a - moment) < std::fabs(b - moment);
            });
            if (best == heard.end() || std::fabs(*best - moment) > kEvery / 2) {
                ADD_FAILURE() << "no burst heard near " << moment << " s";
                continue;
            }
            out.push_back(*best - moment);
        }
        return out;
    }

    static double spread(const std::vector<double>& v) {
        if (v.empty()) return 0.0;
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return *hi - *lo;
    }

    static std::string listed(const std::vector<double>& v) {
        std::string s;
        for (double x : v) s += std::to_string(static_cast<int>(std::lround(x * 1000))) + " ms ";
        return s;
    }
};

class MicrophoneClock : public BurstFixture, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(MicrophoneClock, BurstsLandWithTheirMomentsInThePicture) {
    const ClockCase& c = GetParam();
    g_base = 0.0;
    std::atomic<const testsupport::PipeMicrophone*> mic_at{nullptr};
    testsupport::PipeMicrophone mic(c.rate, [&](long long i) { return burst_sample(mic_at, i); });
    ASSERT_TRUE(mic.ok()) << mic.error();
    mic_at = &mic;

    const double base = start_with_microphone();
    ASSERT_GT(base, 0.0) << "no frame was recorded";
    g_base = base;

    // Pause from 4 s to 6 s: the picture and the sound both leave that time out.
    double paused_for = 0.0;
    if (c.pause) {
        recorder::SteadyPaceClock().sleep_until(base + 4.0);
        const double from = steady_now();
        rec.toggle_pause();
        recorder::SteadyPaceClock().sleep_until(base + 6.0);
        const double to = steady_now();
        rec.toggle_pause();
        paused_for = to - from;
    }
    recorder::SteadyPaceClock().sleep_until(base + kSeconds);

    const auto result = stop_and_build();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok) << result->error;

    // Where the picture shows each burst's moment: no burst during the pause.
    std::vector<double> before, after;
    // Not the last second and a half: the sound on its way through the server when the stream
    // closes never arrives.
    for (double at = kFirst; at + kBurst < kSeconds - 1.5; at += kEvery) {
        if (c.pause && at + kBurst > 4.0 - 0.1 && at < 6.0 + 0.1) continue;
        (c.pause && at > 6.0 ? after : before).push_back(at - (at > 6.0 ? paused_for : 0.0));
    }
    const auto early = offsets(before);
    const auto late = offsets(after);
    SCOPED_TRACE("offsets: " + listed(early) + "| " + listed(late));
    const std::string log = testsupport::read_file(dir / "data" / "Castwick" / "recorder.log");
    if (c.fitted) {
        EXPECT_LE(spread(early), kTolerance);
        EXPECT_LE(spread(late), kTolerance);
        // The pause moves the sound by its edges' rounding to frames and blocks, as it always did.
        if (!early.empty() && !late.empty()) {
            EXPECT_NEAR(late.front(), early.front(), 0.1);
        }
        EXPECT_EQ(log.find("Часы микрофона"), std::string::npos) << log;
    } else {
        // As recorded: the bursts come later and later, by the clock's whole error.
        EXPECT_GT(spread(early), 0.5 * (c.rate / 44100 - 1) * (before.back() - before.front()));
        EXPECT_NE(log.find("Часы микрофона расходятся с часами записи"), std::string::npos) << log;
    }
    if (c.pause || !c.fitted) return;

    // A cut of the last two seconds in the editor, and a rebuild: the sound keeps its speed.
    auto frames = listing(cache);
    std::erase_if(frames, [](const std::string& n) { return n.find(".png") == std::string::npos; });
    ASSERT_GT(frames.size(), 200u);
    for (std::size_t i = frames.size() - 40; i < frames.size(); ++i) fs::remove(cache / frames[i]);
    const auto rebuilt = build();
    ASSERT_TRUE(rebuilt.ok) << rebuilt.error;
    std::vector<double> kept;
    const double picture = static_cast<double>(frames.size() - 40) / 20.0;
    for (double at : before) {
        if (at + kBurst < picture - 0.5) kept.push_back(at);
    }
    const auto again = offsets(kept);
    SCOPED_TRACE("after the cut: " + listed(again));
    EXPECT_LE(spread(again), kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, MicrophoneClock, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct LateStart {
    const char* name;
    double delay;  // seconds from the recording's start until the microphone delivers
};

const LateStart kLateStarts[] = {
    {"By150ms", 0.15},
    {"By300ms", 0.30},
    {"By700ms", 0.70},
};

}  // namespace

// A microphone whose stream delivers its first sound only some time after the first frame, as a
// sound server's stream often does: each burst lands where the picture shows its moment, and
// the time before the first sound is silence.
class MicrophoneStartsLate : public BurstFixture,
                             public ::testing::WithParamInterface<LateStart> {};

TEST_P(MicrophoneStartsLate, EveryBurstLandsAtItsMomentInThePicture) {
    constexpr double kRecorded = 5.5;
    g_base = 0.0;
    std::atomic<const testsupport::PipeMicrophone*> mic_at{nullptr};
    testsupport::PipeMicrophone mic(44100.0, [&](long long i) { return burst_sample(mic_at, i); });
    ASSERT_TRUE(mic.ok()) << mic.error();
    mic_at = &mic;

    // The source hears nothing from now until the delay has passed: that sound is never there.
    const double now = steady_now();
    mic.stall(now, now + GetParam().delay, true);
    const double base = start_with_microphone();
    ASSERT_GT(base, 0.0) << "no frame was recorded";
    g_base = base;
    recorder::SteadyPaceClock().sleep_until(base + kRecorded);
    const auto result = stop_and_build();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok) << result->error;

    std::vector<double> moments;
    for (double at = kFirst; at + kBurst < kRecorded - 1.5; at += kEvery) moments.push_back(at);
    const auto heard = offsets(moments);
    const std::string log = testsupport::read_file(dir / "data" / "Castwick" / "recorder.log");
    SCOPED_TRACE("offsets: " + listed(heard) + "; log: " + log);
    ASSERT_EQ(heard.size(), moments.size());
    for (double offset : heard) EXPECT_NEAR(offset, 0.0, kTolerance);
    EXPECT_NE(log.find("Время звука: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Delays, MicrophoneStartsLate, ::testing::ValuesIn(kLateStarts),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// What the sound server is asked to do while the engine records an idle sink's monitor, the
// microphone's stream going through the server's own road.
struct CourseCase {
    const char* name;
    double player_at;  // seconds from the first frame when the player starts; < 0: before
    double joins_at;   // when another recorder joins the source (0: never)...
    double leaves_at;  // ...and when it leaves
};

const CourseCase kCourses[] = {
    {"APlayerWasPlaying", -1.0, 0.0, 0.0},
    {"APlayerStartsIntoTheIdleSink", 1.0, 0.0, 0.0},
    {"ARecorderJoinsAndLeaves", -1.0, 2.0, 5.0},
};

}  // namespace

// A sound server that changes course while the engine records loses nothing: the engine tells no
// break, and every burst keeps its place in the built file against the others, the first one
// too. Each burst begins with the next sample the player writes, which reaches the monitor a short
// time later.
class SoundServerChangesCourse : public BurstFixture,
                                 public ::testing::WithParamInterface<CourseCase> {};

namespace {

// A 0.2 s burst every second of the steady clock from `next` on, each from the sample the player
// writes next; the moments they began at. All on the player's feeding thread.
struct TimedBursts {
    std::atomic<double> next{0.0};  // none till the player takes sound and the stream delivers
    long long start = -1;
    std::mutex mutex;
    std::vector<double> moments;

    void tick(double now, const testsupport::SinkPlayer& player) {
        if (next == 0.0 || now < next) return;
        start = player.index_at(now);
        std::lock_guard lock(mutex);
        moments.push_back(now);
        next = next + 1.0;
    }
    float sample(long long i) const {
        if (start < 0 || i < start) return 0.0f;
        const double in = static_cast<double>(i - start) / testsupport::SinkPlayer::kRate;
        return in < kBurst ? static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * in)) : 0.0f;
    }
};

}  // namespace

TEST_P(SoundServerChangesCourse, NoBreakIsToldAndEveryBurstKeepsItsPlace) {
    const CourseCase& c = GetParam();
    constexpr double kRecorded = 9.0;
    testsupport::IdleSink sink;
    ASSERT_TRUE(sink.ok());
    TimedBursts bursts;
    const auto play = [&] {
        return std::make_unique<testsupport::SinkPlayer>(
            [&](long long i) { return bursts.sample(i); },
            [&](double now, const testsupport::SinkPlayer& p) { bursts.tick(now, p); });
    };
    std::unique_ptr<testsupport::SinkPlayer> player;
    if (c.player_at < 0) player = play();
    const double base = start_with_microphone();
    ASSERT_GT(base, 0.0) << "no frame was recorded";
    const auto at = [&](double seconds) {
        recorder::SteadyPaceClock().sleep_until(base + seconds);
    };
    std::unique_ptr<platform::ChildProcess> joiner;
    if (c.player_at >= 0) {
        at(c.player_at);
        player = play();
    }
    // Once the player takes sound, and the stream delivers: a stream that the server has just
    // started hands on its first sound most of a second late.
    bursts.next = std::max(base + 1.0, recorder::SteadyPaceClock().now() + 0.2);
    if (c.joins_at > 0) {
        at(c.joins_at);
        joiner = std::make_unique<platform::ChildProcess>(std::vector<std::string>{
            platform::find_program("parec").value_or("parec").string(),
            "--device=" + testsupport::IdleSink::monitor(), "--latency-msec=5", "--raw"});
        at(c.leaves_at);
        joiner.reset();
    }
    at(kRecorded);
    const auto result = stop_and_build();
    player.reset();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok) << result->error;

    // Each burst's moment in the picture.
    std::vector<double> moments;
    for (double t : bursts.moments)
        if (t - base + kBurst < kRecorded - 1.5) moments.push_back(t - base);
    ASSERT_GE(moments.size(), 4u);
    const auto heard = offsets(moments);
    const std::string log = testsupport::read_file(dir / "data" / "Castwick" / "recorder.log");
    SCOPED_TRACE("offsets: " + listed(heard) + "; log: " + log);
    ASSERT_EQ(heard.size(), moments.size());
    EXPECT_EQ(log.find("Микрофон прерывался"), std::string::npos);
    // The player's own buffer in the server (20 ms) is full or empty as its feeding thread keeps
    // up: a burst sounds up to that much later than the next written sample says. Sound moved
    // by a break that never was lies hundreds of milliseconds off.
    EXPECT_LE(spread(heard), kTolerance + 0.025);
}

INSTANTIATE_TEST_SUITE_P(Courses, SoundServerChangesCourse, ::testing::ValuesIn(kCourses),
                         [](const auto& info) { return std::string(info.param.name); });
