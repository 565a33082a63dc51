// bench_capture WxH : records 10 s of a busy screen through the real engine, then lets ffmpeg's
// x11grab write the same screen as PNG frames at 20 fps, and compares frame rate and CPU cost.
// Runs on the X server in $DISPLAY, which bench/capture.sh starts at the given size.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "busy_screen.h"
#include "capture/recorder.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kSeconds = 10.0;

double cpu_seconds(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Run {
    double fps = 0;
    double cpu_ms_per_frame = 0;
};

std::size_t count_png(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".png";
    return n;
}

Run run_engine(int w, int h, const fs::path& dir) {
    ScreenRecorder rec;
    rec.temp_dir = dir.string();
    rec.mic_enabled = false;
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    if (!rec.start({0, 0, w, h})) {
        std::fprintf(stderr, "engine did not start: %s\n",
                     rec.video_error.get().value_or("").c_str());
        std::exit(1);
    }
    // The recording runs from here; the pre-flight check before it is no part of the frame rate.
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds) - (Clock::now() - t0));
    const double wall = since(t0);
    rec.is_recording = false;
    rec.video_thread.join();
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    const long long frames = rec.frames_recorded;
    if (const auto error = rec.video_error.get())
        std::fprintf(stderr, "engine error: %s\n", error->c_str());
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(dir)) bytes += e.file_size();
    std::fprintf(stderr, "# engine: %lld frames in %.2f s, %.1f MB per frame\n", frames, wall,
                 frames > 0 ? bytes / 1e6 / frames : 0.0);
    return {frames / wall, frames > 0 ? cpu * 1000 / frames : 0};
}

Run run_ffmpeg(int w, int h, const fs::path& dir) {
    const auto ffmpeg = platform::find_program("ffmpeg");
    if (!ffmpeg) {
        std::fprintf(stderr, "no ffmpeg\n");
        std::exit(1);
    }
    const char* display = std::getenv("DISPLAY");
    const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    const auto outcome = platform::run_process(
        {ffmpeg->string(), "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab", "-framerate",
         "20", "-video_size", std::to_string(w) + "x" + std::to_string(h), "-i",
         display ? display : ":0", "-t", std::to_string(kSeconds), "-c:v", "png",
         (dir / "frame_%06d.png").string()});
    const double wall = since(t0);
    const double cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu0;
    if (!outcome.succeeded()) std::fprintf(stderr, "ffmpeg failed (%d)\n", outcome.exit_code);
    const std::size_t frames = count_png(dir);
    return {frames / wall, frames > 0 ? cpu * 1000 / frames : 0};
}

}  // namespace

int main(int argc, char** argv) {
    int w = 1920, h = 1080;
    if (argc > 1 && std::sscanf(argv[1], "%dx%d", &w, &h) != 2) {
        std::fprintf(stderr, "usage: bench_capture WxH\n");
        return 2;
    }
    const fs::path work =
        fs::temp_directory_path() / ("castwick-bench-" + std::to_string(getpid()));
    fs::create_directories(work);

    // The busy screen: a photo on the root window and a few windows full of text over it.
    const BusyScreen busy(w, h, work);

    const Run engine = run_engine(w, h, work / "engine");
    fs::remove_all(work / "engine");
    fs::create_directories(work / "ffmpeg");
    const Run ff = run_ffmpeg(w, h, work / "ffmpeg");
    fs::remove_all(work);

    std::printf(
        "capture %dx%d: %.2f fps, %.1f ms cpu/frame; ffmpeg %.2f fps, %.1f ms cpu/frame; "
        "cpu ratio %.2f\n",
        w, h, engine.fps, engine.cpu_ms_per_frame, ff.fps, ff.cpu_ms_per_frame,
        ff.cpu_ms_per_frame > 0 ? engine.cpu_ms_per_frame / ff.cpu_ms_per_frame : 0.0);
    return 0;
}
