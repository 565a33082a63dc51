// Drawing over a recording with the real program: Ctrl+Shift+A pauses it while the panel is open,
// Esc pins the line and lets it go on, the frames show the line, and closing takes it all away.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "e2e/program.h"
#include "support/close_request.h"

namespace {

using namespace e2e;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The newest frame file of the cache.
std::filesystem::path newest_frame(const std::filesystem::path& cache) {
    std::vector<std::filesystem::path> frames;
    for (const auto& e : std::filesystem::directory_iterator(cache)) {
        if (e.path().extension() == ".png") frames.push_back(e.path());
    }
    std::sort(frames.begin(), frames.end());
    return frames.empty() ? std::filesystem::path() : frames.back();
}

TEST(E2EAnnotations, HotkeyPausesTheRecordingWhileDrawingAndThePinnedLineIsFilmed) {
    ASSERT_TRUE(testsupport::have_display()) << "no test display";
    ASSERT_FALSE(find_window()) << "another castwick window is open";
    testsupport::TempDir dir;
    Program program(dir);
    std::optional<unsigned long> window;
    ASSERT_TRUE(eventually([&] { return (window = find_window()).has_value(); }))
        << program.output();
    ASSERT_TRUE(eventually([&] { return window_geometry(*window).viewable; }));
    const Geometry g = window_geometry(*window);
    std::this_thread::sleep_for(milliseconds(500));

    auto count = [&] { return frame_count(program.frame_cache()); };
    auto grows = [&] {
        const std::size_t before = count();
        return eventually([&] { return count() > before + 2; });
    };
    // The pause comes once the panel's windows are built, which takes a while in the sanitizer
    // build: wait for a whole second without a new frame. A recording that goes on never has one.
    auto stands_still = [&] {
        return eventually(
            [&] {
                const std::size_t before = count();
                std::this_thread::sleep_for(seconds(1));
                return count() == before;
            },
            seconds(30));
    };

    click_at(g.x + 33, g.y + 29);  // start
    ASSERT_TRUE(grows()) << program.output();
    press("ctrl+shift+a");
    EXPECT_TRUE(stands_still()) << "the drawing panel pauses the recording";
    ASSERT_EQ(run_command({"xdotool", "mousemove", "300", "600", "mousedown", "1", "mousemove",
                           "800", "620", "mousemove", "1300", "640", "mouseup", "1"})
                  .exit_code,
              0);
    std::this_thread::sleep_for(milliseconds(300));
    press("Escape");
    EXPECT_TRUE(grows()) << "pinning the line lets the recording go on";

    const cv::Mat frame = cv::imread(newest_frame(program.frame_cache()).string());
    ASSERT_FALSE(frame.empty());
    int lit = 0;
    for (int i = 1; i < 40; ++i) {
        const int x = 300 + 1000 * i / 40, y = 600 + 40 * i / 40;
        bool hit = false;
        for (int dy = -1; dy <= 1; ++dy) {
            hit = hit || frame.at<cv::Vec3b>(y + dy, x) == cv::Vec3b(0x0f, 0xc4, 0xf1);
        }
        lit += hit;
    }
    EXPECT_EQ(lit, 39) << "the pinned line is in the recording";

    testsupport::send_close_request(*window);
    EXPECT_EQ(program.wait_exit(), 0) << program.output();
    const std::string out = program.output();
    EXPECT_NE(out.find("Окно ввода создано: 1920x1080+0+0, alpha=0.01"), std::string::npos);
    EXPECT_EQ(out.find("ERROR: AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
}

}  // namespace
