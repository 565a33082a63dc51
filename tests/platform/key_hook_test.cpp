// The keyboard hook over RECORD, fed through XTest (xdotool and XTestFakeKeyEvent).
#include "platform/key_hook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "support/test_support.h"
#include "support/wait_until.h"

// Xlib last: its macros (None, Bool, Status) clash with GoogleTest's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using platform::KeyboardHook;
using platform::KeyEvent;
using testsupport::run_command;
using testsupport::wait_until;

namespace {

using Seen = std::pair<std::string, std::string>;  // name, "down"/"up"

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_command(argv);
    ASSERT_EQ(result.exit_code, 0) << result.output;
}

class KeyHook : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::have_display());
        ASSERT_TRUE(hook_.hook([this](const KeyEvent& e) {
            std::lock_guard lock(mutex_);
            seen_.emplace_back(e.name.value_or("<none>"), e.event_type);
        }));
    }
    void TearDown() override { hook_.unhook_all(); }

    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }
    // Waits until n events have arrived and returns them.
    std::vector<Seen> wait_for(std::size_t n) {
        wait_until([&] { return seen().size() >= n; });
        return seen();
    }

    KeyboardHook hook_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// A connection of the test's own for XTest events and layout groups.
struct TestDisplay {
    TestDisplay() : display(XOpenDisplay(nullptr)) {}
    ~TestDisplay() {
        if (display) XCloseDisplay(display);
    }
    void key(KeySym keysym, bool press) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), press, CurrentTime);
        XSync(display, False);
    }
    // Presses the keys in order and lets them go in reverse, as a person types a combination.
    void tap(const std::vector<KeySym>& keys) {
        for (KeySym k : keys) key(k, true);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) key(*it, false);
    }
    Display* display;
};

}  // namespace

TEST_F(KeyHook, CtrlCArrivesAsFourNamedEvents) {
    xdotool({"keydown", "ctrl", "keydown", "c", "keyup", "c", "keyup", "ctrl"});
    EXPECT_EQ(wait_for(4),
              (std::vector<Seen>{{"ctrl", "down"}, {"c", "down"}, {"c", "up"}, {"ctrl", "up"}}));
    // xdotool's "key" lets the keys go in the order it pressed them.
    clear();
    xdotool({"key", "ctrl+c"});
    EXPECT_EQ(wait_for(4),
              (std::vector<Seen>{{"ctrl", "down"}, {"c", "down"}, {"ctrl", "up"}, {"c", "up"}}));
}

TEST_F(KeyHook, KeysAreNamedAsTheCaptionExpects) {
    const std::pair<const char*, const char*> cases[] = {
        {"space", "space"},
        {"Return", "enter"},
        {"Tab", "tab"},
        {"BackSpace", "backspace"},
        {"Delete", "delete"},
        {"Escape", "esc"},
        {"Up", "up"},
        {"Down", "down"},
        {"Left", "left"},
        {"Right", "right"},
        {"Prior", "page up"},
        {"Next", "page down"},
        {"Home", "home"},
        {"End", "end"},
        {"Insert", "insert"},
        {"F1", "f1"},
        {"F5", "f5"},
        {"F12", "f12"},
        {"Shift_L", "shift"},
        {"Shift_R", "right shift"},
        {"Control_R", "right ctrl"},
        {"Alt_L", "alt"},
        {"Super_L", "windows"},
        {"a", "a"},
        {"Z", "z"},
        /* the key, not the shifted letter */ {"7", "7"},
        {"semicolon", ";"},
        {"comma", ","},
        {"slash", "/"},
        {"grave", "`"},
        {"bracketleft", "["},
        {"apostrophe", "'"},
    };
    TestDisplay test;
    ASSERT_TRUE(test.display);
    for (auto [keysym, name] : cases) {
        SCOPED_TRACE(keysym);
        clear();
        test.tap({XStringToKeysym(keysym)});
        EXPECT_EQ(wait_for(2), (std::vector<Seen>{{name, "down"}, {name, "up"}}));
    }
}

TEST_F(KeyHook, CyrillicLayoutGivesCyrillicNamesAndHotkeysStillMatch) {
    ASSERT_EQ(run_command({"setxkbmap", "-layout", "us,ru"}).exit_code, 0);
    TestDisplay test;
    ASSERT_TRUE(test.display);
    int hits = 0;
    std::mutex hits_mutex;
    ASSERT_TRUE(hook_.add_hotkey("ctrl+shift+a", [&] {
        std::lock_guard lock(hits_mutex);
        ++hits;
    }));
    XkbLockGroup(test.display, XkbUseCoreKbd, 1);
    XSync(test.display, False);
    clear();
    test.key(XK_Control_L, true);
    test.key(XK_Shift_L, true);
    test.key(XK_a, true);  // the key that prints "ф" in the Russian group
    test.key(XK_a, false);
    test.key(XK_Shift_L, false);
    test.key(XK_Control_L, false);
    auto events = wait_for(6);
    XkbLockGroup(test.display, XkbUseCoreKbd, 0);
    XSync(test.display, False);
    run_command({"setxkbmap", "-layout", "us"});
    EXPECT_EQ(events, (std::vector<Seen>{{"ctrl", "down"},
                                         {"shift", "down"},
                                         {"ф", "down"},
                                         {"ф", "up"},
                                         {"shift", "up"},
                                         {"ctrl", "up"}}));
    std::lock_guard lock(hits_mutex);
    EXPECT_EQ(hits, 1);
}

