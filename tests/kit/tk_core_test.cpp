// The embedded interpreter: class name, calls, commands, errors, timers, thread hand-off and
// deferred deletion, on the real test display.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "kit_fixture.h"
// After the fixture: Xlib's None would hide the test library's.
#include <X11/Xlib.h>
#include <tk.h>

#include "kit/display_focus.h"

using kittest::tk;
using namespace std::chrono_literals;

namespace {

class TkCore : public kittest::TkTest {};

TEST_F(TkCore, MainWindowCarriesTheApplicationClass) {
    EXPECT_EQ(tk().call({"winfo", "class", "."}), "Castwick");
    tk().call({"wm", "deiconify", "."});
    tk().update();
    // The class hint sits on the toplevel's wrapper window.
    auto tree = testsupport::run_command({"xwininfo", "-root", "-tree"});
    ASSERT_EQ(tree.exit_code, 0) << tree.output;
    EXPECT_NE(tree.output.find("(\"castwick\" \"Castwick\")"), std::string::npos) << tree.output;
    tk().call({"wm", "withdraw", "."});
}

TEST_F(TkCore, ArgumentsAreShownNeverRun) {
    tk().call({"set", "x", "expanded"});
    tk().call({"label", ".shown"});
    const std::vector<std::string> texts = {"[exit]",
                                            "$x",
                                            "{unbalanced",
                                            "a\\",
                                            "\"quoted\" [set x]",
                                            "}",
                                            "Emoji \xF0\x9F\x8E\xA5 ok"};
    for (const std::string& text : texts) {
        tk().call({".shown", "configure", "-text", text});
        EXPECT_EQ(tk().call({".shown", "cget", "-text"}), text);
    }
    tk().call({"destroy", ".shown"});
}

TEST_F(TkCore, FailingCallThrowsWithTheTclMessage) {
    try {
        tk().call({"winfo", "class", ".no_such_window"});
        FAIL() << "no error";
    } catch (const kit::TclError& e) {
        EXPECT_NE(std::string(e.what()).find(".no_such_window"), std::string::npos) << e.what();
    }
    // The interpreter is still usable afterwards.
    EXPECT_EQ(tk().call({"expr", "1 + 2"}), "3");
    EXPECT_EQ(tk().call_list({"list", "a b", "c"}), (kit::Args{"a b", "c"}));
}

TEST_F(TkCore, CommandsReceiveWordsAndReturnResults) {
    kit::Args seen;
    std::string name = tk().command([&](const kit::Args& a) {
        seen = a;
        return std::string("back [exit]");
    });
    EXPECT_EQ(tk().call({name, "one", "two words", "$x"}), "back [exit]");
    EXPECT_EQ(seen, (kit::Args{"one", "two words", "$x"}));
    tk().delete_command(name);
    EXPECT_THROW(tk().call({name}), kit::TclError);
}

TEST_F(TkCore, ExceptionInCommandReachesBackgroundErrorAndLoopGoesOn) {
    std::vector<std::string> reported;
    std::string handler =
        tk().command([&](const kit::Args& a) { reported.push_back(a.empty() ? "" : a[0]); });
    tk().call({"interp", "bgerror", "", handler});
    std::string thrower = tk().command([]() -> std::string { throw std::runtime_error("boom"); });
    bool later_ran = false;
    tk().call({"after", "0", thrower});
    tk().after(1, [&] { later_ran = true; });
    ASSERT_TRUE(tk().run_until([&] { return later_ran && !reported.empty(); }));
    EXPECT_EQ(reported, (std::vector<std::string>{"boom"}));
    // Called directly, the command still returns normally.
    EXPECT_EQ(tk().call({thrower}), "");
    ASSERT_TRUE(tk().run_until([&] { return reported.size() == 2; }));
    tk().call({"interp", "bgerror", "", "::tcl::Bgerror"});
}

TEST_F(TkCore, DefaultReportGoesToTheErrorHandler) {
    std::vector<std::string> messages;
    tk().set_error_handler(
        [&](const std::string& m, const std::string&) { messages.push_back(m); });
    tk().after(0, [] { throw std::runtime_error("timer failed"); });
    tk().post([] { throw std::logic_error("post failed"); });
    ASSERT_TRUE(tk().run_until([&] { return messages.size() == 2; }));
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"post failed", "timer failed"}));
    tk().set_error_handler(nullptr);
}

