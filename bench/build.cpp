// Video build speed: 200 frames of a busy 1920x1080 screen and 10 s of tone built through
// compile_file, against ffmpeg encoding the same PNG sequence and WAV directly with the same
// settings; and how long the build takes from its encoder's end to the saved file, what a user
// waits for after the encoder. Usage: bench_build [repeats] [frames]  (the best of each route is
// reported; 200 frames unless told)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>
#include <string>

#include "capture/recorder.h"
#include "capture/video_build.h"
#include "platform/process.h"
#include "settings/config.h"

namespace fs = std::filesystem;

namespace {

// Frames are always generated at this size; frame_count is replaced from argv[2] in main before
// the frames and the tone are made, so both follow it.
constexpr int WIDTH = 1920, HEIGHT = 1080;
int frame_count = 200;

// Adds user and system time of this process and of its terminated, waited-for children, so ffmpeg
// runs count only after they have been reaped.
double cpu_seconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage ru{};
        getrusage(who, &ru);
        total += ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
                 ru.ru_stime.tv_usec / 1e6;
    }
    return total;
}

// wall starts at 1e30 so the first run always becomes the best; cpu belongs to that fastest run
// and is not the lowest CPU seen.
struct Timing {
    double wall = 1e30, cpu = 0;
};

template <typename F>
void measure(Timing& best, F&& run) {
    double c0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    run();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The whole Timing is replaced at once, so a run with the shorter wall time wins even if it
    // used more CPU.
    if (wall < best.wall) best = {wall, cpu_seconds() - c0};
}

// A desktop that keeps changing: windows of scrolling text, a moving photo-like area of noise
// and gradients, and a pointer, so that neither PNG nor the encoders get an easy ride.
void write_busy_frames(const fs::path& cache) {
    std::mt19937 rng(12345);
    // The gradient is computed once and cloned per frame; at x = 960 the first channel is 960 *
    // 255 / 1920 = 127.
    cv::Mat base(HEIGHT, WIDTH, CV_8UC3);
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
            base.at<cv::Vec3b>(y, x) =
                cv::Vec3b(uchar(x * 255 / WIDTH), uchar(y * 255 / HEIGHT), uchar((x + y) % 256));
    cv::Mat photo(360, 480, CV_8UC3);
    cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(photo, photo, {5, 5}, 1.5);
    const char* words[] = {"recording",        "frame",   "encoder",    "window",
                           "annotation",       "caption", "0123456789", "void",
                           "static_cast<int>", "return",  "{ }",        "build"};
    for (int i = 0; i < frame_count; ++i) {
        cv::Mat img = base.clone();
        // Two text windows scrolling at different speeds.
        for (int w = 0; w < 2; ++w) {
            cv::Rect win(60 + w * 940, 80, 880, 900);
            img(win).setTo(cv::Scalar(w ? 30 : 245, w ? 30 : 245, w ? 30 : 245));
            for (int line = 0; line < 40; ++line) {
                // Each window scrolls up by (i * (w + 2)) % 22 pixels, wrapping every 22-pixel
                // line; for frame 10 of window 1 that is 30 % 22 = 8 pixels.
                int y = win.y + 24 + line * 22 - (i * (w + 2)) % 22;
                std::string text;
                for (int k = 0; k < 8; ++k)
                    text += std::string(words[(line * 7 + k * 3 + i / 10 + w) % 12]) + " ";
                cv::putText(img, text, {win.x + 10, y}, cv::FONT_HERSHEY_SIMPLEX, 0.55,
                            w ? cv::Scalar(200, 220, 120) : cv::Scalar(40, 40, 40), 1, cv::LINE_AA);
            }
        }
        // A moving picture with fresh grain every frame.
        cv::Mat grain(photo.size(), CV_8UC3);
        cv::randu(grain, cv::Scalar::all(0), cv::Scalar::all(40));
        // uchar addition in OpenCV saturates, so bright photo pixels clip at 255 instead of
        // wrapping.
        cv::Mat moving = photo + grain;
        // The patch always stays inside the frame: its right edge is at most 700 + 399 + 480 =
        // 1579 and its bottom at most 300 + 199 + 360 = 859.
        moving.copyTo(
            img(cv::Rect(700 + (i * 7) % 400, 300 + (i * 3) % 200, photo.cols, photo.rows)));
        cv::circle(img, {(i * 37) % WIDTH, (i * 23) % HEIGHT}, 12, {0, 0, 255}, cv::FILLED);
        char name[32];
        // The six-digit names match the frame_%06d.png input pattern given to the direct ffmpeg
        // run.
        std::snprintf(name, sizeof name, "frame_%06d.png", i);
        if (!cv::imwrite((cache / name).string(), img))
            throw std::runtime_error("cannot write frames");
    }
}

