// Pointer position and key/button state, driven through XTest (xdotool) on the test display.
#include "platform/x11_input.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/test_support.h"

using namespace platform;
using testsupport::run_command;

namespace {

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_command(argv);
    ASSERT_EQ(result.exit_code, 0) << result.output;
}

// Reads a key as down only when bit 0x8000 of its state is set, so other bits in the state are
// ignored.
bool held(int vk) { return (get_async_key_state(vk) & 0x8000) != 0; }

class X11Input : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(testsupport::have_display()); }
};

}  // namespace

TEST_F(X11Input, CursorPositionFollowsThePointer) {
    // The first and last points are the corner pixels of the 1920x1080 test display, so both edges
    // of the coordinate range are checked.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{640, 480}, std::pair{1919, 1079}}) {
        xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        int cx = -1, cy = -1;
        ASSERT_TRUE(get_cursor_pos(cx, cy));
        EXPECT_EQ(cx, x);
        EXPECT_EQ(cy, y);
    }
}

TEST_F(X11Input, KeysReadAsHeldBetweenKeyDownAndKeyUp) {
    struct Case {
        const char* keysym;
        int vk;
    };
    const Case cases[] = {
        {"Control_L", VK_CONTROL},
        {"Control_R", VK_CONTROL},
        {"Shift_R", VK_SHIFT},
        {"Alt_L", VK_MENU},
        {"Super_L", VK_LWIN},
        {"a", 'A'},
        {"z", 'Z'},
        {"5", '5'},
        {"F5", VK_F1 + 4},
        {"F12", VK_F1 + 11},
        {"space", VK_SPACE},
        {"Return", VK_RETURN},
        {"Prior", VK_PRIOR},
        {"Next", VK_NEXT},
        {"Left", VK_LEFT},
        {"Escape", VK_ESCAPE},
        {"BackSpace", VK_BACK},
        {"Delete", VK_DELETE},
    };
    // Each key must read up before its keydown and after its keyup, so a key left down by an
    // earlier case fails the next check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keysym);
        EXPECT_FALSE(held(c.vk));
        xdotool({"keydown", c.keysym});
        EXPECT_TRUE(held(c.vk));
        // Checks a second key that is not pressed, using 'B' when the case is 'A' so the two never
        // coincide.
        EXPECT_FALSE(held(c.vk == 'A' ? 'B' : 'A'));
        xdotool({"keyup", c.keysym});
        EXPECT_FALSE(held(c.vk));
    }
}

TEST_F(X11Input, MouseButtonsReadFromThePointerMask) {
    xdotool({"mousemove", "300", "300"});
    const std::pair<const char*, int> buttons[] = {
        {"1", VK_LBUTTON}, {"3", VK_RBUTTON}, {"2", VK_MBUTTON}};
    for (auto [button, vk] : buttons) {
        SCOPED_TRACE(button);
        xdotool({"mousedown", button});
        // Every press checks all three buttons: only the pressed one may read held. X button 3
        // maps to the right button and 2 to the middle one.
        for (auto [other_button, other_vk] : buttons) EXPECT_EQ(held(other_vk), other_vk == vk);
        xdotool({"mouseup", button});
        EXPECT_FALSE(held(vk));
    }
}

TEST_F(X11Input, CodesWithoutAnXKeyReadAsUp) {
    // Covers zero, negative and past-0xFF codes as well as unmapped ones inside the byte range;
    // all must read exactly zero.
    for (int vk : {0, 0x07, 0x3A, 0xFF, 1000, -1}) EXPECT_EQ(get_async_key_state(vk), 0) << vk;
}

TEST_F(X11Input, EveryThreadHasItsOwnConnection) {
    xdotool({"mousemove", "123", "456"});
    xdotool({"keydown", "Shift_L"});
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&good] {
            int x = 0, y = 0;
            // A thread counts as good only if all 50 reads match, because the first mismatch
            // returns before the increment.
            for (int i = 0; i < 50; ++i)
                if (!get_cursor_pos(x, y) || x != 123 || y != 456 || !held(VK_SHIFT)) return;
            ++good;
        });
    for (auto& th : threads) th.join();
    xdotool({"keyup", "Shift_L"});
    EXPECT_EQ(good, 3);
}
