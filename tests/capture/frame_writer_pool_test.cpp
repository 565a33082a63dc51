// Frame files written by the writer pool survive a crash of the process: a writer killed in the
// middle of a large PNG leaves no file under a frame name that does not decode. Slots filled from
// an earlier frame are whole files with its bytes.
#include "capture/frame_writer_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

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
        const bool first =
            testsupport::wait_until([&] { return fs::exists(dir / frame_name(0)); },
                                    std::chrono::seconds(120), std::chrono::milliseconds(2));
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

namespace {

cv::Mat noise_frame(unsigned seed) {
    cv::Mat m(90, 160, CV_8UC3);
    std::mt19937 rng(seed);
    for (auto it = m.begin<cv::Vec3b>(); it != m.end<cv::Vec3b>(); ++it)
        *it = cv::Vec3b(rng() & 0xff, rng() & 0xff, rng() & 0xff);
    return m;
}

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Slots filled from the frame before them are whole files with that frame's bytes, under the
// dense names the build and the editor list, whether the frame was still being written or long
// on disk when the fill came.
TEST(FrameWriterPool, FilledSlotsAreFilesWithTheFramesBytes) {
    struct Case {
        std::string what;
        bool settle_first;  // the frame is written and taken in before its slots are filled
    };
    for (const Case& c : {Case{"filled while the frame is queued or being written", false},
                          Case{"filled after the frame was written and taken in", true}}) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        recorder::FrameWriterPool pool(2, 4);
        EXPECT_FALSE(pool.fill(0, (dir / frame_name(0)).string())) << "no frame before slot 0";
        pool.submit(0, (dir / frame_name(0)).string(), noise_frame(1));
        pool.submit(1, (dir / frame_name(1)).string(), noise_frame(2));
        long long recorded = 0;
        if (c.settle_first) {
            for (int i = 0; i < 2; ++i) {
                const auto out = pool.next_outcome(true);
                ASSERT_TRUE(out);
                EXPECT_FALSE(out->error) << *out->error;
                recorded = out->index + out->count;
            }
        }
        EXPECT_FALSE(pool.fill(3, (dir / frame_name(3)).string())) << "slot 2 not handed over";
        for (long long i = 2; i < 5; ++i) ASSERT_TRUE(pool.fill(i, (dir / frame_name(i)).string()));
        while (auto out = pool.next_outcome(true)) {
            EXPECT_FALSE(out->error) << *out->error;
            EXPECT_EQ(out->index, recorded);
            recorded = out->index + out->count;
        }
        EXPECT_EQ(recorded, 5);

        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{frame_name(0), frame_name(1), frame_name(2),
                                                   frame_name(3), frame_name(4)}));
        const std::string second = testsupport::read_file(dir / frame_name(1));
        ASSERT_FALSE(second.empty());
        for (long long i = 2; i < 5; ++i) {
            EXPECT_EQ(testsupport::read_file(dir / frame_name(i)), second) << frame_name(i);
            EXPECT_EQ(inode_of(dir / frame_name(i)), inode_of(dir / frame_name(1)))
                << frame_name(i) << " is a hard link";
        }
        const cv::Mat back = cv::imread((dir / frame_name(4)).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(back.empty());
        EXPECT_EQ(cv::norm(back, noise_frame(2), cv::NORM_INF), 0.0);
        EXPECT_NE(testsupport::read_file(dir / frame_name(0)), second);
    }
}

// Where the file system refuses hard links, the slot gets a whole copy under its name and no
// partial file stays behind; a missing source leaves nothing under the name.
TEST(FrameWriterPool, FrameCopyWithoutLinks) {
    testsupport::TempDir dir;
    const fs::path from = dir / frame_name(0);
    ASSERT_TRUE(cv::imwrite(from.string(), noise_frame(3)));
    ASSERT_TRUE(recorder::write_frame_copy(from.string(), (dir / frame_name(1)).string(), false));
    EXPECT_EQ(testsupport::read_file(dir / frame_name(1)), testsupport::read_file(from));
    EXPECT_NE(inode_of(dir / frame_name(1)), inode_of(from));
    EXPECT_FALSE(recorder::write_frame_copy((dir / "gone.png").string(),
                                            (dir / frame_name(2)).string(), false));
    EXPECT_FALSE(recorder::write_frame_copy((dir / "gone.png").string(),
                                            (dir / frame_name(2)).string(), true));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{frame_name(0), frame_name(1)}));
}

// A slot that cannot be written ends its frame's outcome there: the slots before it stay, the
// ones after it are not tried, and giving up from it removes every later slot's file.
TEST(FrameWriterPool, FailedSlotKeepsTheOnesBeforeAndDiscardRemovesTheRest) {
    testsupport::TempDir dir;
    const std::string nowhere = (dir / "missing" / frame_name(2)).string();
    recorder::FrameWriterPool pool(2, 4);
    pool.submit(0, (dir / frame_name(0)).string(), noise_frame(4));
    ASSERT_TRUE(pool.fill(1, (dir / frame_name(1)).string()));
    ASSERT_TRUE(pool.fill(2, nowhere));
    // Refused when slot 2 has failed already: a fill never follows a failed slot.
    if (pool.fill(3, (dir / frame_name(3)).string())) {
        pool.submit(4, (dir / frame_name(4)).string(), noise_frame(5));
        EXPECT_TRUE(pool.fill(5, (dir / frame_name(5)).string()));
    }

    // Slots 0 to 2 come as one outcome or several, as the worker was quicker than the fills.
    long long recorded = 0;
    std::optional<std::string> error;
    while (auto out = pool.next_outcome(true)) {
        EXPECT_EQ(out->index, recorded);
        recorded = out->index + out->count;
        if ((error = out->error)) break;
    }
    EXPECT_EQ(recorded, 2);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Не удалось сохранить кадр: " + nowhere);
    pool.discard_from(recorded);
    EXPECT_FALSE(pool.next_outcome(true)) << "nothing is due after the given-up slots";

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{frame_name(0), frame_name(1)}));

    // The same slot is tried again with a new frame, as the video thread does.
    pool.submit(2, (dir / frame_name(2)).string(), noise_frame(6));
    const auto again = pool.next_outcome(true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->index, 2);
    EXPECT_EQ(again->count, 1);
    EXPECT_FALSE(again->error);
}
