// What the main window's boxes, dialogs, lists and progress window do to the tooltips, the
// hover looks and the annotations, on the real display; and the window's stacking.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "annotations/annotation_toolbar.h"
#include "app/app_fixture.h"
#include "app/castwick.h"
#include "app/dialog_helpers.h"
#include "app/screenshot.h"
#include "editor/editor.h"
#include "support/desktop_hosts.h"

using apptest::AppTest;
using apptest::parse_hex;
using apptest::screen_pixel;

namespace {

void xdo(std::vector<std::string> words) {
    words.insert(words.begin(), "xdotool");
    ASSERT_EQ(testsupport::run_command(words).exit_code, 0);
}

void pointer_to(int x, int y) { xdo({"mousemove", std::to_string(x), std::to_string(y)}); }

void pointer_on(const kit::Widget& w) {
    pointer_to(w.winfo_rootx() + w.winfo_width() / 2, w.winfo_rooty() + w.winfo_height() / 2);
}

// Runs `inside` from the loop of the next message box once it is on the screen, then presses
// `answer` in it. The box waits in a loop of its own: the watch is a timer of that loop.
struct BoxWatch {
    bool seen = false;
    std::string message;
};
void when_box_opens(kit::Tk& tk, std::weak_ptr<BoxWatch> watch, std::string answer,
                    std::function<void()> inside) {
    tk.after(20, [&tk, watch, answer, inside] {
        auto seen = watch.lock();
        if (!seen || seen->seen) return;
        const std::string box = ".__tk__messagebox";
        if (tk.call({"winfo", "exists", box}) != "1" ||
            tk.call({"winfo", "ismapped", box}) != "1") {
            when_box_opens(tk, watch, answer, inside);
            return;
        }
        seen->seen = true;
        seen->message = tk.call({box + ".msg", "cget", "-text"});
        tk.update();
        if (inside) inside();
        tk.call({box + "." + answer, "invoke"});
    });
}

class ModalBoxes : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        app->recorder->temp_dir = (cache_ / "temp_recording").string();
    }
    void TearDown() override {
        if (app) {
            app->recorder->is_recording = false;
            if (app->annotation) app->annotation->hide_all();
            if (app->tray) app->tray->hide();
        }
        castwick::HAS_TRAY = false;
        pointer_to(0, 0);
        AppTest::TearDown();
    }
    // Tk paths of the tooltip windows open now.
    std::vector<std::string> open_tips() {
        std::vector<std::string> found;
        std::function<void(const std::string&)> walk = [&](const std::string& w) {
            for (const std::string& c : tk().call_list({"winfo", "children", w})) {
                if (c.size() > 8 && c.compare(c.size() - 8, 8, ".tooltip") == 0) found.push_back(c);
                walk(c);
            }
        };
        walk(".");
        return found;
    }
    bool tip_open(const kit::Widget& w) {
        return tk().call({"winfo", "exists", w.path() + ".tooltip"}) == "1";
    }
    testsupport::TempDir cache_;
};

}  // namespace

TEST_F(ModalBoxes, NoFramesBoxOpensWithNoTooltipOverItAndNoneAfter) {
    kit::Button& edit = *app->btn_edit;
    pointer_on(edit);
    ASSERT_TRUE(tk().run_until([&] { return tip_open(edit); }));

    auto watch = std::make_shared<BoxWatch>();
    std::vector<std::string> tips_over_box;
    when_box_opens(tk(), watch, "ok", [&] {
        tips_over_box = open_tips();
        apptest::screenshot("no_frames_box");
    });
    xdo({"click", "1"});  // the pointer is on the button
    ASSERT_TRUE(tk().run_until([&] { return watch->seen; }));
    settle();
    EXPECT_EQ(watch->message, "Нет кадров! Сначала запишите видео.");
    EXPECT_TRUE(tips_over_box.empty()) << tips_over_box.front();
    // The pointer never left the button: the tooltip of the control just used stays away.
    tk().run_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(open_tips().empty());
    // Leaving and coming back shows it again.
    pointer_to(0, 0);
    tk().run_for(std::chrono::milliseconds(100));
    pointer_on(edit);
    EXPECT_TRUE(tk().run_until([&] { return tip_open(edit); }));
}

TEST_F(ModalBoxes, NoTooltipIsLeftAfterANoInTheStopQuestion) {
    // A recording runs behind the tray icon; the pointer rests where the start button comes back.
    kit::Button& start = *app->btn_start;
    const int x = start.winfo_rootx() + start.winfo_width() / 2,
              y = start.winfo_rooty() + start.winfo_height() / 2;
    app->recorder->is_recording = true;
    app->withdraw();
    settle();
    pointer_to(x, y);
    tk().run_for(std::chrono::milliseconds(100));
    // The stop hotkey's Space is still down as the window comes back.
    xdo({"keydown", "space"});
    auto watch = std::make_shared<BoxWatch>();
    std::vector<std::string> tips_over_question;
    when_box_opens(tk(), watch, "no", [&] {
        tk().run_for(std::chrono::milliseconds(300));
        tips_over_question = open_tips();
        xdo({"keyup", "space"});
        // The user goes to the question's No.
        const std::string no = ".__tk__messagebox.no";
        pointer_to(std::stoi(tk().call({"winfo", "rootx", no})) + 10,
                   std::stoi(tk().call({"winfo", "rooty", no})) + 5);
        tk().run_for(std::chrono::milliseconds(100));
    });
    app->stop_recording();
    xdo({"keyup", "space"});
    ASSERT_TRUE(watch->seen);
    EXPECT_TRUE(tips_over_question.empty()) << tips_over_question.front();
    settle();
    tk().run_for(std::chrono::milliseconds(300));
    apptest::screenshot("after_no_in_the_stop_question");
    const std::vector<std::string> tips = open_tips();
    EXPECT_TRUE(tips.empty()) << tips.front();
}

