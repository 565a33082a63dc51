// bench_pace : a 60 s recording of a busy 1920x1080 screen with the microphone through the real
// engine, then its build. Says how many frames the minute holds, at what mean period, and how
// long the recorded sound and picture are before the encoder's "-shortest" evens them, and how many
// frames are copies of the one before (a pass that ran late, or writers that fell behind).
// Runs on the X server in $DISPLAY with the virtual microphone that bench/pace.sh starts.
// With --load, one busy loop runs on each core the bench may use while it records (not while it
// builds).
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "busy_screen.h"
#include "capture/recorder.h"
#include "platform/audio_input.h"
#include "settings/config.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kSeconds = 60.0;

// One child process spinning on each core of the bench's CPU mask, until the object goes.
class BusyLoops {
  public:
    BusyLoops() {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            const pid_t pid = fork();
            if (pid == 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one);
                volatile unsigned long spins = 0;
                for (;;) spins = spins + 1;
            }
            if (pid > 0) children_.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t pid : children_) kill(pid, SIGKILL);
        for (pid_t pid : children_) waitpid(pid, nullptr, 0);
    }
    std::size_t count() const { return children_.size(); }

  private:
    std::vector<pid_t> children_;
};

}  // namespace

int main(int argc, char** argv) {
    const bool load = argc > 1 && std::strcmp(argv[1], "--load") == 0;
    const fs::path work = fs::temp_directory_path() / ("castwick-pace-" + std::to_string(getpid()));
    fs::create_directories(work);
    const BusyScreen busy(kWidth, kHeight, work);
    platform::list_audio_devices();  // the window's device scan, before any recording

    ScreenRecorder rec;
    rec.temp_dir = (work / "cache").string();
    rec.output_path = (work / "pace.mp4").string();
    rec.mic_enabled = true;
    std::optional<BusyLoops> loops;
    if (load) {
        loops.emplace();
        std::fprintf(stderr, "# %zu busy loops beside the recording\n", loops->count());
    }
    const auto t0 = Clock::now();
    if (!rec.start({0, 0, kWidth, kHeight}, MicrophoneChoice{std::nullopt, 2})) {
        std::fprintf(stderr, "engine did not start: %s\n",
                     rec.video_error.get().value_or("").c_str());
        return 1;
    }
    std::this_thread::sleep_until(t0 + std::chrono::duration<double>(kSeconds));
    std::atomic<bool> built{false};
    recorder::BuildResult result;
    rec.stop([&](const recorder::BuildResult& r) {
        result = r;
        built = true;
    });
    const double recorded = std::chrono::duration<double>(Clock::now() - t0).count();
    loops.reset();
    const auto b0 = Clock::now();
    while (!built) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rec._join_build();

    const long long frames = rec.frames_recorded;
    std::size_t samples = 0;
    for (const auto& block : rec.audio_frames) samples += block.frames();
    const double audio = static_cast<double>(samples) / config::AUDIO_FS;
    const double video = static_cast<double>(frames) / config::FPS;
    if (const auto error = rec.video_error.get())
        std::fprintf(stderr, "engine error: %s\n", error->c_str());
    std::fprintf(stderr, "# first sample %+.1f ms after the first frame; build %.1f s, %s\n",
                 (rec._first_sample_at - rec._first_frame_at) * 1000,
                 std::chrono::duration<double>(Clock::now() - b0).count(),
                 result.ok ? "ok" : result.error.c_str());
    const long long late = rec._frames_filled_late, behind = rec._frames_filled_behind;
    std::printf(
        "filled %lld of %lld frames with a copy of the frame before (%lld after late "
        "passes, %lld while the writers were behind)\n",
        late + behind, frames, late, behind);
    fs::remove_all(work);
    std::printf("pace %dx%d %.0f s: %lld frames (want %.0f), mean period %.2f ms, audio %.3f s, "
                "video %.3f s\n",
                kWidth, kHeight, kSeconds, frames, kSeconds * config::FPS,
                frames > 0 ? recorded * 1000 / static_cast<double>(frames) : 0.0, audio, video);
    return result.ok ? 0 : 1;
}
