// Frame files written by the writer pool survive a crash of the process: a writer killed in the
// middle of a large PNG leaves no file under a frame name that does not decode.
#include "capture/frame_writer_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

std::string frame_name(long long i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "frame_%06lld.png", i);
    return buf;
}

// Runs in a forked child until it is killed: one writer, frames of 4K noise, each of which takes
// a good part of a second to encode, so a kill nearly always lands in the middle of one.
[[noreturn]] void write_frames_forever(const fs::path& dir) {
    cv::Mat noise(2160, 3840, CV_8UC3);
    std::mt19937 rng(7);
    for (auto it = noise.begin<cv::Vec3b>(); it != noise.end<cv::Vec3b>(); ++it)
        *it = cv::Vec3b(rng() & 0xff, rng() & 0xff, rng() & 0xff);
    recorder::FrameWriterPool pool(1, 2);
    for (long long i = 0;; ++i) pool.submit(i, (dir / frame_name(i)).string(), noise.clone());
}

}  // namespace

TEST(FrameWriterPool, WriterKilledMidFrameLeavesNoBrokenFrameFile) {
    for (int delay_ms : {0, 90, 230, 410}) {
        SCOPED_TRACE("killed " + std::to_string(delay_ms) + " ms after the first frame");
        testsupport::TempDir dir;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) write_frames_forever(dir.path());
        const bool first = testsupport::wait_until(
            [&] { return fs::exists(dir / frame_name(0)); }, std::chrono::seconds(120),
            std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(first);

        int frames = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0) continue;
            ++frames;
            const cv::Mat img = cv::imread(e.path().string(), cv::IMREAD_COLOR);
            EXPECT_FALSE(img.empty()) << name << " does not decode";
            EXPECT_EQ(img.cols, 3840) << name;
        }
        EXPECT_GE(frames, 1);
    }
}