TEST_F(ModalBoxes, TooltipGoesWhenTheLanguageListOpens) {
    kit::ComboBox& box = *app->combo_lang;
    // On its arrow, which opens the list.
    pointer_to(box.winfo_rootx() + box.winfo_width() - 8,
               box.winfo_rooty() + box.winfo_height() / 2);
    ASSERT_TRUE(tk().run_until([&] { return tip_open(box); }));
    xdo({"click", "1"});
    ASSERT_TRUE(tk().run_until([&] { return box.dropdown_open(); }));
    settle();
    EXPECT_TRUE(open_tips().empty());
    box.close_dropdown();
}

TEST_F(ModalBoxes, NoTooltipWhileTheProgressWindowIsUp) {
    kit::Button& start = *app->btn_start;
    pointer_on(start);
    ASSERT_TRUE(tk().run_until([&] { return tip_open(start); }));
    app->_start_compiling_ui();
    settle();
    EXPECT_TRUE(open_tips().empty());
    // Hovering the main window's controls under the progress window's grab shows none.
    pointer_to(0, 0);
    tk().run_for(std::chrono::milliseconds(100));
    pointer_on(*app->btn_help);
    tk().run_for(std::chrono::milliseconds(300));
    pointer_on(start);
    tk().run_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(open_tips().empty());
    app->_stop_compiling_ui();
    settle();
}

TEST_F(ModalBoxes, MonitorBoxArrowLosesItsHoverLookAfterAChoice) {
    kit::ComboBox& box = *app->combo_area;
    ASSERT_GE(app->monitor_options.size(), 2u);
    // The arrow button sits at the right end of the box.
    int ax = box.winfo_rootx() + box.winfo_width() - 8;
    int ay = box.winfo_rooty() + box.winfo_height() / 2;
    apptest::Rgb idle = screen_pixel(ax, ay);
    pointer_to(ax, ay);
    ASSERT_TRUE(tk().run_until([&] { return screen_pixel(ax, ay) != idle; }));
    xdo({"click", "1"});
    ASSERT_TRUE(tk().run_until([&] { return box.dropdown_open(); }));
    settle();
    // The first monitor, not the area entry (that would open the selector).
    std::string list = box.dropdown_path();
    int row_y = std::stoi(tk().call({"winfo", "rooty", list})) + 12;
    int row_x = std::stoi(tk().call({"winfo", "rootx", list})) + 20;
    pointer_to(row_x, row_y);
    tk().run_for(std::chrono::milliseconds(100));
    xdo({"click", "1"});
    ASSERT_TRUE(tk().run_until([&] { return !box.dropdown_open(); }));
    settle();
    EXPECT_TRUE(tk().run_until([&] { return screen_pixel(ax, ay) == idle; }))
        << screen_pixel(ax, ay) << " vs " << idle;
}

TEST_F(ModalBoxes, ToggleAnnotationWaitsWhileABoxIsOpen) {
    // The message box of the editor button.
    auto watch = std::make_shared<BoxWatch>();
    std::string state_in_box;
    when_box_opens(tk(), watch, "ok", [&] {
        app->toggle_annotation();
        settle();
        state_in_box = app->annotation->state;
    });
    app->open_editor();
    ASSERT_TRUE(watch->seen);
    EXPECT_EQ(state_in_box, "off");
    EXPECT_EQ(app->annotation->state, "off");

    // The save dialog.
    std::string state_in_dialog;
    app->save_file_dialog = [&](const kit::Args&) {
        app->toggle_annotation();
        state_in_dialog = app->annotation->state;
        return std::string();
    };
    app->choose_path();
    EXPECT_EQ(state_in_dialog, "off");

    // The stop question of a running recording.
    app->recorder->is_recording = true;
    auto question = std::make_shared<BoxWatch>();
    std::string state_in_question;
    when_box_opens(tk(), question, "cancel", [&] {
        app->toggle_annotation();
        settle();
        state_in_question = app->annotation->state;
    });
    app->stop_recording();
    ASSERT_TRUE(question->seen);
    EXPECT_EQ(question->message, lang::tr("save_ask"));
    EXPECT_EQ(state_in_question, "off");
    app->recorder->is_recording = false;

    // With nothing open, the hotkey works.
    app->toggle_annotation();
    EXPECT_EQ(app->annotation->state, "edit");
}

