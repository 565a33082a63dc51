// The real castwick binary under the test display: its window, its identity, its scale, its end.
#include <gtest/gtest.h>

#include "e2e/program.h"
#include "support/close_request.h"

namespace {

using namespace e2e;
using testsupport::send_close_request;

class E2EStartup : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::have_display()) GTEST_SKIP() << "no test display";
        ASSERT_FALSE(find_window()) << "another castwick window is open";
    }
    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(E2EStartup, OpensItsWindowAndEndsCleanlyOnClose) {
    Program program(dir_);
    ASSERT_GT(program.pid(), 0);
    std::optional<unsigned long> window;
    ASSERT_TRUE(eventually([&] { return (window = find_window()).has_value(); }))
        << program.output();
    ASSERT_TRUE(eventually([&] { return window_geometry(*window).width == 520; }));

    Geometry g = window_geometry(*window);
    EXPECT_EQ(g.x, 700);
    EXPECT_EQ(g.y, 795);
    EXPECT_EQ(g.height, 210);
    std::string wm_class =
        run_command({"xprop", "-id", std::to_string(*window), "WM_CLASS"}).output;
    EXPECT_NE(wm_class.find("\"Castwick\""), std::string::npos) << wm_class;

    send_close_request(*window);
    EXPECT_EQ(program.wait_exit(), 0) << program.output();
    EXPECT_FALSE(find_window());
    std::string out = program.output();
    EXPECT_EQ(out.find("ERROR: AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
}

TEST_F(E2EStartup, WindowSizeFollowsXftDpi) {
    struct Case {
        int dpi;
        int width, height;
        int y;
    };
    // At 150 % the window is moved up so that its bottom row stays 75 pixels above the bottom.
    for (const Case& c : {Case{96, 520, 210, 795}, Case{144, 780, 315, 690}}) {
        SCOPED_TRACE(c.dpi);
        ScopedXftDpi dpi(dir_, c.dpi);
        Program program(dir_);
        std::optional<unsigned long> window;
        ASSERT_TRUE(eventually([&] { return (window = find_window()).has_value(); }))
            << program.output();
        ASSERT_TRUE(eventually([&] { return window_geometry(*window).width > 1; }));
        Geometry g = window_geometry(*window);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        // The position is in physical pixels; x is computed from the unscaled width.
        EXPECT_EQ(g.x, 700);
        EXPECT_EQ(g.y, c.y);
        send_close_request(*window);
        EXPECT_EQ(program.wait_exit(), 0) << program.output();
    }
}

TEST_F(E2EStartup, RunsWithoutUsableStandardStreams) {
    // The tray warning goes to stdout at start-up: it must neither fail nor end the program.
    for (Streams streams : {Streams::Closed, Streams::BrokenPipe}) {
        SCOPED_TRACE(static_cast<int>(streams));
        Program program(dir_, {.streams = streams});
        std::optional<unsigned long> window;
        ASSERT_TRUE(eventually([&] { return (window = find_window()).has_value(); }))
            << program.output();
        send_close_request(*window);
        EXPECT_EQ(program.wait_exit(), 0) << program.output();
    }
}
