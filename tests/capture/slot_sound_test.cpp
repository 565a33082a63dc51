// A real recording of a tone that changes every second, cut and trimmed as the editor does and
// built again: under every frame that is left plays the sound of that frame's own moment.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "capture/build_fixture.h"
#include "capture/frame_pacer.h"
#include "support/cache_peer.h"
#include "support/pipe_microphone.h"
#include "support/sound_probe.h"
#include "support/wait_until.h"

using namespace buildtest;

namespace {

constexpr double kSeconds = 8.0;
constexpr int kFps = 20;

// The tone heard in second `s` of the recording.
double tone_of(int s) { return 300.0 + 150.0 * s; }

std::atomic<double> g_base{0.0};

float stepped_sample(const testsupport::PipeMicrophone* mic, long long index) {
    const double base = g_base.load();
    if (!mic || base == 0.0) return 0.0f;
    const double t = mic->started_at() + static_cast<double>(index) / mic->rate() - base;
    if (t < 0) return 0.0f;
    return static_cast<float>(0.5 * std::sin(2 * M_PI * tone_of(static_cast<int>(t)) * t));
}

// The power of `freq` in samples [from, to) (Goertzel).
double power_at(const std::vector<float>& x, std::size_t from, std::size_t to, double freq,
                int rate) {
    const double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Which second's tone is loudest in the built sound around `at` seconds of the picture (40 ms);
// -1 for none at all.
int loudest_second(const testsupport::DecodedSound& sound, double at) {
    const double from_t = at - 0.02 - sound.start;
    if (from_t < 0) return -1;
    const auto from = static_cast<std::size_t>(from_t * sound.rate);
    const auto to = from + static_cast<std::size_t>(0.04 * sound.rate);
    if (to > sound.samples.size()) return -1;
    int best = -1;
    double best_power = 1e-3 * static_cast<double>(to - from);
    for (int s = 0; s < static_cast<int>(kSeconds); ++s) {
        const double p = power_at(sound.samples, from, to, tone_of(s), sound.rate);
        if (p > best_power) {
            best_power = p;
            best = s;
        }
    }
    return best;
}

// How far the test microphone's sound runs ahead of the picture, in seconds, as the built file
// of the whole recording shows it: every moment of the first `seconds` hears the tone of its
// second moved by that. None when no single value fits.
std::optional<double> lead_of(const testsupport::DecodedSound& sound, double seconds) {
    double lo = -1e9, hi = 1e9;
    for (double c = 0.05; c < seconds; c += 0.02) {
        const int q = loudest_second(sound, c);
        if (q < 0) continue;
        lo = std::max(lo, q - c - 0.02);
        hi = std::min(hi, q + 1 - c + 0.02);
    }
    if (lo > hi) return std::nullopt;
    return (lo + hi) / 2;
}

// Half-second windows of the first `seconds` of a built file's sound in which nothing is heard.
int silent_windows(const testsupport::DecodedSound& sound, double seconds) {
    int silent = 0;
    for (double at = 0; at + 0.5 <= seconds; at += 0.5) {
        const auto from = static_cast<std::size_t>(std::max(0.0, at - sound.start) * sound.rate);
        const std::size_t to = std::min(sound.samples.size(), from + sound.rate / 2);
        double energy = 0;
        for (std::size_t i = from; i < to; ++i) energy += sound.samples[i] * sound.samples[i];
        if (to <= from || energy / static_cast<double>(to - from) < 1e-4) ++silent;
    }
    return silent;
}

// Writes of files beyond `bytes` fail while the object lives (the process's file size limit),
// as on a disk that takes no more.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        signal_before_ = signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, before_.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        signal(SIGXFSZ, signal_before_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit before_{};
    sighandler_t signal_before_ = SIG_DFL;
};

// A lock file from before recordings had ids: a stamp and its holder, nothing more.
const char* const kLockFileWithoutRecording =
    "castwick frame cache\nstamp 0123456789abcdef0123456789abcdef\nholder changing \n";

}  // namespace

class SlotSound : public RecordingFixture {
  protected:
    // Starts recording from a microphone whose tone steps every second of the recording; the
    // first frame's moment, 0 when no frame came.
    double start_stepped_tone() {
        g_base = 0.0;
        mic.emplace(44100, [this](long long i) { return stepped_sample(mic_at, i); });
        EXPECT_TRUE(mic->ok()) << mic->error();
        if (!mic->ok()) return 0.0;
        mic_at = &*mic;
        g_base = start_with_microphone();
        return g_base;
    }
    std::atomic<const testsupport::PipeMicrophone*> mic_at{nullptr};
    std::optional<testsupport::PipeMicrophone> mic;
};