TEST_F(TkCore, TimersFireInOrderAndCancelledOnesNever) {
    std::vector<int> order;
    tk().after(20, [&] { order.push_back(3); });
    kit::TimerId cancelled = tk().after(5, [&] { order.push_back(99); });
    tk().after(0, [&] { order.push_back(2); });
    kit::TimerId idle_cancelled = tk().after_idle([&] { order.push_back(98); });
    tk().after_idle([&] { order.push_back(1); });
    tk().after_cancel(cancelled);
    tk().after_cancel(idle_cancelled);
    tk().after_cancel(123456789);  // unknown: ignored
    tk().update_idletasks();
    EXPECT_EQ(order, (std::vector<int>{1}));
    ASSERT_TRUE(tk().run_until([&] { return order.size() >= 3; }));
    tk().run_for(30ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(TkCore, PostFromAnotherThreadRunsOnTheUiThread) {
    const auto ui = std::this_thread::get_id();
    std::vector<std::thread::id> ran_on;
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            kit::Tk::post([&, i] {
                ran_on.push_back(std::this_thread::get_id());
                order.push_back(i);
            });
    });
    // The UI thread blocks in the notifier meanwhile: only the alert wakes it.
    ASSERT_TRUE(tk().run_until([&] { return order.size() == 50; }));
    worker.join();
    for (auto id : ran_on) EXPECT_EQ(id, ui);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_TRUE(tk().is_ui_thread());
    bool other_is_ui = true;
    std::thread([&] { other_is_ui = tk().is_ui_thread(); }).join();
    EXPECT_FALSE(other_is_ui);
}

TEST_F(TkCore, PostWakesALoopBlockedInTheNotifier) {
    // Nothing else is pending, so only the thread alert can wake the loop; the far timer is a
    // safety net that ends the loop if the alert were lost (the wait would then last 20 s
    // instead of about 50 ms, hence the generous bound below).
    bool posted_ran = false;
    bool safety_fired = false;
    auto started = std::chrono::steady_clock::now();
    kit::TimerId safety = tk().after(20000, [&] {
        safety_fired = true;
        tk().quit();
    });
    std::thread worker([] {
        std::this_thread::sleep_for(50ms);
        kit::Tk::post([] { tk().quit(); });
    });
    tk().post([&] { posted_ran = true; });
    tk().main_loop();
    auto waited = std::chrono::steady_clock::now() - started;
    worker.join();
    tk().after_cancel(safety);
    EXPECT_TRUE(posted_ran);
    EXPECT_FALSE(safety_fired);
    EXPECT_LT(waited, 10s);
}

// An object that owns a Tcl command and ends from inside it.
struct SelfEnding {
    std::string name;
    std::vector<int> payload = std::vector<int>(64, 7);
    bool* freed = nullptr;
    ~SelfEnding() {
        *freed = true;
        tk().delete_command(name);
    }
};

TEST_F(TkCore, ObjectEndingInItsOwnCallbackIsFreedAfterIt) {
    bool freed = false;
    auto owner = std::make_unique<SelfEnding>();
    owner->freed = &freed;
    SelfEnding* raw = owner.get();
    int read_after = 0;
    raw->name = tk().command([&owner, &read_after, raw] {
        tk().defer_delete(std::move(owner));
        // Still alive here: the deletion waits for the loop.
        read_after = raw->payload[3];
    });
    std::string name = raw->name;
    tk().call({name});
    EXPECT_EQ(read_after, 7);
    EXPECT_FALSE(freed);
    tk().update_idletasks();
    EXPECT_TRUE(freed);
    EXPECT_THROW(tk().call({name}), kit::TclError);
}

TEST_F(TkCore, CommandDeletingItselfFinishesSafely) {
    std::string name;
    auto big = std::make_shared<std::vector<int>>(100, 5);
    int sum = 0;
    name = tk().command([&name, big, &sum] {
        tk().delete_command(name);
        for (int v : *big) sum += v;  // the body's captures outlive the deletion
    });
    tk().call({name});
    EXPECT_EQ(sum, 500);
    EXPECT_THROW(tk().call({name}), kit::TclError);
}

