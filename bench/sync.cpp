// bench_sync SECONDS : flash and beep through the real engine and the real build. Every few
// seconds the screen turns white and a 1 kHz burst starts in the same instant, from a microphone
// whose clock runs 200 ppm fast (44109 samples per second of the system clock, said as 44100). The
// built MP4 is decoded again: each flash's first white frame against its burst's onset gives the
// offset of the sound (positive: late), at the start and at the end of the recording.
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
#include <fstream>
#include <numeric>
#include <thread>
#include <vector>

#include "capture/frame_pacer.h"
#include "capture/recorder.h"
#include "platform/audio_input.h"
#include "platform/process.h"
#include "settings/config.h"
#include "support/pipe_microphone.h"
#include "support/sound_probe.h"

namespace fs = std::filesystem;

namespace {

// The test microphone the drift was first measured with: 200 ppm fast.
constexpr double kMicRate = 44109.0;
// A flash every kFlashEvery seconds from kFirstFlash on, white for kFlashLength; the burst lasts
// kBurstLength. The last flash comes at least kTail before the end.
constexpr double kFirstFlash = 2.0;
constexpr double kFlashEvery = 5.0;
constexpr double kFlashLength = 0.5;
constexpr double kBurstLength = 0.3;
constexpr double kTail = 1.5;
// A flash is painted this long before the grab it is meant for, so that the grab (never early)
// sees it: the picture then shows it up to this much late, a constant part of every offset.
constexpr double kLead = 0.010;
// Flashes at each end of the recording whose median offset is reported: a busy machine now and
// then paints a flash after its grab, or the engine fills a late slot with a later frame, which
// moves that one flash by a frame.
constexpr std::size_t kFlashesAveraged = 5;
constexpr double kBurstLevel = 0.5;

double now() { return recorder::SteadyPaceClock().now(); }

struct Flash {
    double at = 0;         // steady clock: when to paint
    double deadline = 0;   // the grab it is meant for
    double painted = 0;    // when the server had painted it (0: not yet)
    long long burst = -1;  // the microphone's first sample of its burst
};

// The screen and the microphone's sound, both driven from the microphone's feeding thread.
class Stimulus {
  public:
    explicit Stimulus(Display* display) : display_(display) {
        root_ = DefaultRootWindow(display_);
        gc_ = XCreateGC(display_, root_, 0, nullptr);
        width_ = DisplayWidth(display_, DefaultScreen(display_));
        height_ = DisplayHeight(display_, DefaultScreen(display_));
        paint(false);
    }

    // Given once, before the first tick that may use it.
    void schedule(std::vector<Flash> flashes) {
        flashes_ = std::move(flashes);
        ready_.store(true, std::memory_order_release);
    }
    const std::vector<Flash>& flashes() const { return flashes_; }

    void tick(double t, const testsupport::PipeMicrophone& mic) {
        if (!ready_.load(std::memory_order_acquire)) return;
        if (white_ && t >= flashes_[next_ - 1].painted + kFlashLength) paint(false);
        if (next_ < flashes_.size() && t >= flashes_[next_].at) {
            paint(true);
            Flash& f = flashes_[next_++];
            f.painted = now();
            f.burst = mic.index_at(f.painted);
            burst_from_ = f.burst;
        }
    }

    float sample(long long index) const {
        if (burst_from_ < 0 || index < burst_from_ ||
            index >= burst_from_ + static_cast<long long>(kBurstLength * kMicRate))
            return 0.0f;
        const double t = static_cast<double>(index - burst_from_) / kMicRate;
        return static_cast<float>(kBurstLevel * std::sin(2 * M_PI * 1000.0 * t));
    }

  private:
    void paint(bool white) {
        XSetForeground(display_, gc_,
                       white ? WhitePixel(display_, DefaultScreen(display_))
                             : BlackPixel(display_, DefaultScreen(display_)));
        XFillRectangle(display_, root_, gc_, 0, 0, static_cast<unsigned>(width_),
                       static_cast<unsigned>(height_));
        XSync(display_, False);
        white_ = white;
    }

