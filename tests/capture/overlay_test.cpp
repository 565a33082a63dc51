// Frame overlays drawn onto frames in memory, with the real pointer and buttons of the test
// display.
#include <gtest/gtest.h>

#include <filesystem>

#include "capture/recorder.h"
#include "capture/recorder_internal.h"
#include "capture_test_util.h"

namespace {

using capturetest::bgr;
using capturetest::count_pixels;
using capturetest::move_pointer;
using capturetest::xdotool;

const cv::Vec3b kBackground = bgr(10, 200, 30);

class Overlay : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::have_display());
        move_pointer(1900, 1060);
    }
    void TearDown() override {
        for (const char* b : {"1", "2", "3"}) testsupport::run_command({"xdotool", "mouseup", b});
        testsupport::run_command({"xdotool", "keyup", "shift"});
    }
    // A frame of area `a` as the video thread would hand it over.
    cv::Mat draw(const CaptureArea& a) {
        cv::Mat frame(a.height, a.width, CV_8UC3, cv::Scalar(kBackground));
        cv::Mat out = rec._draw_cursor_and_clicks(frame, a);
        EXPECT_EQ(out.size(), frame.size());
        EXPECT_EQ(out.type(), CV_8UC3);
        return out;
    }
    static int changed(const cv::Mat& frame) {
        return frame.rows * frame.cols -
               count_pixels(frame, kBackground, cv::Rect(0, 0, frame.cols, frame.rows));
    }
    ScreenRecorder rec;
    const CaptureArea area{100, 100, 640, 480};
};

TEST_F(Overlay, ArrowTipSitsOnThePointer) {
    move_pointer(400, 300);  // (300, 200) in the frame
    cv::Mat f = draw(area);
    EXPECT_EQ(f.at<cv::Vec3b>(200 + 8, 300 + 4), bgr(255, 255, 255));  // body
    EXPECT_EQ(f.at<cv::Vec3b>(200 + 14, 300 + 5), bgr(0, 0, 0));       // outline below the body
    EXPECT_EQ(f.at<cv::Vec3b>(200 - 3, 300), kBackground);
    EXPECT_EQ(f.at<cv::Vec3b>(200 + 8, 300 - 3), kBackground);
    EXPECT_GT(changed(f), 60);
    EXPECT_LT(changed(f), 300);  // only the arrow, no badge without a click
}

TEST_F(Overlay, PointerOutsideTheAreaDrawsNothingAndSamplesNoButton) {
    move_pointer(99, 300);  // rel_x = -1
    xdotool({"mousedown", "1"});
    cv::Mat f = draw(area);
    EXPECT_EQ(changed(f), 0);
    EXPECT_FALSE(rec.last_click_type.has_value());
}

TEST_F(Overlay, PointerOnTheFarEdgeCountsAsInside) {
    move_pointer(100 + 640, 100 + 480);  // rel = (width, height)
    xdotool({"mousedown", "3"});
    draw(area);
    EXPECT_EQ(rec.last_click_type, "R");
}

TEST_F(Overlay, BadgeNamesTheHeldButtonInItsColours) {
    struct Case {
        std::vector<const char*> buttons;
        const char* type;
        cv::Vec3b fill;
    };
    const std::vector<Case> cases{{{"1"}, "L", bgr(0x2e, 0xcc, 0x71)},
                                  {{"3"}, "R", bgr(0x34, 0x98, 0xdb)},
                                  {{"2"}, "Wh", bgr(0xf1, 0xc4, 0x0f)},
                                  {{"1", "3"}, "L", bgr(0x2e, 0xcc, 0x71)},
                                  {{"3", "2"}, "R", bgr(0x34, 0x98, 0xdb)}};
    move_pointer(400, 300);
    for (const auto& c : cases) {
        for (const char* b : c.buttons) xdotool({"mousedown", b});
        cv::Mat f = draw(area);
        for (const char* b : c.buttons) xdotool({"mouseup", b});
        EXPECT_EQ(rec.last_click_type, c.type);
        // Lower right of the badge's inside, clear of its text and of the arrow.
        EXPECT_EQ(f.at<cv::Vec3b>(200 - 1, 300 + 27), c.fill) << c.type;
        EXPECT_EQ(f.at<cv::Vec3b>(200 - 18, 300 + 27), kBackground) << c.type;  // above it
    }
}

TEST_F(Overlay, BadgeFadesAfterTheButtonIsReleased) {
    move_pointer(400, 300);
    xdotool({"mousedown", "1"});
    const double before = recorder::wall_seconds();
    draw(area);
    const double after = recorder::wall_seconds();
    xdotool({"mouseup", "1"});
    // The badge lasts 0.35 s from the last frame that saw the button held. The deadline is checked
    // and then moved, so a loaded machine cannot make the frame after the release come too late.
    EXPECT_GE(rec.click_display_until, before + 0.35);
    EXPECT_LE(rec.click_display_until, after + 0.35);
    rec.click_display_until = recorder::wall_seconds() + 60;
    EXPECT_EQ(draw(area).at<cv::Vec3b>(199, 327), bgr(0x2e, 0xcc, 0x71));  // released, still due
    rec.click_display_until = recorder::wall_seconds() - 0.001;
    EXPECT_EQ(draw(area).at<cv::Vec3b>(199, 327), kBackground);
    EXPECT_EQ(rec.last_click_type, "L");  // the click state itself stays
}

