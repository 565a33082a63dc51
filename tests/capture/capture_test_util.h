#pragma once
// Shared pieces of the capture tests: pointer and key control through xdotool, frame pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <opencv2/core.hpp>
#include <string>

#include "support/test_support.h"
#include "support/wait_until.h"

namespace capturetest {

inline void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testsupport::run_command(argv);
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

// Without --sync: xdotool would wait forever for a move to where the pointer already is.
inline void move_pointer(int x, int y) {
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
}

// Waits up to `seconds` for `condition`; true when it came. The default is wide: the other slots'
// tests run beside this one.
inline bool wait_for(const std::function<bool()>& condition, double seconds = 20.0) {
    return testsupport::wait_until(
        condition, std::chrono::milliseconds(static_cast<long long>(seconds * 1000)),
        std::chrono::milliseconds(10));
}

inline cv::Vec3b bgr(int r, int g, int b) {
    return cv::Vec3b(static_cast<uchar>(b), static_cast<uchar>(g), static_cast<uchar>(r));
}

inline int count_pixels(const cv::Mat& frame, cv::Vec3b colour, cv::Rect roi) {
    roi &= cv::Rect(0, 0, frame.cols, frame.rows);
    int n = 0;
    for (int y = roi.y; y < roi.y + roi.height; ++y)
        for (int x = roi.x; x < roi.x + roi.width; ++x) n += frame.at<cv::Vec3b>(y, x) == colour;
    return n;
}

// Pixels of the caption box's fill in the bottom band of a frame.
inline int caption_pixels(const cv::Mat& frame) {
    return count_pixels(frame, bgr(20, 20, 20), cv::Rect(0, frame.rows - 120, frame.cols, 120));
}

}  // namespace capturetest
