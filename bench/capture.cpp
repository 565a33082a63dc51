// bench_capture WxH : records 10 s of a busy screen through the real engine as the program
// records (a fresh process that does nothing before ScreenRecorder::start and ends with its
// stop), then lets ffmpeg's x11grab write the same screen as PNG files at 20 fps, once at its
// default settings and once with "-compression_level 1", and compares their CPU cost.
// Runs on the X server in $DISPLAY, which bench/capture.sh starts at the given size.
//
// The engine's numbers are its process's own, from just before start until stop has returned:
// CPU time (user + system, every thread) and page faults (minor + major). The X server's share is
// no part of either side. A slot is one 1/20 s of the recording; a slot whose pass ran late, or
// that came while the writers were behind, is a link to the frame before, so the engine's cost is
// counted per distinct frame (distinct frame files), and ffmpeg's per PNG file it wrote.
//
// Its last line (stdout), in this form (numbers vary; "ratio" is the engine's CPU per distinct
// frame over ffmpeg's per file):
//   capture 1920x1080: 20.00 slots/s, 19.95 distinct frames/s, 41.2 ms cpu/frame, 7 faults/frame;
//   ffmpeg default 138.2 ms cpu/frame (19.90 fps), level 1 62.0 ms cpu/frame (20.00 fps);
//   ratio 0.30 to default, 0.66 to level 1
// all on one line. bench/capture.sh ends with one line over all sizes it ran:
//   capture all: highest ratio 0.31 to default (2560x1440), 0.70 to level 1 (3840x2160);
//   most faults 9/frame (3840x2160)
// also on one line. Lines starting with "#" (stderr) are details.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "busy_screen.h"
#include "capture/recorder.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kSeconds = 10.0;
constexpr int kFps = 20;

struct Usage {
    double cpu = 0;  // seconds, user + system
    long faults = 0;
};

Usage usage(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return {ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
                ru.ru_stime.tv_usec / 1e6,
            ru.ru_minflt + ru.ru_majflt};
}

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The PNG files in `dir` and how many distinct files (inodes) they are.
std::pair<std::size_t, std::size_t> count_png(const fs::path& dir) {
    std::size_t names = 0;
    std::set<ino_t> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".png") continue;
        ++names;
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0) files.insert(st.st_ino);
    }
    return {names, files.size()};
}

// The engine's side, in the fresh process: writes "slots recorded_s cpu_s faults late behind"
// to `result`.
int engine_child(int w, int h, const fs::path& dir, const fs::path& result) {
    const Usage u0 = usage(RUSAGE_SELF);
    ScreenRecorder rec;
    rec.temp_dir = dir.string();
    rec.mic_enabled = false;
    // No output: the build that stop starts ends at once, before it reads a frame.
    rec.output_path = std::string();
    if (!rec.start({0, 0, w, h})) {
        std::fprintf(stderr, "engine did not start: %s\n",
                     rec.video_error.get().value_or("").c_str());
        return 1;
    }
    const auto t0 = Clock::now();
    std::this_thread::sleep_until(t0 + std::chrono::duration<double>(kSeconds));
    const double recorded = since(t0);
    rec.stop();
    rec._join_build();
    const Usage u1 = usage(RUSAGE_SELF);
    if (const auto error = rec.video_error.get())
        std::fprintf(stderr, "engine error: %s\n", error->c_str());
    std::ofstream out(result);
    out << rec.frames_recorded << ' ' << recorded << ' ' << u1.cpu - u0.cpu << ' '
        << u1.faults - u0.faults << ' ' << rec._frames_filled_late << ' '
        << rec._frames_filled_behind << '\n';
    return out.good() ? 0 : 1;
}

struct Engine {
    double slots_per_s = 0;
    double distinct_per_s = 0;
    double cpu_ms = 0;  // per distinct frame
    double faults = 0;  // per distinct frame
};

