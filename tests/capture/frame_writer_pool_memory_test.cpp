// The frame writers write the bytes cv::imencode(".png") makes for the frame, and a writer keeps
// its memory from one frame to the next instead of asking for a frame's worth anew each time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "capture/alloc_counter.h"
#include "capture/frame_writer_pool.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

cv::Mat noise(int rows, int cols, int type, unsigned seed) {
    cv::Mat m(rows, cols, type);
    cv::theRNG().state = seed;
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(type == CV_16UC3 ? 65535 : 256));
    return m;
}

// Soft shapes with text over them, as a desktop with a photo and a few windows looks.
cv::Mat desktop(int rows, int cols) {
    cv::Mat small = noise(rows / 8, cols / 8, CV_8UC3, 3), m;
    cv::resize(small, m, cv::Size(cols, rows), 0, 0, cv::INTER_CUBIC);
    cv::rectangle(m, cv::Rect(cols / 10, rows / 10, cols / 3, rows / 2), cv::Scalar::all(255),
                  cv::FILLED);
    for (int y = rows / 10 + 20; y < rows / 10 + rows / 2; y += 18)
        cv::putText(m, "int main(int argc, char** argv) { return 0; }", {cols / 10 + 4, y},
                    cv::FONT_HERSHEY_PLAIN, 1.0, cv::Scalar::all(0));
    return m;
}

// Writes each frame through a pool and waits until it is on disk.
void write_frames(recorder::FrameWriterPool& pool, const std::vector<fs::path>& paths,
                  const std::vector<cv::Mat>& frames) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        pool.submit(static_cast<long long>(i), paths[i].string(), frames[i]);
        const auto out = pool.next_outcome(true);
        ASSERT_TRUE(out);
        ASSERT_FALSE(out->error) << *out->error;
    }
}

}  // namespace

TEST(FrameWriterPool, FramesHaveTheBytesOfImencode) {
    const cv::Mat wide = desktop(300, 500);
    struct Case {
        std::string what;
        cv::Mat frame;
    };
    const std::vector<Case> cases = {
        {"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(10, 20, 30))},
        {"odd size, noise", noise(3, 7, CV_8UC3, 1)},
        {"one colour", cv::Mat(479, 641, CV_8UC3, cv::Scalar(200, 100, 50))},
        {"noise", noise(90, 160, CV_8UC3, 2)},
        {"desktop 1080p", desktop(1080, 1920)},
        {"desktop, a part of a wider frame", wide(cv::Rect(13, 7, 301, 203))},
        {"grey", noise(64, 100, CV_8UC1, 4)},
        {"with alpha", noise(64, 100, CV_8UC4, 5)},
        {"16 bits a channel", noise(20, 30, CV_16UC3, 6)},
    };
    testsupport::TempDir dir;
    // One writer: every frame after the first goes through memory an earlier one used.
    recorder::FrameWriterPool pool(1, 2);
    std::vector<fs::path> paths;
    std::vector<cv::Mat> frames;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        paths.push_back(dir / ("frame_" + std::to_string(i) + ".png"));
        frames.push_back(cases[i].frame);
    }
    write_frames(pool, paths, frames);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::vector<std::uint8_t> expected;
        ASSERT_TRUE(cv::imencode(".png", cases[i].frame, expected));
        const std::vector<std::uint8_t> written = file_bytes(paths[i]);
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected) << "the bytes differ";
    }
}

// Large allocations only while the first frames are written: a writer that asks for an output
// buffer for every frame pays its pages afresh every time.
TEST(FrameWriterPool, WritersKeepTheirMemoryFromFrameToFrame) {
    constexpr std::size_t kLarge = 64 * 1024;
    constexpr int kFirstFrames = 4;
    constexpr int kFrames = 16;
    testsupport::TempDir dir;
    std::vector<cv::Mat> frames;
    std::vector<fs::path> paths;
    for (int i = 0; i < kFrames; ++i) {
        cv::Mat frame = desktop(1080, 1920);
        cv::circle(frame, {100 + 50 * i, 500}, 40, cv::Scalar(0, 0, 255), cv::FILLED);
        frames.push_back(frame);
        paths.push_back(dir / ("frame_" + std::to_string(i) + ".png"));
    }
    // One writer, so that the first frames were all its own.
    recorder::FrameWriterPool pool(1, 2);
    write_frames(pool, {paths.begin(), paths.begin() + kFirstFrames},
                 {frames.begin(), frames.begin() + kFirstFrames});
    capturetest::CountLargeAllocations large(kLarge);
    for (int i = kFirstFrames; i < kFrames; ++i) {
        pool.submit(i, paths[static_cast<std::size_t>(i)].string(),
                    frames[static_cast<std::size_t>(i)]);
        const auto out = pool.next_outcome(true);
        ASSERT_TRUE(out);
        ASSERT_FALSE(out->error) << *out->error;
    }
    EXPECT_EQ(large.allocations(), 0u) << "allocations of 64 KiB or more while "
                                       << kFrames - kFirstFrames << " more frames were written";
    for (const auto& p : paths) EXPECT_TRUE(fs::exists(p)) << p;
}
