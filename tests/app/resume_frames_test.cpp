// A real recording of the whole screen, paused and resumed again and again by each road (the
// pause button, the pause hotkey, the tray menu, the stop question's Cancel, the drawing panel's
// close), with and without a window manager, a tray host on the screen: no frame may show the
// main window or one of its tooltips.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <sstream>

#include "app/app_fixture.h"
#include "app/castwick.h"
#include "support/desktop_hosts.h"

// Xlib after gtest.
#include <X11/Xlib.h>

using apptest::AppTest;
using apptest::Rgb;

namespace {

enum class Road { button, hotkey, tray, cancel, panel, panel_after_cancel };

struct Case {
    Road road;
    bool window_manager;
};

std::string road_name(Road road) {
    switch (road) {
        case Road::button:
            return "PauseButton";
        case Road::hotkey:
            return "PauseHotkey";
        case Road::tray:
            return "TrayMenu";
        case Road::cancel:
            return "StopCancel";
        case Road::panel:
            return "PanelCloseAfterAPause";
        case Road::panel_after_cancel:
            return "PanelCloseAfterAStopCancel";
    }
    return "?";
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << road_name(c.road) << (c.window_manager ? " under openbox" : " without a window manager");
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return road_name(info.param.road) + (info.param.window_manager ? "WithOpenbox" : "WithoutWm");
}

// Resumes per road: enough that a race between the capture and the window's going shows.
constexpr int kResumes = 5;

void xdo(std::vector<std::string> words) {
    words.insert(words.begin(), "xdotool");
    ASSERT_EQ(testsupport::run_command(words).exit_code, 0);
}

// Whether the server shows the window `id` (or the frame around it).
bool viewable_on_screen(unsigned long id) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attrs{};
    bool shown = XGetWindowAttributes(d, id, &attrs) && attrs.map_state == IsViewable;
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return shown;
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

class ResumeFrames : public AppTest, public ::testing::WithParamInterface<Case> {
  protected:
    ResumeFrames() {
        if (GetParam().window_manager) wm_.emplace();
        tray_host_.emplace();
    }
    void SetUp() override {
        if (wm_) {
            ASSERT_TRUE(wm_->ready());
        }
        ASSERT_TRUE(tray_host_->ready());
        AppTest::SetUp();
        if (HasFatalFailure()) return;
        castwick::HAS_TRAY = castwick::_probe_tray(tk());
        ASSERT_TRUE(castwick::HAS_TRAY);
        ASSERT_TRUE(app->keyboard_hook) << "the hotkeys need the RECORD extension";
        apptest::use_private_cache(*app->recorder, dir_.path());
        // The stop question, answered Cancel once the user could see it.
        app->message_box = [this](const kit::Args&) {
            tk().run_until([this] { return viewable_on_screen(main_id_); });
            return std::string("cancel");
        };
        if (wm_) {
            ASSERT_TRUE(testsupport::WindowManager::round_trip());
        }
        settle();
        main_id_ = std::stoul(tk().call({"winfo", "id", "."}), nullptr, 0);
        window_ = {app->winfo_rootx(), app->winfo_rooty(), app->winfo_width(), app->winfo_height()};
        window_colour_ = most_common_colour(window_);
    }
    void TearDown() override {
        if (app && app->keyboard_hook) app->keyboard_hook->unhook_all();
        castwick::HAS_TRAY = false;
        AppTest::TearDown();
    }

    // The colour most of the window's area shows on the screen now: its ground.
    Rgb most_common_colour(const Box& b) {
        platform::CaptureContext screen;
        platform::BgraView view = screen.grab({b.x, b.y, b.width, b.height});
        std::map<int, int> counts;
        for (int y = 0; y < b.height; y += 3)
            for (int x = 0; x < b.width; x += 3) {
                const unsigned char* p = view.data + y * view.stride + x * 4;
                ++counts[p[2] << 16 | p[1] << 8 | p[0]];
            }
        auto top = std::max_element(counts.begin(), counts.end(),
                                    [](auto& a, auto& b) { return a.second < b.second; });
        return {top->first >> 16 & 0xff, top->first >> 8 & 0xff, top->first & 0xff};
    }

