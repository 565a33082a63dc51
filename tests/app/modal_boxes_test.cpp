// What the main window's boxes, dialogs, lists and progress window do to the tooltips, the
// hover looks and the annotations, on the real display; and the window's stacking.
#include <chrono>
#include <filesystem>
#include <functional>

#include "app/app_fixture.h"
#include "app/dialog_helpers.h"
#include "app/screenshot.h"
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
        }
        pointer_to(0, 0);
        AppTest::TearDown();
    }
    // Tk paths of the tooltip windows open now.
    std::vector<std::string> open_tips() {
        std::vector<std::string> found;
        std::function<void(const std::string&)> walk = [&](const std::string& w) {
            for (const std::string& c : tk().call_list({"winfo", "children", w})) {
                if (c.size() > 8 && c.compare(c.size() - 8, 8, ".tooltip") == 0)
                    found.push_back(c);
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

TEST_F(ModalBoxes, TooltipGoesWhenTheLanguageListOpens) {
    kit::ComboBox& box = *app->combo_lang;
    // On its arrow, which opens the list.
    pointer_to(box.winfo_rootx() + box.winfo_width() - 8, box.winfo_rooty() + box.winfo_height() / 2);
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
