// The drawing panel opened over a running recording by its hotkey, as a user opens it: what its
// close leaves on the screen, and where the keyboard is after a stop question asked over it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "annotations/annotation_toolbar.h"
#include "annotations/text_entry_window.h"
#include "app/app_fixture.h"
#include "app/dialog_helpers.h"
#include "support/desktop_hosts.h"

// Xlib after gtest.
#include <X11/Xlib.h>

using apptest::AppTest;

namespace {

void xdo(std::vector<std::string> words) {
    words.insert(words.begin(), "xdotool");
    ASSERT_EQ(testsupport::run_command(words).exit_code, 0);
}

void click_on(const std::string& path) {
    kit::Tk& tk = kit::Tk::current();
    xdo({"mousemove",
         std::to_string(std::stoi(tk.call({"winfo", "rootx", path})) +
                        std::stoi(tk.call({"winfo", "width", path})) / 2),
         std::to_string(std::stoi(tk.call({"winfo", "rooty", path})) +
                        std::stoi(tk.call({"winfo", "height", path})) / 2),
         "click", "1"});
}

// Whether the server shows the window `id`; a destroyed window is not shown.
bool viewable(unsigned long id) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attrs{};
    const bool shown = XGetWindowAttributes(d, id, &attrs) && attrs.map_state == IsViewable;
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return shown;
}

::Window x_focus() {
    Display* d = XOpenDisplay(nullptr);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    XCloseDisplay(d);
    return focus;
}

// A running recording (its flags only: nothing is captured) with the main window hidden, as after
// its start; the hotkeys are live.
class PanelOverRecording : public AppTest {
  protected:
    void SetUp() override {
        if (with_window_manager()) {
            wm_.emplace();
            ASSERT_TRUE(wm_->ready()) << "openbox did not start";
        }
        AppTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(app->keyboard_hook) << "the hotkeys need the RECORD extension";
        // The test's own combination, pressed after the keys under test: the hook posts what
        // both fire in order, so once the mark arrives the window has run the others.
        ASSERT_TRUE(app->keyboard_hook->add_hotkey(
            "ctrl+shift+x", [marks = marks_] { kit::Tk::post([marks] { ++*marks; }); }));
        app->recorder->temp_dir = (cache_.path() / "temp_recording").string();
        app->recorder->is_recording = true;
        // Paused with the window shown, then running with it hidden again.
        app->toggle_pause();
        app->toggle_pause();
        ASSERT_FALSE(app->recorder->is_paused);
        round_trip();
    }
    void TearDown() override {
        if (app) {
            if (app->keyboard_hook) app->keyboard_hook->unhook_all();
            app->recorder->is_recording = false;
            if (app->annotation) app->annotation->hide_all();
        }
        xdo({"mousemove", "0", "0"});
        AppTest::TearDown();
        wm_.reset();
    }
    virtual bool with_window_manager() const { return false; }
    // Types into a text or a callout field, then closes the panel by each of its roads.
    void every_close_takes_the_typed_text_off_the_screen();

    annotator::AnnotationManager& manager() { return *app->annotation; }
    // Lets the window manager finish what it makes of our last requests, then Tk.
    void round_trip() {
        if (wm_) {
            ASSERT_TRUE(testsupport::WindowManager::round_trip());
        }
        settle();
    }
    // Presses `keys` as a user would and returns once the window has run what they posted.
    void press(const std::string& keys) {
        const int before = *marks_;
        xdo({"key", keys, "ctrl+shift+x"});
        ASSERT_TRUE(tk().run_until([&] { return *marks_ > before; }));
        settle();
    }
    void open_panel() {
        press("ctrl+shift+a");
        ASSERT_EQ(manager().state, "edit");
        ASSERT_TRUE(app->recorder->is_paused);
        ASSERT_TRUE(tk().run_until([&] { return manager().toolbar->win->winfo_ismapped(); }));
        round_trip();
    }
    void choose_tool(const std::string& tool) {
        for (auto& [name, button] : manager().toolbar->tool_buttons)
            if (name == tool) click_on(button->path());
        settle();
        ASSERT_EQ(manager().tool, tool);
    }

    testsupport::TempDir cache_;
    std::optional<testsupport::WindowManager> wm_;
    std::shared_ptr<int> marks_ = std::make_shared<int>(0);
};

class PanelOverRecordingUnderWindowManager : public PanelOverRecording {
  protected:
    bool with_window_manager() const override { return true; }
};

}  // namespace

