// bench_sync SECONDS [--pauses N] [--mic pipe] [--stall lost|late] : flash and beep through the
// real engine and the real build.
// Every few seconds the screen turns white and a 1 kHz burst starts in the same instant. The
// engine records the microphone the window lists first: the sound server's default source, a null
// sink's monitor, into which the bursts are played; a recorder of the bench's own on that monitor
// times when each burst reached it by the monitor's own sample count, and that time, not the
// flash's, is the burst's moment. With
// --mic pipe the microphone is a pipe source whose clock runs 200 ppm fast (44109 samples per
// second of the system clock, said as 44100), and the burst's moment is the flash's. The built MP4
// is decoded again: each flash's first white frame against its burst's onset, less how long after
// the flash the burst reached the microphone, gives the offset of the sound (positive: late), at
// the start and at the end of the recording.
// With --pauses, SECONDS of recording are cut by N pauses, each begun at another phase of the
// frame grid, with flashes between them; "worst" is the flash whose sound lies furthest from it.
// With --stall, the microphone delivers nothing for 0.3 s halfway through (between two flashes):
// that time's sound is lost, or comes late all at once; the fitted rate is told against its own.
// Runs on the X server in $DISPLAY with the PulseAudio server that bench/sync.sh starts.
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/frame_pacer.h"
#include "capture/recorder.h"
#include "platform/audio_input.h"
#include "platform/process.h"
#include "settings/config.h"
#include "support/flash_probe.h"
#include "support/pipe_microphone.h"
#include "support/sink_stimulus.h"
#include "support/sound_probe.h"

namespace fs = std::filesystem;

namespace {

// The test microphone the drift was first measured with: 200 ppm fast.
constexpr double kMicRate = 44109.0;
// A flash every kFlashEvery seconds from kFirstFlash on, white for kFlashLength. The last flash
// comes at least kTail before the end.
constexpr double kFirstFlash = 2.0;
constexpr double kFlashEvery = 5.0;
constexpr double kFlashLength = testsupport::FlashAndBurst::kFlashLength;
constexpr double kTail = 1.5;
// A flash is painted this long before the grab it is meant for, so that the grab (never early)
// sees it: the picture then shows it up to this much late, a constant part of every offset.
constexpr double kLead = 0.010;
// Flashes at each end of the recording whose median offset is reported: a busy machine now and
// then paints a flash after its grab, or the engine fills a late slot with a later frame, which
// moves that one flash by a frame.
constexpr std::size_t kFlashesAveraged = 5;
// A pause lasts kPauseLength plus up to kPauseSpread more; the first flash after a resume comes
// kFirstFlash into its stretch, and none closer than kTail to the next pause.
constexpr double kPauseLength = 1.5;
constexpr double kPauseSpread = 1.0;
constexpr double kStall = 0.3;
// How long before its flash a burst may reach the monitor by the monitor's count.
constexpr double kEarlyBurst = 0.5;
// How far a second's earliest read of the monitor may lie from the line through those about it.
constexpr double kCountSpread = 0.003;

// The median of the values, in milliseconds.
double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2) * 1000;
}