TEST_F(KeyHook, AutoRepeatArrivesAsFurtherDownsAndNoUps) {
    // The server's own auto-repeat, made quick: 100 ms delay, 50 per second.
    ASSERT_EQ(run_command({"xset", "r", "on"}).exit_code, 0);
    ASSERT_EQ(run_command({"xset", "r", "rate", "100", "50"}).exit_code, 0);
    xdotool({"keydown", "b"});
    // The repeats arrive while the key is held, even with no client taking the keys.
    bool repeats_while_held = wait_until([&] { return seen().size() >= 3; });
    xdotool({"keyup", "b"});
    run_command({"xset", "r", "rate"});
    wait_until([&] {
        auto s = seen();
        return !s.empty() && s.back().second == "up";
    });
    EXPECT_TRUE(repeats_while_held);
    auto events = seen();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.back(), (Seen{"b", "up"}));
    events.pop_back();
    for (const Seen& e : events) EXPECT_EQ(e, (Seen{"b", "down"}));
}

TEST_F(KeyHook, HotkeysFireOnlyForTheirExactCombination) {
    std::mutex m;
    std::map<std::string, int> fired;
    for (const char* combo : {"ctrl+space", "ctrl+shift+space", "ctrl+shift+a"})
        ASSERT_TRUE(hook_.add_hotkey(combo, [&, combo] {
            std::lock_guard lock(m);
            ++fired[combo];
        }));
    auto count = [&](const char* combo) {
        std::lock_guard lock(m);
        return fired[combo];
    };
    struct Case {
        std::vector<KeySym> keys;
        int pause, stop, annotate;  // totals after the keys
    };
    const Case cases[] = {
        {{XK_Control_L, XK_Shift_L, XK_a}, 0, 0, 1},
        {{XK_Shift_L, XK_Control_L, XK_a}, 0, 0, 2},      // any order of the modifiers
        {{XK_Control_L, XK_Shift_L, XK_space}, 0, 1, 2},  // not ctrl+space as well
        {{XK_Control_L, XK_space}, 1, 1, 2},
        {{XK_Shift_L, XK_a}, 1, 1, 2},
        {{XK_Control_L, XK_Alt_L, XK_space}, 1, 1, 2},
        {{XK_Control_L, XK_x, XK_space}, 1, 1, 2},
        {{XK_space}, 1, 1, 2},
        {{XK_Control_R, XK_space}, 2, 1, 2},
        {{XK_a, XK_Control_L, XK_Shift_L}, 2, 1, 3},  // the last key may be a modifier
    };
    TestDisplay test;
    ASSERT_TRUE(test.display);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        clear();
        test.tap(c.keys);
        ASSERT_EQ(wait_for(2 * c.keys.size()).size(), 2 * c.keys.size());
        EXPECT_EQ(count("ctrl+space"), c.pause);
        EXPECT_EQ(count("ctrl+shift+space"), c.stop);
        EXPECT_EQ(count("ctrl+shift+a"), c.annotate);
    }
}

TEST_F(KeyHook, AHotkeyPressedTwiceQuicklyFiresTwice) {
    std::atomic<int> fired{0};
    ASSERT_TRUE(hook_.add_hotkey("ctrl+space", [&] { ++fired; }));
    // A listener that takes its time, as one that draws does: the hook reads a release only
    // after the second press has reached the server.
    ASSERT_TRUE(hook_.hook([](const KeyEvent& e) {
        if (e.name == "space" && e.event_type == "down")
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }));
    const std::pair<std::vector<std::string>, std::size_t> presses[] = {
        // The second press held a while, Ctrl held throughout: six events.
        {{"keydown", "ctrl", "key", "space", "keydown", "space", "sleep", "0.3", "keyup", "space",
          "keyup", "ctrl"},
         6},
        {{"key", "ctrl+space", "ctrl+space"}, 8},
    };
    for (const auto& [keys, count] : presses) {
        SCOPED_TRACE(keys[0]);
        fired = 0;
        clear();
        xdotool(keys);
        auto events = wait_for(count);
        EXPECT_EQ(std::count(events.begin(), events.end(), Seen{"space", "down"}), 2);
        EXPECT_EQ(std::count(events.begin(), events.end(), Seen{"space", "up"}), 2);
        EXPECT_EQ(fired, 2);
    }
}