    bool window_shown() { return viewable_on_screen(main_id_); }
    std::size_t frames() {
        try {
            return app->recorder->frame_cache().list().size();
        } catch (const std::exception&) {
            return 0;
        }
    }
    // The capture runs again: frames come after this resume.
    void runs_on() {
        const std::size_t before = frames();
        ASSERT_TRUE(
            tk().run_until([&] { return !app->recorder->is_paused && frames() > before + 3; },
                           std::chrono::seconds(20)))
            << "no frames after a resume by " << road_name(GetParam().road);
    }
    void paused_with_window() {
        ASSERT_TRUE(tk().run_until([&] { return app->recorder->is_paused && window_shown(); },
                                   std::chrono::seconds(10)));
        settle();
    }
    void press(const std::string& keys) { xdo({"key", keys}); }
    void click_pause_button() {
        // The pointer stays on the button, as a user's does.
        xdo({"mousemove", std::to_string(app->btn_pause->winfo_rootx() + 10),
             std::to_string(app->btn_pause->winfo_rooty() + 10), "click", "1"});
    }
    // The tray menu's pause item: the menu posted as the icon's right click posts it (the click
    // itself is the tray icon tests'), then a click on the item.
    void tray_pause_item() {
        ASSERT_TRUE(app->tray->icon && app->tray->menu);
        const std::string menu = *app->tray->menu;
        const int x = app->winfo_screenwidth() - 200, y = app->winfo_screenheight() - 150;
        tk().call({"tk_popup", menu, std::to_string(x), std::to_string(y)});
        ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "ismapped", menu}) == "1"; }));
        settle();
        int item_y = std::stoi(tk().call({"winfo", "rooty", menu})) +
                     std::stoi(tk().call({menu, "yposition", "1"})) + 5;
        xdo({"mousemove", std::to_string(std::stoi(tk().call({"winfo", "rootx", menu})) + 20),
             std::to_string(item_y), "click", "1"});
    }
    void open_panel() {
        press("ctrl+shift+a");
        ASSERT_TRUE(tk().run_until([&] {
            return app->annotation->state == "edit" && app->annotation->toolbar &&
                   app->annotation->toolbar->win && app->annotation->toolbar->win->winfo_ismapped();
        }));
        settle();
    }

    // One pause and one resume by the road under test.
    void pause_and_resume() {
        switch (GetParam().road) {
            case Road::button:
                // The window is hidden while the capture runs: shown by the pause hotkey.
                press("ctrl+space");
                paused_with_window();
                click_pause_button();
                break;
            case Road::hotkey:
                press("ctrl+space");
                paused_with_window();
                press("ctrl+space");
                break;
            case Road::tray:
                tray_pause_item();
                paused_with_window();
                ASSERT_TRUE(tk().run_until([&] { return app->tray->icon.has_value(); }));
                tray_pause_item();
                break;
            case Road::cancel:
                // Paused by the stop, the window shown under the question, resumed by Cancel.
                press("ctrl+shift+space");
                break;
            case Road::panel:
                press("ctrl+space");
                paused_with_window();
                open_panel();
                press("Escape");
                break;
            case Road::panel_after_cancel:
                open_panel();
                press("ctrl+shift+space");
                ASSERT_TRUE(tk().run_until([&] { return app->modal_depth() == 0; }));
                // The panel back after the question, and the keyboard on it.
                ASSERT_TRUE(tk().run_until([&] {
                    return app->annotation->toolbar && app->annotation->toolbar->win &&
                           app->annotation->toolbar->win->winfo_ismapped();
                }));
                settle();
                press("Escape");
                break;
        }
        runs_on();
    }

    // The frames whose main-window area shows the window's ground or a tooltip's.
    std::vector<std::string> frames_showing_the_window() {
        const Rgb tip = apptest::parse_hex("#2c3e50");
        std::vector<std::string> found;
        FrameCache& cache = app->recorder->frame_cache();
        for (const std::string& name : cache.list()) {
            cv::Mat img = cv::imread(cache.path_of(name), cv::IMREAD_COLOR);
            if (img.empty()) continue;
            int ground = 0, tooltip = 0, samples = 0;
            // The tooltips stand below the controls, partly below the window.
            const int bottom = std::min(img.rows, window_.y + window_.height + 40);
            for (int y = std::max(0, window_.y); y < bottom; y += 4)
                for (int x = std::max(0, window_.x);
                     x < std::min(img.cols, window_.x + window_.width); x += 4) {
                    const cv::Vec3b p = img.at<cv::Vec3b>(y, x);
                    const Rgb c{p[2], p[1], p[0]};
                    ++samples;
                    ground += c == window_colour_;
                    tooltip += c == tip;
                }
            if (ground * 4 > samples || tooltip > 20)
                found.push_back(name + (tooltip > 20 ? " (tooltip)" : " (window)"));
        }
        return found;
    }

    testsupport::TempDir dir_;
    std::optional<testsupport::WindowManager> wm_;
    std::optional<testsupport::TrayHost> tray_host_;
    unsigned long main_id_ = 0;
    Box window_;
    Rgb window_colour_;
};

}  // namespace

TEST_P(ResumeFrames, NoFrameShowsTheMainWindowOrATooltip) {
    // The ground of the window is not the screen's own.
    ASSERT_NE(window_colour_, apptest::screen_pixel(0, 0));
    app->start_recording();
    ASSERT_TRUE(app->recorder->is_recording);
    runs_on();
    for (int i = 0; i < kResumes && !HasFatalFailure(); ++i) pause_and_resume();
    ASSERT_FALSE(HasFatalFailure());
    app->toggle_pause();
    ASSERT_TRUE(app->recorder->is_paused);
    std::vector<std::string> shown = frames_showing_the_window();
    std::ostringstream list;
    for (const std::string& s : shown) list << " " << s;
    EXPECT_TRUE(shown.empty()) << shown.size() << " of " << frames() << " frames:" << list.str();
    app->_discard_recording();
    settle();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ResumeFrames,
    ::testing::Values(Case{Road::button, false}, Case{Road::hotkey, false}, Case{Road::tray, false},
                      Case{Road::cancel, false}, Case{Road::panel, false},
                      Case{Road::panel_after_cancel, false}, Case{Road::button, true},
                      Case{Road::hotkey, true}, Case{Road::tray, true}, Case{Road::cancel, true},
                      Case{Road::panel, true}, Case{Road::panel_after_cancel, true}),
    case_name);