void PanelOverRecording::every_close_takes_the_typed_text_off_the_screen() {
    struct Road {
        const char* what;
        std::function<void()> close;
    };
    const Road roads[] = {
        {"its close button", [&] { click_on(manager().toolbar->btn_close->path()); }},
        // The first Escape ends the field itself, the second the drawing session.
        {"Escape",
         [&] {
             xdo({"key", "Escape"});
             settle();
             xdo({"key", "Escape"});
         }},
        {"its hotkey", [&] { press("ctrl+shift+a"); }},
        {"the tray menu", [&] { app->tray->actions.toggle_annotation(); }},
    };
    for (const char* tool : {"text", "callout"}) {
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(tool) + " closed by " + road.what);
            open_panel();
            if (HasFatalFailure()) return;
            choose_tool(tool);
            if (std::string(tool) == "text") {
                xdo({"mousemove", "600", "600", "click", "1"});
            } else {
                xdo({"mousemove", "700", "700", "mousedown", "1", "mousemove", "780", "640",
                     "mousemove", "860", "580", "mousemove", "900", "560", "mouseup", "1"});
            }
            ASSERT_TRUE(tk().run_until([&] { return manager().text_entry != nullptr; }));
            const unsigned long field =
                std::stoul(tk().call({"winfo", "id", *manager().text_entry->win}), nullptr, 0);
            ASSERT_TRUE(tk().run_until([&] { return viewable(field); }));
            settle();
            xdo({"type", "--delay", "20", "abc"});
            const size_t preview = std::string(tool) == "text" ? 2 : 3;
            ASSERT_TRUE(tk().run_until([&] {
                return manager()._text_preview_ids.size() == preview;
            })) << "the typed text has no preview";

            road.close();
            settle();
            EXPECT_NE(manager().state, "edit");
            EXPECT_FALSE(app->recorder->is_paused);
            EXPECT_FALSE(viewable(field)) << "the field stayed on the screen";
            EXPECT_FALSE(manager().text_entry);
            EXPECT_TRUE(manager()._text_preview_ids.empty());
            manager().hide_all();
            settle();
        }
    }
}

TEST_F(PanelOverRecording, EveryCloseOfThePanelTakesTheTextBeingTypedOffTheScreen) {
    every_close_takes_the_typed_text_off_the_screen();
}

TEST_F(PanelOverRecordingUnderWindowManager,
       EveryCloseOfThePanelTakesTheTextBeingTypedOffTheScreen) {
    every_close_takes_the_typed_text_off_the_screen();
}

namespace {

// Once the stop question is on the screen, cancels it as a user would, by a click on its Cancel
// button or by Escape.
void cancel_when_asked(kit::Tk& tk, std::weak_ptr<apptest::UserAnswer> watch, bool by_click) {
    apptest::answer_when_shown(tk, watch, [&tk, by_click] {
        EXPECT_TRUE(testsupport::WindowManager::round_trip());
        tk.update();
        if (by_click) {
            click_on(".__tk__messagebox.cancel");
        } else {
            xdo({"key", "Escape"});
        }
    });
}

}  // namespace

TEST_F(PanelOverRecordingUnderWindowManager, AfterTheStopQuestionIsCancelledEscapeClosesThePanel) {
    for (int i = 0; i < 20; ++i) {
        const bool by_click = i % 2 == 1;
        SCOPED_TRACE("try " + std::to_string(i + 1) + (by_click ? ", Cancel clicked" : ", Escape"));
        open_panel();
        if (HasFatalFailure()) return;
        auto question = std::make_shared<apptest::UserAnswer>();
        cancel_when_asked(tk(), question, by_click);
        xdo({"key", "ctrl+shift+space"});
        ASSERT_TRUE(tk().run_until([&] { return question->seen && app->modal_depth() == 0; }));
        EXPECT_TRUE(question->closed_by_user);
        // The panel is back, holding the pause.
        ASSERT_EQ(manager().state, "edit");
        ASSERT_TRUE(app->recorder->is_paused);
        ASSERT_TRUE(tk().run_until([&] { return manager().toolbar->win->winfo_ismapped(); }));
        // What the window manager makes of the question's going is done once it answers us.
        round_trip();
        EXPECT_EQ(x_focus(), manager().input->win);
        xdo({"key", "Escape"});
        EXPECT_TRUE(
            tk().run_until([&] { return manager().state != "edit"; }, std::chrono::seconds(3)))
            << "Escape did not close the panel";
        manager().hide_all();
        settle();
        EXPECT_FALSE(app->recorder->is_paused);
    }
}