TEST_F(ModalBoxes, EveryBoxSuspendsOpenAnnotationsAlsoAfterAPauseWithNone) {
    // A pause while the annotations were off suspended nothing; drawing opened afterwards.
    app->recorder->is_recording = true;
    app->toggle_pause();
    ASSERT_TRUE(app->recorder->is_paused);
    app->toggle_annotation();
    ASSERT_EQ(app->annotation->state, "edit");

    struct Case {
        const char* what;
        std::string answer;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"no frames", "ok", [&] { app->open_editor(); }},
        {"clear cache while recording", "ok", [&] { app->_clear_cache(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto watch = std::make_shared<BoxWatch>();
        bool suspended = false;
        when_box_opens(tk(), watch, c.answer, [&] { suspended = app->annotation->_suspended; });
        c.open();
        ASSERT_TRUE(watch->seen);
        EXPECT_TRUE(suspended);
        // Back after the box.
        EXPECT_FALSE(app->annotation->_suspended);
        EXPECT_EQ(app->annotation->state, "edit");
    }
    // The save dialog too.
    bool suspended_in_dialog = false;
    app->save_file_dialog = [&](const kit::Args&) {
        suspended_in_dialog = app->annotation->_suspended;
        return std::string();
    };
    app->choose_path();
    EXPECT_TRUE(suspended_in_dialog);
    EXPECT_FALSE(app->annotation->_suspended);
    app->annotation->hide_all();
    app->recorder->is_recording = false;
}

TEST_F(ModalBoxes, MainWindowStaysTopmostAfterARaise) {
    ASSERT_EQ(tk().call({"wm", "attributes", ".", "-topmost"}), "1");
    app->_tray_show_window();
    settle();
    EXPECT_EQ(tk().call({"wm", "attributes", ".", "-topmost"}), "1");
    app->recorder->is_recording = true;
    app->toggle_pause();
    app->toggle_pause();
    app->toggle_pause();
    settle();
    EXPECT_EQ(tk().call({"wm", "attributes", ".", "-topmost"}), "1");
    app->recorder->is_recording = false;
}

namespace {

// The main window's Tk state: "normal" while it is shown.
std::string window_state(kit::Tk& tk) { return tk.call({"wm", "state", "."}); }

// Counts the stop questions that open while it lives, each answered with Cancel at once.
struct StopQuestions {
    int seen = 0;
};
void answer_stop_questions(kit::Tk& tk, std::weak_ptr<StopQuestions> watch) {
    tk.after(20, [&tk, watch] {
        auto questions = watch.lock();
        if (!questions) return;
        const std::string box = ".__tk__messagebox";
        if (tk.call({"winfo", "exists", box}) == "1" &&
            tk.call({"winfo", "ismapped", box}) == "1" &&
            tk.call({box + ".msg", "cget", "-text"}) == lang::tr("save_ask")) {
            ++questions->seen;
            tk.call({box + ".cancel", "invoke"});
        }
        answer_stop_questions(tk, watch);
    });
}

class ModalHotkeys : public ModalBoxes {
  protected:
    void SetUp() override {
        ModalBoxes::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(app->keyboard_hook) << "the hotkeys need the RECORD extension";
        // A combination of the test's own, pressed after the keys under test: the hook posts
        // what both fire in order, so once the mark arrives the window has run the others.
        ASSERT_TRUE(app->keyboard_hook->add_hotkey(
            "ctrl+shift+x", [marks = marks_] { kit::Tk::post([marks] { ++*marks; }); }));
        // A paused recording, the main window shown over it.
        app->recorder->is_recording = true;
        app->toggle_pause();
        ASSERT_TRUE(app->recorder->is_paused);
        settle();
        ASSERT_EQ(window_state(tk()), "normal");
    }
    void TearDown() override {
        if (app && app->keyboard_hook) app->keyboard_hook->unhook_all();
        ModalBoxes::TearDown();
    }
    // Presses `keys` as a user would and returns once the window has run what they posted.
    void press(const std::string& keys) {
        const int before = *marks_;
        xdo({"key", keys, "ctrl+shift+x"});
        ASSERT_TRUE(tk().run_until([&] { return *marks_ > before; }));
    }
    // Presses the pause and the stop hotkeys inside the open modal window `top` ("" for a
    // dialog that the test replaces) and checks that the recording stayed paused, that no stop
    // question opened and that every window stayed shown; `main_shown`: the main window stands
    // under it (the area selector withdraws it).
    void hotkeys_change_nothing(const std::string& top, bool main_shown = true) {
        auto questions = std::make_shared<StopQuestions>();
        answer_stop_questions(tk(), questions);
        press("ctrl+space");
        press("ctrl+shift+space");
        settle();
        EXPECT_EQ(questions->seen, 0) << "a stop question opened under " << top;
        EXPECT_TRUE(app->recorder->is_recording);
        EXPECT_TRUE(app->recorder->is_paused);
        if (!top.empty()) {
            EXPECT_EQ(tk().call({"winfo", "ismapped", top}), "1");
        }
        if (main_shown) {
            EXPECT_EQ(window_state(tk()), "normal");
        }
    }
    // With nothing open the hotkey works again.
    void pause_hotkey_resumes() {
        press("ctrl+space");
        EXPECT_FALSE(app->recorder->is_paused);
    }
    // Chooses the area entry and returns the selector's window once it is on the screen ("" if
    // it never comes).
    std::string open_area_selector() {
        app->combo_area->choose(lang::tr("option_area"));
        std::string top;
        bool shown = tk().run_until([&] {
            for (const std::string& w : tk().call_list({"winfo", "children", "."}))
                if (w.rfind(".castwick_area", 0) == 0) top = w;
            return !top.empty() && tk().call({"winfo", "ismapped", top}) == "1";
        });
        return shown ? top : "";
    }
    std::shared_ptr<int> marks_ = std::make_shared<int>(0);
};

}  // namespace

TEST_F(ModalHotkeys, UnderTheHelpWindowThePauseStopAndDrawingHotkeysDoNothing) {
    app->show_help_window();
    ASSERT_TRUE(app->_help_win);
    const std::string top = app->_help_win->win->path();
    ASSERT_TRUE(tk().run_until([&] { return app->_help_win->win->winfo_ismapped(); }));
    hotkeys_change_nothing(top);
    press("ctrl+shift+a");
    settle();
    EXPECT_EQ(app->annotation->state, "off");
    // The keyboard still closes it.
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"focus"}).rfind(top, 0) == 0; }));
    xdo({"key", "Escape"});
    ASSERT_TRUE(tk().run_until([&] { return !app->_help_win; }));
    settle();
    pause_hotkey_resumes();
}

TEST_F(ModalHotkeys, UnderAMessageBoxThePauseAndStopHotkeysDoNothing) {
    auto watch = std::make_shared<BoxWatch>();
    when_box_opens(tk(), watch, "ok", [&] { hotkeys_change_nothing(".__tk__messagebox"); });
    app->_clear_cache();  // "recording active"
    ASSERT_TRUE(watch->seen);
    pause_hotkey_resumes();
}

TEST_F(ModalHotkeys, UnderTheSaveDialogThePauseAndStopHotkeysDoNothing) {
    bool asked = false;
    app->save_file_dialog = [&](const kit::Args&) {
        asked = true;
        hotkeys_change_nothing("");
        return std::string();
    };
    app->choose_path();
    ASSERT_TRUE(asked);
    pause_hotkey_resumes();
}

TEST_F(ModalHotkeys, UnderTheAreaSelectorThePauseAndStopHotkeysDoNothing) {
    const std::string top = open_area_selector();
    ASSERT_FALSE(top.empty());
    hotkeys_change_nothing(top, false);
    // Escape brings the window back, since the recording stays paused.
    xdo({"key", "Escape"});
    ASSERT_TRUE(tk().run_until([&] { return window_state(tk()) == "normal"; }));
    EXPECT_TRUE(app->recorder->is_paused);
    pause_hotkey_resumes();
}