    Display* display_;
    Window root_;
    GC gc_;
    int width_ = 0, height_ = 0;
    std::vector<Flash> flashes_;
    std::atomic<bool> ready_{false};
    std::size_t next_ = 0;
    bool white_ = false;
    long long burst_from_ = -1;
};

// Media times of the frames that turn white after a dark one.
std::vector<double> flash_onsets(const fs::path& video, const fs::path& scratch) {
    const auto ffmpeg = platform::find_program("ffmpeg").value_or("ffmpeg").string();
    const fs::path gray = scratch / "frames.gray";
    constexpr int kW = 16, kH = 9;
    const auto run = platform::run_process(
        {ffmpeg, "-v", "error", "-y", "-i", video.string(), "-map", "0:v:0", "-vf",
         "scale=" + std::to_string(kW) + ":" + std::to_string(kH) + ",format=gray", "-f",
         "rawvideo", gray.string()});
    std::vector<double> onsets;
    if (!run.succeeded()) return onsets;
    const double start = testsupport::stream_start(video, "v:0", scratch);
    std::ifstream in(gray, std::ios::binary);
    std::vector<unsigned char> frame(kW * kH);
    bool was_white = false;
    for (long i = 0; in.read(reinterpret_cast<char*>(frame.data()), frame.size()); ++i) {
        const double mean = std::accumulate(frame.begin(), frame.end(), 0.0) / frame.size();
        const bool white = mean > 128;
        if (white && !was_white) onsets.push_back(start + static_cast<double>(i) / config::FPS);
        was_white = white;
    }
    return onsets;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (seconds < kFirstFlash + kFlashEvery + kTail) {
        std::fprintf(stderr, "usage: bench_sync SECONDS (at least %.0f)\n",
                     kFirstFlash + kFlashEvery + kTail);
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

    Stimulus stimulus(display);
    testsupport::PipeMicrophone mic(
        kMicRate, [&](long long i) { return stimulus.sample(i); },
        [&](double t, const testsupport::PipeMicrophone& m) { stimulus.tick(t, m); });
    if (!mic.ok()) {
        std::fprintf(stderr, "no microphone: %s\n", mic.error().c_str());
        return 1;
    }
    platform::list_audio_devices();  // the window's device scan, before any recording
    std::fprintf(stderr,
                 "# %dx%d, a flash every %.0f s; the microphone gets %.0f samples per second of "
                 "the system clock and says %d\n",
                 width, height, kFlashEvery, kMicRate, config::AUDIO_FS);

    ScreenRecorder rec;
    rec.temp_dir = (work / "cache").string();
    rec.output_path = (work / "sync.mp4").string();
    rec.mic_enabled = true;
    if (!rec.start({0, 0, width, height}, MicrophoneChoice{std::nullopt, 1})) {
        std::fprintf(stderr, "engine did not start: %s\n",
                     rec.video_error.get().value_or("").c_str());
        return 1;
    }
    while (rec._first_frame_at == 0.0 && rec.is_recording)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The flashes go with the frame grid, just before the grab each is meant for.
    const double grid = rec._first_frame_at;
    const double period = 1.0 / config::FPS;
    std::vector<Flash> flashes;
    for (double at = kFirstFlash; at <= seconds - kTail; at += kFlashEvery) {
        Flash f;
        f.deadline = grid + std::round(at / period) * period;
        f.at = f.deadline - kLead;
        flashes.push_back(f);
    }
    stimulus.schedule(flashes);
    recorder::SteadyPaceClock().sleep_until(grid + seconds);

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
    const auto pictures = flash_onsets(video, work);
    const auto sound = testsupport::decode_sound(video, work);
    if (!sound) {
        std::fprintf(stderr, "the built file's sound does not decode\n");
        return 1;
    }
    const auto bursts = testsupport::burst_onsets(*sound);
    long late_paints = 0;
    for (const auto& f : stimulus.flashes()) late_paints += f.painted >= f.deadline;
    std::vector<double> offsets;  // seconds, in flash order
    for (double picture : pictures) {
        auto best = std::min_element(bursts.begin(), bursts.end(), [&](double a, double b) {
            return std::fabs(a - picture) < std::fabs(b - picture);
        });
        if (best == bursts.end() || std::fabs(*best - picture) > kFlashEvery / 2) continue;
        offsets.push_back(*best - picture);
        std::fprintf(stderr, "# flash at %7.2f s: sound %+7.1f ms\n", picture,
                     (*best - picture) * 1000);
    }
    std::size_t samples = 0;
    for (const auto& block : rec.audio_frames) samples += block.frames();
    std::fprintf(stderr,
                 "# %zu flashes painted (%ld after their grab), %zu seen, %zu bursts heard; "
                 "%lld frames, %.3f s of sound recorded; first sample %+.1f ms after the first "
                 "frame\n",
                 stimulus.flashes().size(), late_paints, pictures.size(), bursts.size(),
                 rec.frames_recorded.load(), static_cast<double>(samples) / config::AUDIO_FS,
                 (rec._first_sample_at - rec._first_frame_at) * 1000);
    fs::remove_all(work);
    if (offsets.size() < 2) {
        std::fprintf(stderr, "too few flashes matched a burst: %zu\n", offsets.size());
        return 1;
    }
    const auto median_ms = [](auto from, auto to) {
        std::vector<double> v(from, to);
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2) * 1000;
    };
    const auto averaged =
        static_cast<std::ptrdiff_t>(std::min(kFlashesAveraged, offsets.size() / 2));
    const double start = median_ms(offsets.begin(), offsets.begin() + averaged);
    const double end = median_ms(offsets.end() - averaged, offsets.end());
    std::printf("sync %.0f s: start %+.1f ms, end %+.1f ms, drift %.1f ms\n", seconds, start, end,
                end - start);
    return 0;
}
