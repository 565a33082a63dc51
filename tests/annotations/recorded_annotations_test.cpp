// A recording made around a drawing session: the panel pauses it, the pinned shapes are in its
// frames, and neither the panel nor the input window ever is.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "annotations/annotation_fixture.h"
#include "capture/recorder.h"
#include "support/wait_until.h"

namespace anntest {
namespace {

namespace fs = std::filesystem;
using annotator::Point;

// The main window's pause rules, applied to a real engine.
class RecorderApp : public RecordingApp {
  public:
    explicit RecorderApp(ScreenRecorder& r) : rec(r) {}
    void annotation_pause() override {
        RecordingApp::annotation_pause();
        if (rec.is_recording && !rec.is_paused) rec.toggle_pause();
    }
    void annotation_resume() override {
        RecordingApp::annotation_resume();
        if (rec.is_recording && rec.is_paused) rec.toggle_pause();
    }
    ScreenRecorder& rec;
};

const char* STRIPES[] = {"#e74c3c", "#3498db", "#2ecc71", "#ecf0f1", "#9b59b6", "#111111"};

const cv::Vec3b DESKTOP_BACKGROUND(0x40, 0x30, 0x20);  // #203040

// The busy desktop's colour at a point: 20-pixel stripes every 32 pixels on #203040.
cv::Vec3b desktop_at(int x) {
    const std::string c = x % 32 < 20 ? STRIPES[(x / 32) % 6] : "#203040";
    const unsigned long v = std::stoul(c.substr(1), nullptr, 16);
    return cv::Vec3b(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff);
}

class RecordedTest : public AnnotationTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::have_display());
        tk();
        main_window();
        rec.temp_dir = (tmp.path() / "cache").string();
        rec.mic_enabled = false;
        app = std::make_unique<RecorderApp>(rec);
        manager = std::make_unique<annotator::AnnotationManager>(*app);
        app->manager = manager.get();
        tk().call({"toplevel", ".busy"});
        tk().call({"wm", "overrideredirect", ".busy", "1"});
        tk().call({"wm", "geometry", ".busy", "1920x1080+0+0"});
        tk().call({"canvas", ".busy.c", "-highlightthickness", "0", "-background", "#203040"});
        tk().call({"pack", ".busy.c", "-fill", "both", "-expand", "1"});
        for (int i = 0; i < 60; ++i) {
            tk().call({".busy.c", "create", "rectangle", std::to_string(i * 32), "0",
                       std::to_string(i * 32 + 20), "1080", "-fill", STRIPES[i % 6], "-width",
                       "0"});
        }
        xdotool({"mousemove", "1900", "1060"});
        settle(200);
    }
    void TearDown() override {
        rec.is_recording = false;
        if (rec.video_thread.joinable()) rec.video_thread.join();
        AnnotationTest::TearDown();
        tk().call({"destroy", ".busy"});
        settle(50);
    }
    testsupport::TempDir tmp;
    testsupport::ScopedEnv log_home{"LOCALAPPDATA", tmp.path().c_str()};
    ScreenRecorder rec;
};

TEST_F(RecordedTest, PinnedShapesAreInTheFramesAndThePanelNever) {
    const CaptureArea area{0, 0, 1280, 720};
    ASSERT_TRUE(rec.start(area));
    ASSERT_TRUE(testsupport::wait_until([&] { return rec.frames_recorded >= 3; },
                                        std::chrono::milliseconds(10000)));
    manager->toggle();
    settle();
    EXPECT_TRUE(rec.is_paused) << "the panel pauses the recording";
    ASSERT_TRUE(manager->toolbar && manager->toolbar->win);
    const kit::Toplevel& panel = *manager->toolbar->win;
    const cv::Rect panel_box(panel.winfo_rootx(), panel.winfo_rooty(), panel.winfo_width(),
                             panel.winfo_height());
    const Point a{100, 300}, b{1100, 340};
    drag({a, {600, 320}, b});
    ASSERT_EQ(manager->shapes.size(), 1u);
    xdotool({"key", "Escape"});
    settle();
    ASSERT_EQ(manager->state, "pin");
    EXPECT_FALSE(rec.is_paused) << "pinning resumes the recording";
    const long long resumed_at = rec.frames_recorded;
    // The stand-in desktop repaints itself meanwhile, as the programs behind the panel would.
    ASSERT_TRUE(tk().run_until([&] { return rec.frames_recorded >= resumed_at + 10; },
                               std::chrono::milliseconds(20000)));
    rec.is_recording = false;
    rec.video_thread.join();

    std::vector<fs::path> frames;
    for (const auto& e : fs::directory_iterator(rec.temp_dir)) frames.push_back(e.path());
    std::sort(frames.begin(), frames.end());
    ASSERT_GE(frames.size(), 13u);
    int with_line = 0;
    for (const fs::path& f : frames) {
        SCOPED_TRACE(f.filename().string());
        const cv::Mat frame = cv::imread(f.string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(frame.empty());
        // The panel's place shows the desktop in every frame, and nothing darkens the screen.
        // Just after the panel goes, the X server has cleared the desktop's window to its
        // background and the desktop may not have drawn its stripes again yet: still the desktop.
        for (int y = panel_box.y + 2; y < panel_box.y + panel_box.height - 2; y += 7) {
            for (int x = panel_box.x + 2; x < std::min(panel_box.x + panel_box.width, 1280) - 2;
                 x += 5) {
                const cv::Vec3b seen = frame.at<cv::Vec3b>(y, x);
                ASSERT_TRUE(seen == desktop_at(x) || seen == DESKTOP_BACKGROUND)
                    << x << "," << y << ": " << seen;
            }
        }
        for (int x = 0; x < 1280; x += 13) {
            ASSERT_EQ(frame.at<cv::Vec3b>(600, x), desktop_at(x)) << x;
        }
        int lit = 0;
        for (int i = 1; i < 50; ++i) {
            const int x = a.x + (b.x - a.x) * i / 50, y = a.y + (b.y - a.y) * i / 50;
            const cv::Vec3b yellow(0x0f, 0xc4, 0xf1);
            bool hit = false;
            for (int dy = -1; dy <= 1; ++dy) hit = hit || frame.at<cv::Vec3b>(y + dy, x) == yellow;
            lit += hit;
        }
        if (lit == 49) ++with_line;
    }
    EXPECT_GE(with_line, 10) << "the frames after the session show the whole line";
}

}  // namespace
}  // namespace anntest