// Without a window manager the keyboard follows the pointer: Tk takes the focus when the pointer
// enters a toplevel and gives it up when it leaves. A toplevel visited so and destroyed later (a
// tooltip, the drawing panel) must leave no note of the focus behind, since the next forced
// focus reads it. Both the watch on the events and a forced focus right after the destroy.
TEST_F(TkCore, AToplevelThePointerVisitedLeavesNoFocusBehindWhenDestroyed) {
    Display* dpy = Tk_Display(Tk_MainWindow(tk().interp()));
    XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
    kittest::Screen screen;
    for (bool events_after_destroy : {true, false}) {
        SCOPED_TRACE(events_after_destroy ? "events after the destroy" : "forced focus at once");
        screen.move_pointer(900, 700);
        tk().call({"toplevel", ".visited", "-width", "200", "-height", "200"});
        tk().call({"wm", "geometry", ".visited", "+100+100"});
        tk().call({"frame", ".visited.inside", "-width", "100", "-height", "100"});
        tk().call({"pack", ".visited.inside"});
        ASSERT_TRUE(tk().run_until([] { return tk().call({"winfo", "viewable", ".visited"}) == "1"; }));
        screen.move_pointer(150, 150);
        ASSERT_TRUE(tk().run_until([] { return tk().call({"focus"}) == ".visited"; }))
            << "the pointer gave the toplevel no focus: is a window manager running?";
        screen.move_pointer(900, 700);
        ASSERT_TRUE(tk().run_until([] { return tk().call({"focus"}).empty(); }));
        tk().call({"destroy", ".visited"});
        if (events_after_destroy) {
            tk().update();
            EXPECT_FALSE(kit::detail::repair_display_focus(tk().interp()))
                << "the display's focus note still named the destroyed toplevel";
        }
        // Widgets made and gone meanwhile take the freed window's memory.
        for (int i = 0; i < 50; ++i) {
            tk().call({"frame", ".churn"});
            tk().call({"destroy", ".churn"});
        }
        tk().force_focus(".");
        EXPECT_FALSE(kit::detail::repair_display_focus(tk().interp()));
    }
    tk().call({"wm", "withdraw", "."});
    XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
}

TEST_F(TkCore, RunUntilGivesUpAtTheTimeout) {
    EXPECT_FALSE(tk().run_until([] { return false; }, 30ms));
}

TEST_F(TkCore, MainLoopEndsOnQuit) {
    // The loop runs the work before the quit, and ends without running what comes after it.
    std::vector<int> ran;
    tk().after(5, [&] { ran.push_back(1); });
    tk().after(10, [&] {
        ran.push_back(2);
        tk().quit();
    });
    auto later = tk().after(400, [&] { ran.push_back(3); });
    tk().main_loop();
    tk().after_cancel(later);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

}  // namespace

namespace {

TEST(TkStart, WithoutADisplayFailsWithTheReason) {
    if (kit::Tk::exists()) GTEST_SKIP() << "an interpreter already runs in this process";
    testsupport::ScopedEnv no_display("DISPLAY", nullptr);
    try {
        kit::Tk tk;
        FAIL() << "started without a display";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("DISPLAY"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(kit::Tk::exists());
    EXPECT_FALSE(kit::Tk::post([] {}));
}

}  // namespace

namespace {

TEST(TkStart, AnInterpreterCanFollowAnEndedOne) {
    if (kit::Tk::exists()) GTEST_SKIP() << "needs a process without an interpreter";
    ASSERT_TRUE(testsupport::have_display()) << "no test display (scripts/test starts one)";
    for (int round = 0; round < 2; ++round) {
        kit::Tk tk({.class_name = "Castwick", .withdraw_main = true});
        kit::MainWindow win;
        kit::Button button(win, {.text = "again"});
        button.pack();
        tk.update();
        EXPECT_EQ(button.winfo_reqwidth(), 140) << "round " << round;
        EXPECT_TRUE(kit::Tk::post([] {}));
    }
    EXPECT_FALSE(kit::Tk::exists());
}

}  // namespace