TEST_F(KeyHook, HotkeysDoNotKeepKeysFromTheFocusedWindow) {
    std::atomic<int> fired{0};
    ASSERT_TRUE(hook_.add_hotkey("ctrl+space", [&] { ++fired; }));
    TestDisplay test;
    Display* d = test.display;
    ASSERT_TRUE(d);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, 0, 0);
    XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
    XMapWindow(d, w);
    XEvent event;
    do XNextEvent(d, &event);
    while (event.type != MapNotify);
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    XSync(d, False);

    xdotool({"key", "ctrl+space"});
    std::vector<KeySym> pressed;
    wait_until([&] {
        while (XPending(d)) {
            XNextEvent(d, &event);
            if (event.type == KeyPress) pressed.push_back(XLookupKeysym(&event.xkey, 0));
        }
        return pressed.size() >= 2;
    });
    XDestroyWindow(d, w);
    XSync(d, False);
    EXPECT_EQ(pressed, (std::vector<KeySym>{XK_Control_L, XK_space}));
    EXPECT_TRUE(wait_until([&] { return fired == 1; }));
}

TEST_F(KeyHook, IsPressedFollowsTheServer) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Control_L", "ctrl", "shift"},
        {"Control_R", "ctrl", "alt"},
        {"Control_R", "right ctrl", "a"},
        {"a", "a", "b"},
        {"F5", "f5", "f6"},
        {"Prior", "page up", "page down"},
    };
    for (auto [keysym, name, other] : cases) {
        SCOPED_TRACE(keysym);
        EXPECT_FALSE(hook_.is_pressed(name));
        xdotool({"keydown", keysym});
        EXPECT_TRUE(hook_.is_pressed(name));
        EXPECT_FALSE(hook_.is_pressed(other));
        xdotool({"keyup", keysym});
        EXPECT_FALSE(hook_.is_pressed(name));
    }
}

TEST_F(KeyHook, UnhookAllStopsEveryEventAndAHookCanFollow) {
    std::atomic<int> fired{0};
    ASSERT_TRUE(hook_.add_hotkey("ctrl+space", [&] { ++fired; }));
    xdotool({"key", "x"});
    ASSERT_EQ(wait_for(2).size(), 2u);

    hook_.unhook_all();
    clear();
    xdotool({"key", "x"});
    xdotool({"key", "ctrl+space"});

    // y is the sentinel: had the hook gone on, x and Ctrl+Space would reach the listeners ahead
    // of it, on the same thread in the server's order.
    ASSERT_TRUE(hook_.hook([this](const KeyEvent& e) {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(e.name.value_or("<none>"), e.event_type);
    }));
    xdotool({"key", "y"});
    EXPECT_TRUE(wait_until([&] {
        auto s = seen();
        return std::find(s.begin(), s.end(), Seen{"y", "up"}) != s.end();
    }));
    EXPECT_EQ(seen(), (std::vector<Seen>{{"y", "down"}, {"y", "up"}}));
    EXPECT_EQ(fired, 0);
}

TEST(KeyHookLifetime, DestroyingARunningHookStopsIt) {
    for (int i = 0; i < 3; ++i) {
        KeyboardHook hook;
        ASSERT_TRUE(hook.hook([](const KeyEvent&) {}));
        ASSERT_TRUE(hook.add_hotkey("ctrl+shift+a", [] {}));
    }
    KeyboardHook idle;  // never started
    EXPECT_FALSE(idle.is_pressed("ctrl"));
}

TEST(KeyHookLifetime, ACallbackMayDestroyItsHook) {
    auto hook = std::make_unique<KeyboardHook>();
    std::atomic<int> first{0}, second{0}, hotkeys{0};
    std::atomic<bool> destroyed{false};
    ASSERT_TRUE(hook->hook([&](const KeyEvent&) {
        ++first;
        hook.reset();
        destroyed = true;
    }));
    ASSERT_TRUE(hook->hook([&](const KeyEvent&) { ++second; }));
    ASSERT_TRUE(hook->add_hotkey("a", [&] { ++hotkeys; }));
    xdotool({"key", "a", "b", "c"});
    ASSERT_TRUE(wait_until([&] { return destroyed.load(); }));
    // A new hook works as before. Its d is the sentinel: the server has handed b and c to every
    // hook before it, so by the time d arrives a hook that went on would have seen them.
    KeyboardHook next;
    std::atomic<int> later{0};
    ASSERT_TRUE(next.hook([&](const KeyEvent&) { ++later; }));
    xdotool({"key", "d"});
    EXPECT_TRUE(wait_until([&] { return later == 2; }));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);  // nothing runs after the destructor
    EXPECT_EQ(hotkeys, 0);
}

TEST(KeyHookLifetime, UnhookAllFromInsideACallbackStopsTheHook) {
    KeyboardHook hook;
    std::atomic<int> calls{0};
    ASSERT_TRUE(hook.hook([&](const KeyEvent&) {
        ++calls;
        hook.unhook_all();
    }));
    xdotool({"key", "a", "b", "c"});
    ASSERT_TRUE(wait_until([&] { return calls > 0; }));
    // And it can be started again from outside. Its d is the sentinel: had the hook gone on, b
    // and c would reach the first listener ahead of it, on the same thread.
    std::atomic<int> later{0};
    ASSERT_TRUE(hook.hook([&](const KeyEvent&) { ++later; }));
    xdotool({"key", "d"});
    EXPECT_TRUE(wait_until([&] { return later == 2; }));
    EXPECT_EQ(calls, 1);
}