TEST_F(ModalHotkeys, AWindowOverTheHelpWindowGivesTheGrabBackWhenItCloses) {
    app->show_help_window();
    ASSERT_TRUE(app->_help_win);
    const std::string top = app->_help_win->win->path();
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"grab", "current"}) == top; }));
    // The build's progress window takes the grab over it, then ends.
    app->_start_compiling_ui();
    const std::string progress = app->_compiling_win->win->path();
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"grab", "current"}) == progress; }));
    app->_stop_compiling_ui();
    settle();
    EXPECT_EQ(tk().call({"grab", "current"}), top);
    // The help window still works: its keyboard closes it, and then nothing counts as open.
    hotkeys_change_nothing(top);
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"focus"}).rfind(top, 0) == 0; }));
    xdo({"key", "Escape"});
    ASSERT_TRUE(tk().run_until([&] { return !app->_help_win; }));
    settle();
    EXPECT_EQ(tk().call({"grab", "current"}), "");
    EXPECT_FALSE(app->modal_open());
    pause_hotkey_resumes();
}

TEST_F(ModalHotkeys, TheOpenDrawingPanelKeepsTheRecordingPausedByEveryRoad) {
    app->btn_pause->configure({.state = kit::State::Normal});
    pause_hotkey_resumes();
    press("ctrl+shift+a");
    ASSERT_EQ(app->annotation->state, "edit");
    ASSERT_TRUE(app->recorder->is_paused);
    struct Road {
        const char* what;
        std::function<void()> toggle;
    };
    const Road roads[] = {
        {"hotkey", [&] { press("ctrl+space"); }},
        {"button", [&] { app->btn_pause->invoke(); }},
        {"tray", [&] { app->tray->actions.toggle_pause(); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        road.toggle();
        settle();
        EXPECT_TRUE(app->recorder->is_paused);
        EXPECT_EQ(app->annotation->state, "edit");
    }
    // Closing the panel lets the recording go on, as it found it.
    press("ctrl+shift+a");
    settle();
    EXPECT_NE(app->annotation->state, "edit");
    EXPECT_FALSE(app->recorder->is_paused);
}

namespace {

// The same windows under a window manager, which stacks them by its own rules.
class ModalHotkeysUnderWindowManager : public ModalHotkeys {
  protected:
    void SetUp() override {
        wm_ = std::make_unique<testsupport::WindowManager>();
        ASSERT_TRUE(wm_->ready()) << "openbox did not start";
        ModalHotkeys::SetUp();
    }
    void TearDown() override {
        ModalHotkeys::TearDown();
        wm_.reset();
    }
    std::unique_ptr<testsupport::WindowManager> wm_;
};

}  // namespace

TEST_F(ModalHotkeysUnderWindowManager, UnderTheAreaSelectorThePauseAndStopHotkeysDoNothing) {
    const std::string top = open_area_selector();
    ASSERT_FALSE(top.empty());
    hotkeys_change_nothing(top, false);
    // Escape still reaches the selector and brings the window back.
    xdo({"key", "Escape"});
    ASSERT_TRUE(tk().run_until([&] { return window_state(tk()) == "normal"; }));
    EXPECT_TRUE(app->recorder->is_paused);
    EXPECT_FALSE(app->modal_open());
}

TEST_F(ModalHotkeysUnderWindowManager, UnderTheHelpWindowTheStopHotkeyDoesNothing) {
    app->show_help_window();
    ASSERT_TRUE(app->_help_win);
    const std::string top = app->_help_win->win->path();
    ASSERT_TRUE(tk().run_until([&] { return app->_help_win->win->winfo_ismapped(); }));
    hotkeys_change_nothing(top);
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"focus"}).rfind(top, 0) == 0; }));
    xdo({"key", "Escape"});
    ASSERT_TRUE(tk().run_until([&] { return !app->_help_win; }));
    settle();
    pause_hotkey_resumes();
}

namespace {

// X helpers for the keyboard and the stacking of windows on the test display.
::Window x_focus() {
    Display* d = XOpenDisplay(nullptr);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    XCloseDisplay(d);
    return focus;
}

// The root's child that holds the Tk window `path`: a window manager's frame, or Tk's wrapper.
::Window root_child(const std::string& path) {
    Display* d = XOpenDisplay(nullptr);
    ::Window w = std::strtoul(kit::Tk::current().call({"winfo", "id", path}).c_str(), nullptr, 16);
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) {
            w = 0;
            break;
        }
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        w = parent;
    }
    XCloseDisplay(d);
    return w;
}

// The place of a root child in the stacking order (higher is nearer the top), -1 if none.
int stacking_index(::Window window) {
    Display* d = XOpenDisplay(nullptr);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int found = -1;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            if (children[i] == window) found = static_cast<int>(i);
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

// A root child's rectangle on the screen.
platform::Rect root_child_rect(::Window w) {
    Display* d = XOpenDisplay(nullptr);
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    XCloseDisplay(d);
    return {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

// Frames of a few pixels in the cache, so that the editor opens and a rebuild has work.
void write_frames(const std::string& dir, int count) {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", i);
        cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(40 * (i % 6), 80, 200));
        cv::imwrite((std::filesystem::path(dir) / name).string(), frame);
    }
}

}  // namespace

namespace {

// The same paused recording with its tray icon docked in a real tray host.
class ModalTray : public ModalHotkeys {
  protected:
    void SetUp() override {
        host_ = std::make_unique<testsupport::TrayHost>();
        ASSERT_TRUE(host_->ready()) << "trayer did not start";
        ModalHotkeys::SetUp();
        if (HasFatalFailure()) return;
        castwick::HAS_TRAY = castwick::_probe_tray(tk());
        ASSERT_TRUE(castwick::HAS_TRAY);
        app->tray->show();
        castwick::TrayIndicator& tray = *app->tray;
        ASSERT_TRUE(tray.icon && tray.menu);
        ASSERT_TRUE(tk().run_until([&] { return tk().call({*tray.icon, "docked"}) == "1"; }));
        ASSERT_TRUE(tk().run_until([&] { return icon_placed(); }));
        settle();
    }
    void TearDown() override {
        ModalHotkeys::TearDown();
        host_.reset();
    }
    // True once the icon has taken its slot for good; `centre_` is then its middle.
    bool icon_placed() {
        castwick::TrayIndicator& tray = *app->tray;
        kit::Args box = tk().call_list({*tray.icon, "bbox"});
        if (box.size() != 4 || std::stoi(box[2]) - std::stoi(box[0]) < 4) return false;
        centre_ = {(std::stoi(box[0]) + std::stoi(box[2])) / 2,
                   (std::stoi(box[1]) + std::stoi(box[3])) / 2};
        return tray.picture_size().second == std::stoi(box[3]) - std::stoi(box[1]) + 1;
    }
    bool menu_posted() { return tk().call({"winfo", "ismapped", *app->tray->menu}) == "1"; }
    // Posts the tray's menu by a right click on the icon, as a user would.
    void post_menu() {
        xdo({"mousemove", std::to_string(centre_.first), std::to_string(centre_.second), "click",
             "3"});
        // The host may still move a newly docked icon: once more where it is now.
        if (!tk().run_until([&] { return menu_posted(); }, std::chrono::seconds(3))) {
            ASSERT_TRUE(tk().run_until([&] { return icon_placed(); }));
            xdo({"mousemove", std::to_string(centre_.first), std::to_string(centre_.second),
                 "click", "3"});
        }
        ASSERT_TRUE(tk().run_until([&] { return menu_posted(); }));
        settle();
    }
    std::unique_ptr<testsupport::TrayHost> host_;
    std::pair<int, int> centre_;
};

}  // namespace

