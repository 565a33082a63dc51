#pragma once
// The busy screen of the benchmarks: a photograph-like picture on the root window and a few
// windows full of text over it, on the X server in $DISPLAY, for as long as the object lives.
#include <chrono>
#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

// Something with the detail of a photograph: soft shapes, gradients and fine grain.
inline cv::Mat make_photo(int w, int h) {
    std::mt19937 rng(42);
    cv::Mat small(h / 8, w / 8, CV_8UC3);
    cv::randu(small, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(small, small, cv::Size(0, 0), 3);
    cv::Mat photo;
    cv::resize(small, photo, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    std::uniform_int_distribution<int> px(0, w), py(0, h), pr(20, h / 6), pc(0, 255);
    for (int i = 0; i < 60; ++i)
        cv::circle(photo, {px(rng), py(rng)}, pr(rng), cv::Scalar(pc(rng), pc(rng), pc(rng)),
                   cv::FILLED, cv::LINE_AA);
    cv::GaussianBlur(photo, photo, cv::Size(0, 0), 2);
    cv::Mat grain(h, w, CV_8UC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(6));
    photo += grain;
    return photo;
}

class BusyScreen {
  public:
    // `work` holds the picture file.
    BusyScreen(int w, int h, const std::filesystem::path& work) {
        const std::string photo = (work / "photo.png").string();
        cv::imwrite(photo, make_photo(w, h));
        platform::run_process({"/usr/bin/display", "-window", "root", photo});
        const char* texts[] = {"/usr/include/X11/Xlib.h", "/usr/include/stdio.h",
                               "/usr/include/unistd.h"};
        for (int i = 0; i < 3; ++i) {
            const std::string geometry = std::to_string(w / 3) + "x" + std::to_string(h / 2) +
                                         "+" + std::to_string(40 + i * w / 4) + "+" +
                                         std::to_string(40 + i * h / 6);
            windows_.push_back(std::make_unique<platform::ChildProcess>(std::vector<std::string>{
                "/usr/bin/xmessage", "-geometry", geometry, "-file", texts[i]}));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }

  private:
    std::vector<std::unique_ptr<platform::ChildProcess>> windows_;
};