AudioBlocks tone_blocks() {
    AudioBlocks blocks;
    // The sample count is frames divided by config::FPS times config::AUDIO_FS, so the tone spans
    // the same duration as the video.
    const int total = static_cast<int>(frame_count / config::FPS * config::AUDIO_FS);
    for (int done = 0; done < total;) {
        // Blocks hold at most 1024 samples per channel; the last one takes whatever remains.
        int len = std::min(total - done, 1024);
        AudioBlock b;
        b.channels = 2;
        for (int i = 0; i < len; ++i) {
            float v = 0.5f * float(std::sin(2 * M_PI * 1000.0 * (done + i) / config::AUDIO_FS));
            // Samples are interleaved stereo, with the same 1 kHz value at half amplitude pushed
            // for both channels.
            b.samples.push_back(v);
            b.samples.push_back(v);
        }
        blocks.push_back(std::move(b));
        done += len;
    }
    return blocks;
}

}  // namespace

int main(int argc, char** argv) {
    // A missing or non-numeric count gives atoi 0, which max raises to 1.
    int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    if (argc > 2) frame_count = std::max(1, std::atoi(argv[2]));
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable array rather
    // than a literal pointer.
    char pattern[] = "/tmp/castwick-bench-build.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    // The destructor removes the whole tree on every return from main after this point, including
    // the early return 1 paths; removal errors are ignored.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{root};
    const fs::path cache = root / "Castwick" / "temp_recording";
    fs::create_directories(cache);
    std::fprintf(stderr, "writing %d frames...\n", frame_count);
    write_busy_frames(cache);

    // The real ffmpeg is located before PATH is changed, so its full path can go into the wrapper
    // and into the direct run.
    auto ffmpeg = platform::find_program("ffmpeg");
    if (!ffmpeg) {
        std::fprintf(stderr, "ffmpeg not found\n");
        return 1;
    }

    ScreenRecorder rec;
    rec.temp_dir = cache.string();
    rec.output_path = (root / "built.mp4").string();
    rec.audio_frames = tone_blocks();
    // With the microphone flag on, the build uses the tone blocks set just above.
    rec.mic_enabled = true;
    const fs::path wav = root / "tone.wav";
    // The WAV is written from the same blocks, so the direct route encodes identical audio.
    recorder::video_build::write_wav(wav, rec.audio_frames, config::AUDIO_FS);

    // The build's encoder, found first on PATH, notes the moment it ends.
    const fs::path bin = root / "bin", ended = root / "encoder-ended";
    fs::create_directories(bin);
    {
        std::FILE* f = std::fopen((bin / "ffmpeg").c_str(), "w");
        if (!f) return 1;
        // The script runs the real ffmpeg with all arguments, keeps its exit status, writes the
        // end time as seconds with nanoseconds (%% escapes printf), and exits with that status so
        // the build sees the real result.
        std::fprintf(f, "#!/bin/sh\n'%s' \"$@\"\nrc=$?\ndate +%%s.%%N > '%s'\nexit $rc\n",
                     ffmpeg->c_str(), ended.c_str());
        std::fclose(f);
        // Without the execute bit, the PATH lookup would not use the wrapper.
        fs::permissions(bin / "ffmpeg", fs::perms(0755));
    }
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The smallest gap across repeats is kept.
    double after_encoder = 1e30;

    Timing ours, direct;
    for (int r = 0; r < repeats; ++r) {
        // Prepending bin makes the wrapper the first ffmpeg found by the build.
        setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
        measure(ours, [&] {
            bool ok = false;
            double saved = 0;
            // system_clock shares the epoch of date +%s, so saved and the script's timestamp can
            // be subtracted; if the callback does not run before compile_file returns, ok stays
            // false and the run throws.
            rec.compile_file([&](const recorder::BuildResult& res) {
                ok = res.ok;
                saved = std::chrono::duration<double>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
            });
            if (!ok) throw std::runtime_error("build failed");
            double end = 0;
            if (std::FILE* f = std::fopen(ended.c_str(), "r")) {
                if (std::fscanf(f, "%lf", &end) != 1) end = 0;
                std::fclose(f);
            }
            // A missing or unreadable timestamp leaves end at 0, and that repeat adds nothing to
            // after_encoder.
            if (end > 0) after_encoder = std::min(after_encoder, saved - end);
        });
        // PATH is restored so the intermediate pass starts from the original value.
        setenv("PATH", old_path.c_str(), 1);
        measure(direct, [&] {
            // The command uses 20 fps input, x264 at crf 28 slow, yuv420p, the even-size filter
            // from video_build, and 128k AAC, with -shortest ending at the shorter stream.
            auto out = platform::run_process({ffmpeg->string(),
                                              "-y",
                                              "-framerate",
                                              "20",
                                              "-i",
                                              (cache / "frame_%06d.png").string(),
                                              "-i",
                                              wav.string(),
                                              "-c:v",
                                              "libx264",
                                              "-crf",
                                              "28",
                                              "-preset",
                                              "slow",
                                              "-pix_fmt",
                                              "yuv420p",
                                              "-vf",
                                              recorder::video_build::EVEN_SIZE_FILTER,
                                              "-c:a",
                                              "aac",
                                              "-b:a",
                                              "128k",
                                              "-async",
                                              "1",
                                              "-shortest",
                                              "-movflags",
                                              "+faststart",
                                              (root / "direct.mp4").string()});
            // This exception is not caught, so a failed direct run ends the program.
            if (!out.succeeded()) throw std::runtime_error("direct ffmpeg failed");
        });
    }
    // The share of the intermediate files alone: the same build with no encoder to find.
    Timing intermediate;
    {
        const char* old_path = std::getenv("PATH");
        std::string saved = old_path ? old_path : "";
        setenv("PATH", "/nonexistent", 1);
        // A separate output name keeps this pass from overwriting built.mp4; compile_file is
        // called without a callback and its result is not checked.
        rec.output_path = (root / "silent.mp4").string();
        for (int r = 0; r < repeats; ++r) measure(intermediate, [&] { rec.compile_file(); });
        setenv("PATH", saved.c_str(), 1);
    }
    std::fprintf(stderr, "intermediate video and WAV alone: %.2f s (cpu %.2f s)\n",
                 intermediate.wall, intermediate.cpu);
    // If no timestamp was ever read, this prints the 1e30 starting value.
    std::fprintf(stderr, "from the encoder's end to the saved file: %.3f s\n", after_encoder);
    // A time ratio above 1 means the build took longer than encoding directly.
    std::printf(
        "build %dx%d %d frames: %.2f s (cpu %.2f s); direct ffmpeg %.2f s (cpu %.2f s); "
        "time ratio %.2f\n",
        WIDTH, HEIGHT, frame_count, ours.wall, ours.cpu, direct.wall, direct.cpu,
        ours.wall / direct.wall);
    return 0;
}