TEST_F(ModalTray, WhatIsGivenWhileTheRebuildHoldsThisThreadIsDroppedNotRunAfter) {
    castwick::TrayIndicator& tray = *app->tray;
    const std::pair<int, int> centre = centre_;
    testsupport::TempDir dir;
    apptest::use_private_cache(*app->recorder, dir.path());
    write_frames(app->recorder->temp_dir, 10);
    // An encoder that waits at a gate before it runs the real one: the test presses its keys
    // while the build holds this thread.
    const std::string real = testsupport::run_command({"sh", "-c", "command -v ffmpeg"}).output;
    ASSERT_FALSE(real.empty());
    const std::filesystem::path bin = dir.path() / "bin", started = dir.path() / "started",
                                gate = dir.path() / "gate";
    std::filesystem::create_directories(bin);
    std::string real_path = real.substr(0, real.find_last_not_of("\n") + 1);
    testsupport::write_file(
        bin / "ffmpeg", "#!/bin/sh\n[ \"$1\" = -version ] && exec " + real_path + " \"$@\"\n: > " +
                            started.string() + "\nwhile [ ! -e " + gate.string() +
                            " ]; do sleep 0.02; done\nexec " + real_path + " \"$@\"\n");
    std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms(0755));
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    testsupport::ScopedEnv encoder_path("PATH", (bin.string() + ":" + path).c_str());

    // Seen on the hook's own thread: every key before it has been handled there.
    auto handled = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(app->keyboard_hook->add_hotkey("ctrl+shift+y", [handled] { *handled = true; }));
    std::atomic<bool> keys_ok{false};
    std::thread user([&] {
        if (testsupport::wait_until([&] { return std::filesystem::exists(started); },
                                    std::chrono::seconds(60), std::chrono::milliseconds(20))) {
            auto r1 = testsupport::run_command(
                {"xdotool", "key", "ctrl+space", "ctrl+shift+a", "ctrl+shift+space"});
            // A right click on the tray icon, which opens its menu.
            auto r2 =
                testsupport::run_command({"xdotool", "mousemove", std::to_string(centre.first),
                                          std::to_string(centre.second), "click", "3"});
            auto r3 = testsupport::run_command({"xdotool", "key", "ctrl+shift+y"});
            keys_ok =
                r1.exit_code == 0 && r2.exit_code == 0 && r3.exit_code == 0 &&
                testsupport::wait_until([&] { return handled->load(); }, std::chrono::seconds(10),
                                        std::chrono::milliseconds(10));
        }
        testsupport::write_file(gate, "");
    });
    auto questions = std::make_shared<StopQuestions>();
    answer_stop_questions(tk(), questions);
    app->_compile_from_editor();
    user.join();
    ASSERT_TRUE(keys_ok);
    // Whatever was still on its way has arrived and been run by now.
    press("shift");
    settle();
    EXPECT_FALSE(app->is_compiling);
    EXPECT_TRUE(app->recorder->is_paused) << "the pause hotkey resumed after the build";
    EXPECT_EQ(app->annotation->state, "off") << "the drawing hotkey opened the panel after it";
    EXPECT_EQ(questions->seen, 0) << "the stop hotkey asked after it";
    EXPECT_EQ(tk().call({"winfo", "ismapped", *tray.menu}), "0")
        << "the tray's menu opened after it";
    EXPECT_EQ(apptest::probe_frame_count(app->recorder->output_path.get()), 10);
    // Given now, they act.
    pause_hotkey_resumes();
}