TEST_F(Overlay, CaptionBoxSitsAtTheBottomCentre) {
    rec.on_key_event({"ctrl", "down"});
    rec.on_key_event({"c", "down"});
    cv::Mat f = draw(area);
    const int cx = area.width / 2;
    EXPECT_EQ(f.at<cv::Vec3b>(area.height - 40, cx), bgr(255, 255, 255));  // bottom outline
    EXPECT_EQ(f.at<cv::Vec3b>(area.height - 39, cx), kBackground);
    EXPECT_GT(capturetest::caption_pixels(f), 500);
    // Text and box are symmetric about the centre within a pixel or two.
    int left = cx, right = cx;
    const int row = area.height - 45;
    while (left > 0 && f.at<cv::Vec3b>(row, left - 1) != kBackground) --left;
    while (right < area.width - 1 && f.at<cv::Vec3b>(row, right + 1) != kBackground) ++right;
    EXPECT_NEAR(cx - left, right - cx, 2);
    EXPECT_GT(right - left, 80);
}

TEST_F(Overlay, CaptionOnlyWhileDueAndNeverEmpty) {
    rec.on_key_event({"a", "down"});
    EXPECT_GT(capturetest::caption_pixels(draw(area)), 0);
    rec._keycast_until = 1.0;  // long past
    EXPECT_EQ(capturetest::caption_pixels(draw(area)), 0);
    rec._keycast_label.clear();
    rec._keycast_until = 1e12;
    EXPECT_EQ(capturetest::caption_pixels(draw(area)), 0);
}

TEST_F(Overlay, CaptionWiderThanTheFrameIsCutAtBothEdges) {
    rec._keycast_label = std::string(80, 'W');
    rec._keycast_until = 1e12;
    const CaptureArea small{0, 0, 200, 150};
    cv::Mat f = draw(small);
    EXPECT_GT(count_pixels(f, bgr(20, 20, 20), cv::Rect(0, 0, 4, 150)), 0);
    EXPECT_GT(count_pixels(f, bgr(20, 20, 20), cv::Rect(196, 0, 4, 150)), 0);
}

TEST_F(Overlay, CaptionFontIsNeverTakenFromTheWorkingDirectory) {
    // The caption's box width with the system's font, then with a wide monospace font planted as
    // "arial.ttf" in the working directory: the planted file is never loaded.
    auto caption_width = [&](ScreenRecorder& r) {
        r._keycast_label = "Ctrl + Shift + M";
        r._keycast_until = 1e12;
        cv::Mat frame(area.height, area.width, CV_8UC3, cv::Scalar(kBackground));
        cv::Mat f = r._draw_cursor_and_clicks(frame, area);
        const int row = area.height - 45;
        int first = -1, last = -1;
        for (int x = 0; x < f.cols; ++x)
            if (f.at<cv::Vec3b>(row, x) == bgr(20, 20, 20)) {
                if (first < 0) first = x;
                last = x;
            }
        return last - first;
    };
    const int system_width = caption_width(rec);
    ASSERT_GT(system_width, 100);
    const std::string system_file = rec._caption_font_file();
    EXPECT_EQ(system_file.front(), '/');

    testsupport::TempDir tmp;
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                               tmp / "arial.ttf");
    testsupport::ScopedCwd in(tmp.path());
    ScreenRecorder planted;
    EXPECT_EQ(caption_width(planted), system_width);
    EXPECT_EQ(planted._caption_font_file(), system_file);
}

TEST_F(Overlay, PruningDropsKeysTheServerReportsReleased) {
    xdotool({"keydown", "shift"});
    for (const char* k : {"ctrl", "shift", "f5", "a"}) rec.on_key_event({k, "down"});
    // Their releases may still be on their way from the hook: the first frame keeps them all.
    draw(area);
    EXPECT_EQ(rec._pressed_keys_snapshot(), (std::vector<std::string>{"ctrl", "shift", "f5", "a"}));
    // Ctrl and A are not held on the display; F5 has no key code and stays until its release.
    draw(area);
    EXPECT_EQ(rec._pressed_keys_snapshot(), (std::vector<std::string>{"shift", "f5"}));
    EXPECT_EQ(rec._keycast_state().first, "Ctrl + Shift + F5 + A");  // made at key-down
    xdotool({"keyup", "shift"});
    draw(area);
    EXPECT_EQ(rec._pressed_keys_snapshot(), (std::vector<std::string>{"f5"}));
}

TEST_F(Overlay, QuickCombinationDeliveredLateKeepsItsModifier) {
    // Ctrl+C was pressed and let go before the hook handed it over: both keys are up on the
    // display while their presses arrive, a frame apart.
    draw(area);
    rec.on_key_event({"ctrl", "down"});
    draw(area);
    rec.on_key_event({"c", "down"});
    EXPECT_EQ(rec._keycast_state().first, "Ctrl + C");
    // Releases the hook never hands over are still found, one frame after the press was listed.
    draw(area);
    EXPECT_EQ(rec._pressed_keys_snapshot(), (std::vector<std::string>{"c"}));
    draw(area);
    EXPECT_TRUE(rec._pressed_keys_snapshot().empty());
    // A key pressed again after it was listed counts from the new press.
    rec.on_key_event({"ctrl", "down"});
    draw(area);
    rec.on_key_event({"ctrl", "up"});
    rec.on_key_event({"ctrl", "down"});
    draw(area);
    rec.on_key_event({"v", "down"});
    EXPECT_EQ(rec._keycast_state().first, "Ctrl + V");
}

}  // namespace