// The window's first microphone entry: the system's default input, with its channels.
std::optional<MicrophoneChoice> first_listed_microphone() {
    for (const auto& device : platform::list_audio_devices())
        if (device.is_default_input && device.max_input_channels > 0)
            return MicrophoneChoice{device.index, device.max_input_channels};
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60.0;
    int pauses = 0;
    std::string stall;
    std::string road = "pulse";
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pauses" && i + 1 < argc)
            pauses = std::atoi(argv[++i]);
        else if (arg == "--stall" && i + 1 < argc)
            stall = argv[++i];
        else if (arg == "--mic" && i + 1 < argc)
            road = argv[++i];
        else if (!arg.empty() && arg[0] != '-')
            seconds = std::atof(arg.c_str());
        else
            usage = true;
    }
    // Each stretch between pauses holds at least one flash with its margins.
    const double stretch = seconds / (pauses + 1);
    const bool pipe = road == "pipe";
    if (usage || pauses < 0 || (road != "pipe" && road != "pulse") ||
        (!stall.empty() && (!pipe || (stall != "lost" && stall != "late"))) ||
        seconds < kFirstFlash + kFlashEvery + kTail ||
        (pauses > 0 && stretch < kFirstFlash + kFlashLength + kTail)) {
        std::fprintf(
            stderr,
            "usage: bench_sync SECONDS [--pauses N] [--mic pipe] [--stall lost|late] (at least "
            "%.0f s, %.1f s a stretch; --stall with --mic pipe)\n",
            kFirstFlash + kFlashEvery + kTail, kFirstFlash + kFlashLength + kTail);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    const fs::path work = fs::temp_directory_path() / ("castwick-sync-" + std::to_string(getpid()));
    fs::create_directories(work);

    testsupport::FlashAndBurst stimulus(display, pipe ? kMicRate : testsupport::SinkPlayer::kRate);
    std::unique_ptr<testsupport::PipeMicrophone> mic;
    std::unique_ptr<testsupport::MonitorListener> listener;
    std::unique_ptr<testsupport::SinkPlayer> player;
    std::optional<MicrophoneChoice> choice = MicrophoneChoice{std::nullopt, 1};
    if (pipe) {
        mic = std::make_unique<testsupport::PipeMicrophone>(
            kMicRate, [&](long long i) { return stimulus.sample(i); },
            [&](double t, const testsupport::PipeMicrophone& m) { stimulus.tick(t, m); });
        if (!mic->ok()) {
            std::fprintf(stderr, "no microphone: %s\n", mic->error().c_str());
            return 1;
        }
        platform::list_audio_devices();  // the window's device scan, before any recording
        std::fprintf(stderr,
                     "# %dx%d, a flash every %.0f s; the microphone gets %.0f samples per second "
                     "of the system clock and says %d\n",
                     width, height, kFlashEvery, kMicRate, config::AUDIO_FS);
    } else {
        try {
            listener = std::make_unique<testsupport::MonitorListener>();
            player = std::make_unique<testsupport::SinkPlayer>(
                [&](long long i) { return stimulus.sample(i); },
                [&](double t, const testsupport::SinkPlayer& p) { stimulus.tick(t, p); });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "no sound server road: %s\n", e.what());
            return 1;
        }
        choice = first_listed_microphone();
        if (!choice) {
            std::fprintf(stderr, "no default input device listed\n");
            return 1;
        }
        std::fprintf(stderr,
                     "# %dx%d, a flash every %.0f s; bursts played into the default sink, the "
                     "engine records device %d (%d channels), the default source\n",
                     width, height, kFlashEvery, choice->id.value_or(-1), choice->channels);
    }

    ScreenRecorder rec;
    rec.temp_dir = (work / "cache").string();
    rec.output_path = (work / "sync.mp4").string();
    rec.mic_enabled = true;
    if (!rec.start({0, 0, width, height}, choice)) {
        std::fprintf(stderr, "engine did not start: %s\n",
                     rec.video_error.get().value_or("").c_str());
        return 1;
    }
    while (rec._first_frame_at == 0.0 && rec.is_recording)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Each stretch of recording runs on a grid that begins where it begins: at the first frame,
    // then where a pause ends. The flashes go with it, just before the grab each is meant for;
    // a pause begins at another phase of the grid each time.
    const double period = 1.0 / config::FPS;
    recorder::SteadyPaceClock clock;
    double grid = rec._first_frame_at;
    if (!stall.empty()) {
        // Halfway between two flashes of the first stretch.
        const double at =
            std::floor((seconds / (pauses + 1) - kFirstFlash) / 2 / kFlashEvery) * kFlashEvery +
            kFirstFlash + kFlashEvery / 2;
        mic->stall(grid + at, grid + at + kStall, stall == "lost");
    }
    // Where each flash belongs in the video, in order: its time into the recording, pauses left
    // out. A flash the video or the monitor misses then takes no other's burst.
    std::vector<double> media;
    double media_at_grid = 0.0;
    for (int n = 0; n <= pauses; ++n) {
        const double length = pauses > 0 ? stretch : seconds;
        const double last = length - (pauses > 0 ? kFlashLength + kTail : kTail);
        for (double at = kFirstFlash; at <= last; at += kFlashEvery) {
            testsupport::Flash f;
            f.deadline = grid + std::round(at / period) * period;
            f.at = f.deadline - kLead;
            stimulus.schedule(f);
            media.push_back(media_at_grid + f.deadline - grid);
        }
        if (n == pauses) {
            clock.sleep_until(grid + length);
            break;
        }
        const double phase = std::fmod(0.618034 * (n + 1), 1.0);
        const double pause_at = grid + std::floor(length / period) * period + phase * period;
        clock.sleep_until(pause_at);
        media_at_grid += pause_at - grid;
        rec.toggle_pause();
        clock.sleep_until(clock.now() + kPauseLength +
                          std::fmod(0.381966 * (n + 1), 1.0) * kPauseSpread);
        grid = clock.now();
        rec.toggle_pause();
    }

    std::atomic<bool> built{false};
    recorder::BuildResult result;
    rec.stop([&](const recorder::BuildResult& r) {
        result = r;
        built = true;
    });
    while (!built) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rec._join_build();
    if (!result.ok) {
        std::fprintf(stderr, "build failed: %s\n", result.error.c_str());
        return 1;
    }

    const fs::path video = rec.output_path.get();
    const auto matched = testsupport::flash_offsets(video, work, kFlashEvery / 2);
    const auto flashes = stimulus.flashes();
    long late_paints = 0;
    for (const auto& f : flashes) late_paints += f.painted >= f.deadline;
    // How long after its flash each burst reached the microphone (0 on the pipe road, where the
    // burst's first sample is the flash's moment; none when the monitor heard none). Under load
    // the monitor's count can put a burst a little before its flash: a sink that wakes late
    // renders what it owes at once.
    std::vector<std::optional<double>> path(flashes.size(), 0.0);
    if (listener) {
        std::vector<double> known;
        for (std::size_t i = 0; i < flashes.size(); ++i) {
            const double at = listener->arrival_after(flashes[i].painted - kEarlyBurst,
                                                      kEarlyBurst + kFlashEvery / 2);
            path[i].reset();
            if (at < 0) continue;
            path[i] = at - flashes[i].painted;
            known.push_back(*path[i]);
        }
        if (known.empty()) {
            std::fprintf(stderr, "no burst was heard on the monitor\n");
            return 1;
        }
        const auto [lo, hi] = std::minmax_element(known.begin(), known.end());
        std::fprintf(stderr,
                     "# the bursts reached the monitor %.1f ms after their flash (%.1f to %.1f), "
                     "%zu of %zu heard there\n",
                     median_ms(known), *lo * 1000, *hi * 1000, known.size(), flashes.size());
        // The count's rate over the run, and how far the seconds about each burst lie off the
        // line through them: sound the recorder lost, or a monitor that began to deliver earlier
        // or later, moves them off by as much, and the burst with them.
        const double rate = listener->clock().rate;
        double spread = 0.0;
        for (const auto& a : listener->arrivals()) spread = std::max(spread, a.clock.spread);
        std::fprintf(stderr,
                     "# the monitor's own count: %.2f samples a second of the steady clock "
                     "(%+.0f ppm), the seconds about each burst within %.2f ms of their line\n",
                     rate, (rate / testsupport::MonitorListener::kRate - 1) * 1e6, spread * 1000);
        if (spread > kCountSpread) {
            std::fprintf(stderr,
                         "the monitor's count left its line by %.1f ms: its recorder lost sound, "
                         "the bursts' moments are not known\n",
                         spread * 1000);
            return 1;
        }
    }
    std::vector<double> offsets;  // seconds, in flash order
    for (const auto& m : matched) {
        std::size_t nearest = 0;
        for (std::size_t i = 1; i < media.size(); ++i)
            if (std::fabs(media[i] - m.picture) < std::fabs(media[nearest] - m.picture))
                nearest = i;
        if (nearest >= flashes.size() || std::fabs(media[nearest] - m.picture) > kFlashEvery / 2 ||
            !path[nearest])
            continue;
        offsets.push_back(m.offset - *path[nearest]);
        std::fprintf(stderr, "# flash at %7.2f s: sound %+7.1f ms (%+7.1f ms as built", m.picture,
                     offsets.back() * 1000, m.offset * 1000);
        if (listener)
            std::fprintf(stderr, ", the burst %5.1f ms on its way", *path[nearest] * 1000);
        std::fprintf(stderr, ")\n");
    }
    std::size_t samples = 0;
    for (const auto& block : rec.audio_frames) samples += block.frames();
    std::fprintf(stderr,
                 "# %zu flashes painted (%ld after their grab), %zu seen with their burst; "
                 "%lld frames, %.3f s of sound recorded; first sample %+.1f ms after the first "
                 "frame\n",
                 flashes.size(), late_paints, offsets.size(), rec.frames_recorded.load(),
                 static_cast<double>(samples) / config::AUDIO_FS,
                 (rec._first_sample_at - rec._first_frame_at) * 1000);
    fs::remove_all(work);
    if (offsets.size() < 2) {
        std::fprintf(stderr, "too few flashes matched a burst: %zu\n", offsets.size());
        return 1;
    }
    if (offsets.size() < flashes.size())
        std::fprintf(stderr, "# %zu of %zu flashes matched no burst\n",
                     flashes.size() - offsets.size(), flashes.size());
    const auto averaged =
        static_cast<std::ptrdiff_t>(std::min(kFlashesAveraged, offsets.size() / 2));
    const double start = median_ms({offsets.begin(), offsets.begin() + averaged});
    const double end = median_ms({offsets.end() - averaged, offsets.end()});
    if (!stall.empty())
        std::fprintf(stderr,
                     "# stall of %.1f s, sound %s: fitted rate %.2f, %+.1f ppm from the "
                     "microphone's %.0f\n",
                     kStall, stall.c_str(), rec._audio_rate.load(),
                     (rec._audio_rate.load() / kMicRate - 1) * 1e6, kMicRate);
    if (pauses == 0) {
        std::printf("sync %.0f s: start %+.1f ms, end %+.1f ms, drift %.1f ms\n", seconds, start,
                    end, end - start);
        return 0;
    }
    double worst = 0.0;
    for (double o : offsets) worst = std::max(worst, std::fabs(o) * 1000);
    std::printf(
        "sync %.0f s, %d pauses: start %+.1f ms, end %+.1f ms, drift %.1f ms, worst %.1f "
        "ms\n",
        seconds, pauses, start, end, end - start, worst);
    return 0;
}