Engine run_engine(int w, int h, const fs::path& work) {
    const fs::path dir = work / "engine";
    const fs::path result = work / "engine.result";
    const fs::path errors = work / "engine.err";
    const auto outcome = platform::run_process(
        {platform::executable_path().string(), "--engine",
         std::to_string(w) + "x" + std::to_string(h), dir.string(), result.string()},
        std::chrono::seconds(300), errors);
    {
        std::ifstream err(errors);
        for (std::string line; std::getline(err, line);)
            std::fprintf(stderr, "# %s\n", line.c_str());
    }
    long long slots = 0, late = 0, behind = 0;
    double recorded = 0, cpu = 0;
    long faults = 0;
    std::ifstream in(result);
    if (!outcome.succeeded() || !(in >> slots >> recorded >> cpu >> faults >> late >> behind)) {
        std::fprintf(stderr, "the engine's run failed (%d)\n", outcome.exit_code);
        std::exit(1);
    }
    const auto [names, distinct] = count_png(dir);
    std::fprintf(stderr,
                 "# engine: %lld slots in %.2f s, %zu frame files, %zu distinct (%lld after late "
                 "passes, %lld while the writers were behind); %.2f s cpu, %ld page faults\n",
                 slots, recorded, names, distinct, late, behind, cpu, faults);
    fs::remove_all(dir);
    const double d = distinct > 0 ? static_cast<double>(distinct) : 1.0;
    return {slots / recorded, static_cast<double>(distinct) / recorded, cpu * 1000 / d,
            static_cast<double>(faults) / d};
}

struct Ffmpeg {
    double fps = 0;
    double cpu_ms = 0;  // per file
};

Ffmpeg run_ffmpeg(int w, int h, const fs::path& dir, const std::vector<std::string>& options,
                  const char* what) {
    static const auto ffmpeg = platform::find_program("ffmpeg");
    if (!ffmpeg) {
        std::fprintf(stderr, "no ffmpeg\n");
        std::exit(1);
    }
    fs::create_directories(dir);
    const char* display = std::getenv("DISPLAY");
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string fps = std::to_string(kFps);
    const std::string frames = std::to_string(static_cast<int>(kSeconds * kFps));
    std::vector<std::string> argv = {ffmpeg->string(), "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), {"-f", "x11grab", "-framerate", fps, "-video_size", size});
    argv.insert(argv.end(), {"-i", display ? display : ":0", "-frames:v", frames});
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back((dir / "out%05d.png").string());
    const Usage u0 = usage(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    const auto outcome = platform::run_process(argv, std::chrono::seconds(600));
    const double wall = since(t0);
    const Usage u1 = usage(RUSAGE_CHILDREN);
    if (!outcome.succeeded())
        std::fprintf(stderr, "ffmpeg %s failed (%d)\n", what, outcome.exit_code);
    const std::size_t files = count_png(dir).first;
    const double f = files > 0 ? static_cast<double>(files) : 1.0;
    std::fprintf(stderr, "# ffmpeg %s: %zu files in %.2f s, %.2f s cpu, %.0f page faults/file\n",
                 what, files, wall, u1.cpu - u0.cpu,
                 static_cast<double>(u1.faults - u0.faults) / f);
    fs::remove_all(dir);
    return {static_cast<double>(files) / wall, (u1.cpu - u0.cpu) * 1000 / f};
}

bool parse_size(const char* text, int& w, int& h) {
    return std::sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0;
}

}  // namespace

int main(int argc, char** argv) {
    int w = 1920, h = 1080;
    if (argc == 5 && std::strcmp(argv[1], "--engine") == 0 && parse_size(argv[2], w, h))
        return engine_child(w, h, argv[3], argv[4]);
    if (argc > 2 || (argc == 2 && !parse_size(argv[1], w, h))) {
        std::fprintf(stderr, "usage: bench_capture WxH\n");
        return 2;
    }
    const fs::path work =
        fs::temp_directory_path() / ("castwick-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    // The engine's diagnostic log stays with the run.
    setenv("XDG_DATA_HOME", work.c_str(), 1);

    // The busy screen: a photo on the root window and a few windows full of text over it.
    const BusyScreen busy(w, h, work);

    const Engine engine = run_engine(w, h, work);
    const Ffmpeg ff_default = run_ffmpeg(w, h, work / "ffmpeg", {}, "default");
    const Ffmpeg ff_fast =
        run_ffmpeg(w, h, work / "ffmpeg", {"-compression_level", "1"}, "level 1");
    fs::remove_all(work);

    auto ratio = [&](const Ffmpeg& f) { return f.cpu_ms > 0 ? engine.cpu_ms / f.cpu_ms : 0.0; };
    std::printf(
        "capture %dx%d: %.2f slots/s, %.2f distinct frames/s, %.1f ms cpu/frame, %.0f "
        "faults/frame; ffmpeg default %.1f ms cpu/frame (%.2f fps), level 1 %.1f ms cpu/frame "
        "(%.2f fps); ratio %.2f to default, %.2f to level 1\n",
        w, h, engine.slots_per_s, engine.distinct_per_s, engine.cpu_ms, engine.faults,
        ff_default.cpu_ms, ff_default.fps, ff_fast.cpu_ms, ff_fast.fps, ratio(ff_default),
        ratio(ff_fast));
    return 0;
}