TEST_F(ModalTray, WhatOpensAModalWindowOrTheDrawingPanelTakesAPostedMenuAwayFirst) {
    struct Road {
        const char* what;
        // Opens the window; `check` runs while it is open.
        std::function<void(std::function<void()> check)> open;
    };
    // The drawing panel's close resumes the recording and hides the main window, which the other
    // windows stand over: it goes last.
    const Road roads[] = {
        {"the help window",
         [&](std::function<void()> check) {
             app->show_help_window();
             ASSERT_TRUE(tk().run_until([&] { return app->_help_win->win->winfo_ismapped(); }));
             check();
             app->_help_win.reset();
         }},
        {"a message box",
         [&](std::function<void()> check) {
             auto watch = std::make_shared<BoxWatch>();
             when_box_opens(tk(), watch, "ok", check);
             app->_clear_cache();  // "recording active"
             ASSERT_TRUE(watch->seen);
         }},
        {"the drawing hotkey",
         [&](std::function<void()> check) {
             press("ctrl+shift+a");
             ASSERT_TRUE(tk().run_until([&] { return app->annotation->state == "edit"; }));
             check();
             app->annotation->hide_all();
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        post_menu();
        if (HasFatalFailure()) return;
        bool posted_over = true;
        road.open([&] {
            settle();
            posted_over = menu_posted();
        });
        EXPECT_FALSE(posted_over);
        settle();
        EXPECT_FALSE(menu_posted());
        // No grab of the menu is left behind.
        EXPECT_NE(tk().call({"grab", "current"}), *app->tray->menu);
    }
}

namespace {

// Once the stop question is on the screen, runs `before` (a click elsewhere, say), then presses
// Escape as a user would.
void escape_in_question(kit::Tk& tk, std::weak_ptr<apptest::UserAnswer> watch,
                        std::function<void()> before) {
    apptest::answer_when_shown(tk, watch, [&tk, before] {
        tk.update();
        if (before) before();
        EXPECT_EQ(testsupport::run_command({"xdotool", "key", "Escape"}).exit_code, 0);
    });
}

// Escape answers the stop question with Cancel, wherever the pointer is: the question took
// the keyboard when it opened.
void escape_cancels_the_stop_question(ZideVizuveviApp& app) {
    // The keyboard follows the pointer, as X has it with no window manager, and the pointer
    // is over the bare screen.
    pointer_to(3, 3);
    Display* d = XOpenDisplay(nullptr);
    XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    XCloseDisplay(d);
    auto outcome = std::make_shared<apptest::UserAnswer>();
    escape_in_question(kit::Tk::current(), outcome, nullptr);
    app.stop_recording();
    ASSERT_TRUE(outcome->seen);
    EXPECT_TRUE(outcome->closed_by_user) << "Escape did not reach the question";
    // Paused before the stop: it stays so.
    EXPECT_TRUE(app.recorder->is_recording);
    EXPECT_TRUE(app.recorder->is_paused);
}

}  // namespace

TEST_F(ModalHotkeys, TheStopQuestionTakesTheKeyboardWithThePointerElsewhere) {
    escape_cancels_the_stop_question(*app);
}

TEST_F(ModalHotkeysUnderWindowManager, TheStopQuestionTakesTheKeyboardWithThePointerElsewhere) {
    escape_cancels_the_stop_question(*app);
}

namespace {

// How the user gives the stop hotkey over a running recording: tapped, its keys let go as the
// stop begins and before the question has the keyboard, or held 1.5 s with the server's own
// auto-repeat and let go in the order `release`, 30 ms apart but 200 ms before Space.
struct ChordRoad {
    const char* what;
    bool held;
    std::vector<std::string> release;
};

const ChordRoad kChordRoads[] = {
    {"tapped", false, {"space", "shift", "ctrl"}},
    {"held, Space let go last", true, {"ctrl", "shift", "space"}},
    {"held, Shift let go last", true, {"ctrl", "space", "shift"}},
};

// What the stop question did on one road.
struct ChordOutcome {
    std::atomic<bool> stop_begun{false};
    std::atomic<bool> keys_done{false};
    std::atomic<double> keys_up_at{0.0};
    bool open_after_keys = false;  // still open once the keys were up and their repeats had come
    std::string focus;
    platform::Rect box{}, main{};  // as the X server shows them then, frames included
    std::shared_ptr<apptest::UserAnswer> space = std::make_shared<apptest::UserAnswer>();
    std::string answer;  // what the question returned
};

// From the loop of the stop: notes its beginning; once the keys are up and their last repeat
// would have come, notes the question, then presses Space in it as a user would.
void watch_chord(kit::Tk& tk, ZideVizuveviApp& app, std::weak_ptr<ChordOutcome> watch) {
    tk.after(20, [&tk, &app, watch] {
        auto outcome = watch.lock();
        if (!outcome || !outcome->answer.empty()) return;
        if (app.modal_open()) outcome->stop_begun = true;
        const std::string box = ".__tk__messagebox";
        if (outcome->keys_done && apptest::now_seconds() > outcome->keys_up_at + 0.5 &&
            tk.call({"winfo", "exists", box}) == "1" &&
            tk.call({"winfo", "ismapped", box}) == "1") {
            outcome->open_after_keys = true;
            outcome->focus = tk.call({"focus"});
            outcome->box = root_child_rect(root_child(box));
            outcome->main = root_child_rect(root_child(app.path()));
            apptest::screenshot("stop_question_after_the_hotkey");
            apptest::answer_when_shown(tk, outcome->space, [] {
                EXPECT_EQ(testsupport::run_command({"xdotool", "key", "space"}).exit_code, 0);
            });
            return;
        }
        watch_chord(tk, app, watch);
    });
}

// Gives the stop hotkey by every road over a running recording: the hotkey itself never answers
// the question, which opens wholly on the screen, centred on the main window, with the
// keyboard; the next Space answers it (Yes). The answer is then taken as Cancel, so the
// recording goes on for the next road.
void stop_hotkey_roads(ZideVizuveviApp& app) {
    kit::Tk& tk = kit::Tk::current();
    ASSERT_EQ(testsupport::run_command({"xset", "r", "on"}).exit_code, 0);
    ASSERT_EQ(testsupport::run_command({"xset", "r", "rate"}).exit_code, 0);
    const auto real_box = app.message_box;
    for (const ChordRoad& road : kChordRoads) {
        SCOPED_TRACE(road.what);
        ASSERT_TRUE(app.recorder->is_recording && !app.recorder->is_paused);
        // The keyboard follows the pointer, which rests on the bare screen: a release before the
        // question has the keyboard goes elsewhere.
        pointer_to(3, 3);
        Display* d = XOpenDisplay(nullptr);
        XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
        XCloseDisplay(d);
        auto outcome = std::make_shared<ChordOutcome>();
        app.message_box = [&real_box, outcome](const kit::Args& words) {
            std::string answer = real_box(words);
            if (std::find(words.begin(), words.end(), lang::tr("save_ask")) == words.end())
                return answer;
            outcome->answer = answer;
            return std::string("cancel");
        };
        watch_chord(tk, app, outcome);
        std::thread user([&] {
            using namespace std::chrono_literals;
            testsupport::run_command({"xdotool", "keydown", "ctrl+shift+space"});
            if (road.held)
                std::this_thread::sleep_for(1500ms);
            else
                testsupport::wait_until([&] { return outcome->stop_begun.load(); },
                                        std::chrono::seconds(10), 5ms);
            for (size_t i = 0; i < road.release.size(); ++i) {
                if (i > 0) std::this_thread::sleep_for(road.release[i] == "space" ? 200ms : 30ms);
                testsupport::run_command({"xdotool", "keyup", road.release[i]});
            }
            outcome->keys_up_at = apptest::now_seconds();
            outcome->keys_done = true;
        });
        const bool ended = tk.run_until(
            [&] { return outcome->keys_done && !outcome->answer.empty() && !app.modal_open(); },
            std::chrono::seconds(20));
        user.join();
        app.message_box = real_box;
        ASSERT_TRUE(ended) << "no question was answered";
        EXPECT_TRUE(outcome->open_after_keys) << "the hotkey answered the question";
        EXPECT_EQ(outcome->focus.rfind(".__tk__messagebox", 0), 0u) << outcome->focus;
        EXPECT_TRUE(outcome->space->closed_by_user) << "Space did not answer the question";
        EXPECT_EQ(outcome->answer, outcome->space->closed_by_user ? "yes" : "cancel");
        const platform::Rect& box = outcome->box;
        const platform::Rect& main = outcome->main;
        EXPECT_TRUE(box.left >= 0 && box.top >= 0 &&
                    box.left + box.width <= app.winfo_screenwidth() &&
                    box.top + box.height <= app.winfo_screenheight())
            << box.width << "x" << box.height << "+" << box.left << "+" << box.top;
        // Centred on the window; a window manager's title bars move the frames apart a little.
        EXPECT_NEAR(box.left + box.width / 2, main.left + main.width / 2, 4);
        EXPECT_NEAR(box.top + box.height / 2, main.top + main.height / 2, 32);
        EXPECT_TRUE(app.recorder->is_recording);
    }
}

}  // namespace

TEST_F(ModalHotkeys, TheStopHotkeyNeverAnswersItsQuestionAndTheNextSpaceDoes) {
    pause_hotkey_resumes();
    stop_hotkey_roads(*app);
}

TEST_F(ModalHotkeysUnderWindowManager, TheStopHotkeyNeverAnswersItsQuestionAndTheNextSpaceDoes) {
    pause_hotkey_resumes();
    stop_hotkey_roads(*app);
}

TEST_F(ModalTray, TheStopHotkeyNeverAnswersItsQuestionAndTheNextSpaceDoes) {
    pause_hotkey_resumes();
    stop_hotkey_roads(*app);
}

TEST_F(ModalHotkeysUnderWindowManager, AClickOnAnotherWindowLeavesTheKeyboardWithTheModalWindow) {
    testsupport::TempDir dir;
    apptest::use_private_cache(*app->recorder, dir.path());
    write_frames(app->recorder->temp_dir, 5);
    app->open_editor();
    ASSERT_EQ(FrameEditorWindow::open_editors().size(), 1u);
    FrameEditorWindow& editor = *FrameEditorWindow::open_editors().front();
    ASSERT_TRUE(tk().run_until([&] { return editor.winfo_ismapped(); }));
    ASSERT_TRUE(testsupport::WindowManager::round_trip());
    settle();

    // A click on a part of `target` that the modal window `modal` leaves uncovered.
    auto click_beside = [&](const std::string& target, const std::string& modal) {
        platform::Rect over = root_child_rect(root_child(modal));
        const int x0 = std::stoi(tk().call({"winfo", "rootx", target})),
                  y0 = std::stoi(tk().call({"winfo", "rooty", target})),
                  w = std::stoi(tk().call({"winfo", "width", target})),
                  h = std::stoi(tk().call({"winfo", "height", target}));
        for (int fy = 1; fy < 8; ++fy)
            for (int fx = 1; fx < 8; ++fx) {
                int x = x0 + w * fx / 8, y = y0 + h * fy / 8;
                if (x >= over.left && x < over.left + over.width && y >= over.top &&
                    y < over.top + over.height)
                    continue;
                xdo({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
                ASSERT_TRUE(testsupport::WindowManager::round_trip());
                return;
            }
        FAIL() << target << " is wholly under " << modal;
    };
    struct Target {
        const char* what;
        std::string path;
    };
    const Target targets[] = {{"the editor", editor.path()}, {"the main window", app->path()}};
    for (const Target& target : targets) {
        SCOPED_TRACE(target.what);
        {
            SCOPED_TRACE("the help window");
            app->show_help_window();
            const std::string top = app->_help_win->win->path();
            ASSERT_TRUE(tk().run_until([&] { return app->_help_win->win->winfo_ismapped(); }));
            ASSERT_TRUE(testsupport::WindowManager::round_trip());
            settle();
            click_beside(target.path, top);
            settle();
            xdo({"key", "Escape"});
            EXPECT_TRUE(tk().run_until([&] { return !app->_help_win; }, std::chrono::seconds(3)))
                << "Escape did not reach the help window; the keyboard is in "
                << tk().call({"focus"});
            app->_help_win.reset();
            settle();
        }
        {
            SCOPED_TRACE("the stop question");
            auto outcome = std::make_shared<apptest::UserAnswer>();
            escape_in_question(tk(), outcome, [&] {
                ASSERT_TRUE(testsupport::WindowManager::round_trip());
                click_beside(target.path, ".__tk__messagebox");
                tk().update();
            });
            app->stop_recording();
            ASSERT_TRUE(outcome->seen);
            EXPECT_TRUE(outcome->closed_by_user) << "Escape did not reach the question";
            settle();
        }
    }
}

namespace {

// Opens the drawing panel over a running recording by its hotkey, under the window manager.
void open_panel_by_hotkey(ZideVizuveviApp& app,
                          const std::function<void(const std::string&)>& press) {
    press("ctrl+shift+a");
    ASSERT_EQ(app.annotation->state, "edit");
    ASSERT_TRUE(kit::Tk::current().run_until(
        [&] { return app.annotation->toolbar && app.annotation->toolbar->win->winfo_ismapped(); }));
    ASSERT_TRUE(testsupport::WindowManager::round_trip());
}

}  // namespace

TEST_F(ModalHotkeysUnderWindowManager,
       TheColourChooserStandsWholeOverThePanelAndEscapeClosesThePanelAfterIt) {
    app->btn_pause->configure({.state = kit::State::Normal});
    pause_hotkey_resumes();
    const auto press_keys = [this](const std::string& keys) { press(keys); };
    struct Road {
        const char* what;
        bool by_ok;  // else Escape
    };
    for (Road road : {Road{"OK", true}, Road{"Escape", false}}) {
        SCOPED_TRACE(road.what);
        open_panel_by_hotkey(*app, press_keys);
        if (HasFatalFailure()) return;
        annotator::AnnotationToolbar& bar = *app->annotation->toolbar;
        const std::string panel = bar.win->path();
        const std::string dlg = ".__tk__color";
        bool seen = false, above = false;
        platform::Rect where{}, panel_rect{};
        std::function<void()> answer = [&] {
            if (tk().call({"winfo", "exists", dlg}) != "1" ||
                tk().call({"winfo", "ismapped", dlg}) != "1" ||
                tk().call({"info", "exists", "::tk::dialog::color::__tk__color(blue,index)"}) !=
                    "1") {
                tk().after(20, answer);
                return;
            }
            seen = true;
            EXPECT_TRUE(testsupport::WindowManager::round_trip());
            settle();
            apptest::screenshot(std::string("colour_chooser_over_panel_") + road.what);
            above = stacking_index(root_child(dlg)) > stacking_index(root_child(panel));
            where = root_child_rect(root_child(dlg));
            panel_rect = root_child_rect(root_child(panel));
            if (road.by_ok) {
                const std::string ok = dlg + ".bot.ok";
                xdo({"mousemove",
                     std::to_string(std::stoi(tk().call({"winfo", "rootx", ok})) +
                                    std::stoi(tk().call({"winfo", "width", ok})) / 2),
                     std::to_string(std::stoi(tk().call({"winfo", "rooty", ok})) +
                                    std::stoi(tk().call({"winfo", "height", ok})) / 2),
                     "click", "1"});
            } else {
                xdo({"key", "Escape"});
            }
            // Still open after its key or click: closed here, and the checks below tell.
            tk().after(3000, [&, dlg] {
                if (tk().call({"winfo", "exists", dlg}) == "1")
                    tk().call({dlg + ".bot.cancel", "invoke"});
            });
        };
        tk().after(20, answer);
        bar._choose_color();
        ASSERT_TRUE(seen);
        EXPECT_TRUE(above) << "the chooser is under the panel";
        const int sw = app->winfo_screenwidth(), sh = app->winfo_screenheight();
        EXPECT_TRUE(where.left >= 0 && where.top >= 0 && where.left + where.width <= sw &&
                    where.top + where.height <= sh)
            << where.left << "," << where.top << " " << where.width << "x" << where.height;
        (void)panel_rect;
        ASSERT_EQ(app->annotation->state, "edit");
        // What the window manager makes of the chooser's close is done once it answers us.
        ASSERT_TRUE(testsupport::WindowManager::round_trip());
        settle();
        EXPECT_EQ(x_focus(), app->annotation->input->win);
        xdo({"key", "Escape"});
        EXPECT_TRUE(tk().run_until([&] { return app->annotation->state != "edit"; },
                                   std::chrono::seconds(3)))
            << "Escape did not close the panel";
        app->annotation->hide_all();
        settle();
    }
}

namespace {

class ModalTrayUnderWindowManager : public ModalTray {
  protected:
    void SetUp() override {
        wm_ = std::make_unique<testsupport::WindowManager>();
        ASSERT_TRUE(wm_->ready()) << "openbox did not start";
        ModalTray::SetUp();
    }
    void TearDown() override {
        ModalTray::TearDown();
        wm_.reset();
    }
    std::unique_ptr<testsupport::WindowManager> wm_;
};

}  // namespace

TEST_F(ModalTrayUnderWindowManager, TheStopHotkeyNeverAnswersItsQuestionAndTheNextSpaceDoes) {
    pause_hotkey_resumes();
    stop_hotkey_roads(*app);
}

TEST_F(ModalTrayUnderWindowManager, EscapeClosesThePanelOpenedOverAPostedMenu) {
    app->btn_pause->configure({.state = kit::State::Normal});
    pause_hotkey_resumes();
    post_menu();
    if (HasFatalFailure()) return;
    open_panel_by_hotkey(*app, [this](const std::string& keys) { press(keys); });
    if (HasFatalFailure()) return;
    settle();
    EXPECT_FALSE(menu_posted());
    ASSERT_TRUE(testsupport::WindowManager::round_trip());
    settle();
    EXPECT_EQ(x_focus(), app->annotation->input->win);
    xdo({"key", "Escape"});
    EXPECT_TRUE(
        tk().run_until([&] { return app->annotation->state != "edit"; }, std::chrono::seconds(3)))
        << "Escape did not close the panel";
}

namespace {

// Escape closes each of the main window's lists, opened by a click on its arrow.
void escape_closes_every_list(ZideVizuveviApp& app) {
    kit::Tk& tk = kit::Tk::current();
    struct List {
        const char* what;
        kit::ComboBox* box;
    };
    const List lists[] = {{"language", app.combo_lang.get()},
                          {"microphone", app.combo_mic.get()},
                          {"monitor", app.combo_area.get()},
                          {"format", app.combo_format.get()}};
    for (const List& list : lists) {
        SCOPED_TRACE(list.what);
        kit::ComboBox& box = *list.box;
        ASSERT_EQ(*box.options().state, kit::State::Normal);
        xdo({"mousemove", std::to_string(box.winfo_rootx() + box.winfo_width() - 8),
             std::to_string(box.winfo_rooty() + box.winfo_height() / 2), "click", "1"});
        ASSERT_TRUE(tk.run_until([&] { return box.dropdown_open(); }));
        tk.update();
        xdo({"key", "Escape"});
        EXPECT_TRUE(tk.run_until([&] { return !box.dropdown_open(); }, std::chrono::seconds(3)))
            << "Escape left the list open; the keyboard is in " << tk.call({"focus"});
        box.close_dropdown();
        tk.update();
    }
}

}  // namespace

TEST_F(ModalBoxes, EscapeClosesEveryList) { escape_closes_every_list(*app); }

TEST_F(ModalHotkeysUnderWindowManager, EscapeClosesEveryList) {
    app->recorder->is_recording = false;
    escape_closes_every_list(*app);
}