TEST_F(SlotSound, EveryFrameLeftAfterCutsAndATrimKeepsTheSoundOfItsOwnMoment) {
    const double base = start_stepped_tone();
    ASSERT_GT(base, 0.0) << "no frame was recorded";
    recorder::SteadyPaceClock().sleep_until(g_base + kSeconds);
    const auto first = stop_and_build();
    ASSERT_TRUE(first) << "the build never ended";
    ASSERT_TRUE(first->ok) << first->error;
    // The sound recorded at a moment reaches the program a while after it: the pipe and the
    // server hold some. The same for every moment, as the whole recording's video shows.
    const auto whole = testsupport::decode_sound(first->path, dir.path());
    ASSERT_TRUE(whole) << "the built file has no sound";
    const auto lead = lead_of(*whole, kSeconds - 2.5);
    ASSERT_TRUE(lead) << "the whole recording's sound does not follow its picture";
    RecordProperty("lead_ms", static_cast<int>(std::lround(*lead * 1000)));

    FrameCache& frames = rec.frame_cache();
    auto names = frames.list();
    ASSERT_GE(names.size(), static_cast<std::size_t>(kSeconds * kFps) - 5);
    // Cuts as the editor makes them: seconds 2 and 3 go, leaving a gap in the numbering; then
    // an auto-trim from the start takes second 0 and renumbers what is left densely.
    std::vector<bool> cut(names.size(), false);
    for (std::size_t i = 2 * kFps; i < 4 * kFps; ++i) cut[i] = true;
    ASSERT_EQ(frames.delete_frames(names, cut).deleted, 2 * kFps);
    names = frames.list();
    std::vector<bool> trim(names.size(), false);
    for (std::size_t i = 0; i < kFps; ++i) trim[i] = true;
    ASSERT_EQ(frames.delete_frames(names, trim).deleted, kFps);
    ASSERT_TRUE(frames.renumber().ok());
    ASSERT_EQ(frames.list().front(), "frame_000000.png");

    const auto rebuilt = build();
    ASSERT_TRUE(rebuilt.ok) << rebuilt.error;
    EXPECT_FALSE(rebuilt.sound_lost);
    const auto sound = testsupport::decode_sound(rebuilt.path, dir.path());
    ASSERT_TRUE(sound) << "the rebuilt file has no sound";
    // The picture now shows seconds 1, 4, 5 and 6 of the recording, one after another (7 is
    // left out, whose sound was still in the server when the stream closed). At each moment of
    // it plays the tone of the moment its frame was recorded at, moved by the same lead.
    const int shown[] = {1, 4, 5, 6};
    int checked = 0;
    for (int j = 0; j < 4; ++j) {
        for (double in = 0.1; in < 0.95; in += 0.1) {
            const double heard_at = shown[j] + in + *lead;
            // Not too near a change of tone, nor where the recording's sound has ended.
            const double from_change = heard_at - std::floor(heard_at);
            if (from_change < 0.06 || from_change > 0.94 || shown[j] + in > kSeconds - 1.5)
                continue;
            SCOPED_TRACE("at " + std::to_string(j + in) + " s of the rebuilt video");
            EXPECT_EQ(loudest_second(*sound, j + in), static_cast<int>(std::floor(heard_at)));
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
    RecordProperty("moments_checked", checked);
    std::printf("the microphone's lead: %.0f ms; %d moments of the rebuilt video checked\n",
                *lead * 1000, checked);
}

// A paused recording's sound is still taken in by its audio thread and laid on the frame slots
// only at the stop: a rebuild meanwhile is silent and says so, the stop's build has the sound.
TEST_F(SlotSound, APausedRecordingsRebuildIsSilentAndItsStopHasTheSound) {
    const double base = start_stepped_tone();
    ASSERT_GT(base, 0.0) << "no frame was recorded";
    recorder::SteadyPaceClock clock;
    clock.sleep_until(base + 2.0);
    ASSERT_TRUE(rec.toggle_pause());
    clock.sleep_until(base + 3.0);

    const auto paused = build();
    ASSERT_TRUE(paused.ok) << paused.error;
    ASSERT_TRUE(paused.sound_lost);
    EXPECT_EQ(paused.sound_lost->cause, recorder::SoundLoss::Cause::still_recording);
    EXPECT_FALSE(testsupport::decode_sound(paused.path, dir.path()));

    ASSERT_FALSE(rec.toggle_pause());
    clock.sleep_until(base + 5.0);
    const auto stopped = stop_and_build();
    ASSERT_TRUE(stopped) << "the build never ended";
    ASSERT_TRUE(stopped->ok) << stopped->error;
    EXPECT_FALSE(stopped->sound_lost);
    EXPECT_TRUE(testsupport::decode_sound(stopped->path, dir.path()));
}

// The roads by which this program could lose what it knows of its recording's sound: an auto-trim
// during a pause, a failed write of the lock file, another program's renumbering killed half-way,
// a lock file that names no recording. Each build after them keeps every frame's sound, or is
// silent and says why.
TEST_F(SlotSound, EveryRoadKeepsEachFramesSoundOrSaysItIsLost) {
    using Cause = recorder::SoundLoss::Cause;
    mic.emplace(44100, [](long long i) {
        return static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 44100));
    });
    ASSERT_TRUE(mic->ok()) << mic->error();
    FrameCache& frames = rec.frame_cache();
    const fs::path lock = frames.lock_path();
    // Deletes the first `n` frames and renumbers the rest, as the editor's auto-trim from the
    // start does.
    const auto trim_start = [&](std::size_t n) {
        const auto names = frames.list();
        std::vector<bool> doomed(names.size(), false);
        for (std::size_t i = 0; i < n && i < names.size(); ++i) doomed[i] = true;
        ASSERT_EQ(frames.delete_frames(names, doomed).deleted, static_cast<int>(n));
        ASSERT_TRUE(frames.renumber().ok());
    };
    struct Road {
        const char* what;
        std::function<void()> while_paused;  // the recording pauses for it and then goes on
        std::function<void()> after_stop;    // between the stop's build and the rebuild
        bool fresh_program;                  // the rebuild is by a program that has not recorded
        std::optional<Cause> lost;           // the rebuild's; none: every frame's sound is kept
    };
    const Road roads[] = {
        {"an auto-trim during a pause", [&] { trim_start(20); }, nullptr, false, std::nullopt},
        {"a cut whose write of the lock file fails", nullptr,
         [&] {
             const auto names = frames.list();
             std::vector<bool> last(names.size(), false);
             last.back() = true;
             {
                 FileSizeLimit full(16);
                 ASSERT_EQ(frames.delete_frames(names, last).deleted, 1);
             }
             ASSERT_EQ(fs::file_size(lock), 0u) << "the lock file's write did not fail";
         },
         false, std::nullopt},
        {"another program's renumbering killed after 10 renames", nullptr,
         [&] { ASSERT_TRUE(testsupport::peer_trims_killed(frames.dir(), 20, 10)); }, false,
         Cause::renumbered},
        {"another program's renumbering killed after 25 renames", nullptr,
         [&] { ASSERT_TRUE(testsupport::peer_trims_killed(frames.dir(), 20, 25)); }, false,
         Cause::renumbered},
        {"a lock file that names no recording", nullptr,
         [&] { testsupport::write_file(lock, kLockFileWithoutRecording); }, true,
         Cause::not_kept},
        {"no lock file", nullptr, [&] { fs::remove(lock); }, true, Cause::not_kept},
    };
    recorder::SteadyPaceClock clock;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        const double base = start_with_microphone();
        ASSERT_GT(base, 0.0) << "no frame was recorded";
        clock.sleep_until(base + 2.0);
        if (road.while_paused) {
            ASSERT_TRUE(rec.toggle_pause());
            // As a user opens the editor: the frames of the last pass are written by then.
            clock.sleep_until(clock.now() + 0.3);
            ASSERT_NO_FATAL_FAILURE(road.while_paused());
            ASSERT_FALSE(rec.toggle_pause());
        }
        clock.sleep_until(clock.now() + 3.0);
        const auto stopped = stop_and_build();
        ASSERT_TRUE(stopped) << "the build never ended";
        ASSERT_TRUE(stopped->ok) << stopped->error;
        EXPECT_FALSE(stopped->sound_lost);
        // The sound still in the server when the stream closed never reaches the frames at the end.
        const auto seconds = [&] { return frames.list().size() / 20.0 - 1.5; };
        const auto heard = testsupport::decode_sound(stopped->path, dir.path());
        ASSERT_TRUE(heard) << "the stop's build has no sound";
        EXPECT_EQ(silent_windows(*heard, seconds()), 0);

        if (road.after_stop) {
            ASSERT_NO_FATAL_FAILURE(road.after_stop());
        }
        std::optional<ScreenRecorder> fresh;
        ScreenRecorder* builder = &rec;
        if (road.fresh_program) {
            builder = &fresh.emplace();
            builder->temp_dir = rec.temp_dir;
            builder->output_path = rec.output_path.get();
            builder->mic_enabled = true;
        }
        recorder::BuildResult rebuilt;
        builder->compile_file([&](const recorder::BuildResult& r) { rebuilt = r; });
        ASSERT_TRUE(rebuilt.ok) << rebuilt.error;
        const auto sound = testsupport::decode_sound(rebuilt.path, dir.path());
        const auto cause = rebuilt.sound_lost ? std::optional(rebuilt.sound_lost->cause)
                                              : std::optional<Cause>();
        EXPECT_EQ(cause, road.lost);
        if (road.lost) {
            EXPECT_FALSE(sound) << "the rebuild plays a sound that is not its frames'";
        } else {
            EXPECT_TRUE(sound) << "the rebuild has no sound";
            if (sound) {
                EXPECT_EQ(silent_windows(*sound, seconds()), 0);
            }
        }
    }
}
