// Screen grabs and the monitor list against the test display (1920x1080).
#include "platform/x11_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/private_xvfb.h"
#include "support/test_support.h"

// Xlib last: its macros (None, Bool, Status) clash with GoogleTest's names.
#include <X11/Xlib.h>

#include "platform/x11_util.h"

using platform::BgraView;
using platform::CaptureContext;
using platform::CaptureOptions;
using platform::Rect;
using testsupport::run_command;

namespace {

constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;

struct Bgr {
    int b, g, r;
    bool operator==(const Bgr&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Bgr& c) {
    return os << "(b=" << c.b << " g=" << c.g << " r=" << c.r << ")";
}

Bgr pixel(const BgraView& view, int x, int y) {
    const std::uint8_t* p = view.data + static_cast<std::size_t>(y) * view.stride + x * 4;
    return {p[0], p[1], p[2]};
}

void set_root_colour(const std::string& colour) {
    auto result = run_command({"xsetroot", "-solid", colour});
    ASSERT_EQ(result.exit_code, 0) << result.output;
}

const Bgr kRootColour{0x99, 0x66, 0x33};  // "#336699"
const Bgr kBlack{0, 0, 0};

// Both grab paths: shared memory and the XGetImage fallback.
class X11CaptureGrab : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::have_display());
        set_root_colour("#336699");
    }
    CaptureOptions options() const { return CaptureOptions{GetParam()}; }
};

}  // namespace

TEST_P(X11CaptureGrab, RootColourShowsInGrabsOfChangingSizes) {
    CaptureContext context(options());
    EXPECT_EQ(context.uses_shm(), GetParam());
    // Changing sizes make the shared segment grow, shrink and be reused.
    for (Rect area : {Rect{10, 20, 100, 50}, Rect{0, 0, kScreenW, kScreenH}, Rect{5, 5, 33, 7},
                      Rect{5, 5, 33, 7}, Rect{kScreenW - 1, kScreenH - 1, 1, 1}}) {
        SCOPED_TRACE(::testing::Message()
                     << area.left << "," << area.top << " " << area.width << "x" << area.height);
        BgraView view = context.grab(area);
        ASSERT_EQ(view.width, area.width);
        ASSERT_EQ(view.height, area.height);
        ASSERT_GE(view.stride, static_cast<std::size_t>(area.width) * 4);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{area.width - 1, area.height - 1},
                            std::pair{area.width / 2, area.height / 2}})
            EXPECT_EQ(pixel(view, x, y), kRootColour) << x << "," << y;
    }
    EXPECT_EQ(context.uses_shm(), GetParam());
}

TEST_P(X11CaptureGrab, PartsOutsideTheRootReadBlack) {
    CaptureContext context(options());
    struct Case {
        Rect area;
        int inside_x, inside_y;    // a pixel on the screen
        int outside_x, outside_y;  // a pixel beyond its edge
    };
    const Case cases[] = {
        {{kScreenW - 50, 100, 100, 20}, 49, 10, 50, 10},             // over the right edge
        {{kScreenW - 50, kScreenH - 50, 100, 100}, 49, 49, 99, 99},  // bottom right corner
        {{-30, 10, 60, 10}, 30, 5, 29, 5},                           // left of the screen
        {{10, -5, 10, 10}, 0, 5, 0, 4},                              // above it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.area.left << "," << c.area.top);
        BgraView view = context.grab(c.area);
        ASSERT_EQ(view.width, c.area.width);
        ASSERT_EQ(view.height, c.area.height);
        EXPECT_EQ(pixel(view, c.inside_x, c.inside_y), kRootColour);
        EXPECT_EQ(pixel(view, c.outside_x, c.outside_y), kBlack);
    }
    BgraView off = context.grab({kScreenW + 10, 0, 20, 20});
    ASSERT_EQ(off.width, 20);
    EXPECT_EQ(pixel(off, 0, 0), kBlack);
    EXPECT_EQ(pixel(off, 19, 19), kBlack);
    // A grab inside again after the clamped ones.
    EXPECT_EQ(pixel(context.grab({0, 0, 8, 8}), 7, 7), kRootColour);
}

INSTANTIATE_TEST_SUITE_P(Paths, X11CaptureGrab, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Shm" : "GetImage"; });

TEST(X11Capture, NewColourShowsInTheNextGrab) {
    CaptureContext context;
    set_root_colour("#ff0000");
    EXPECT_EQ(pixel(context.grab({100, 100, 4, 4}), 1, 1), (Bgr{0, 0, 255}));
    set_root_colour("#00ff00");
    EXPECT_EQ(pixel(context.grab({100, 100, 4, 4}), 1, 1), (Bgr{0, 255, 0}));
}

TEST(X11Capture, EmptyOrNegativeRectangleThrows) {
    CaptureContext context;
    for (Rect area : {Rect{0, 0, 0, 10}, Rect{0, 0, 10, 0}, Rect{0, 0, -5, 10}})
        EXPECT_THROW(context.grab(area), std::runtime_error);
    EXPECT_NO_THROW(context.grab({0, 0, 1, 1}));
}

TEST(X11Capture, MonitorListStartsWithTheWholeScreen) {
    CaptureContext context;
    auto monitors = context.monitors();
    ASSERT_GE(monitors.size(), 2u);
    EXPECT_EQ(monitors[0], (Rect{0, 0, kScreenW, kScreenH}));
    for (std::size_t i = 1; i < monitors.size(); ++i) {
        EXPECT_GT(monitors[i].width, 0);
        EXPECT_GE(monitors[i].left, monitors[0].left);
        EXPECT_LE(monitors[i].left + monitors[i].width, monitors[0].left + monitors[0].width);
    }
    EXPECT_EQ(platform::list_monitors(), monitors);
}

TEST(X11Capture, ContextsOnSeveralThreadsGrabAtOnce) {
    set_root_colour("#336699");
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::vector<std::string> failures;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            CaptureContext context;
            for (int i = 0; i < 20; ++i) {
                Bgr seen = pixel(context.grab({t * 100, i * 10, 64 + t, 48}), 3, 3);
                if (!(seen == kRootColour)) {
                    std::ostringstream text;
                    text << "thread " << t << " grab " << i << ": " << seen;
                    std::lock_guard lock(mutex);
                    failures.push_back(text.str());
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
}

// X errors must become exceptions or be recorded, never end the process.
TEST(X11Capture, ScreenThatShrinksUnderTheGrabsKeepsSharedMemory) {
    // The screen flips between 1280x720 and 1920x1080 as fast as xrandr can while the whole
    // large screen is grabbed: many requests are made for a size the screen no longer has.
    // They fail one by one; shared memory stays on for the grabs after them.
    testsupport::PrivateXvfb server;
    ASSERT_NE(server.name(), ":");
    CaptureContext ctx;
    ASSERT_TRUE(ctx.uses_shm());
    ctx.grab({0, 0, kScreenW, kScreenH});
    platform::ChildProcess resizer({"/bin/sh", "-c",
                                    "while :; do xrandr --output screen --off --fb 1280x720; "
                                    "xrandr --fb 1920x1080 --output screen --mode 1920x1080; "
                                    "done"});
    int grabs = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        try {
            const BgraView view = ctx.grab({0, 0, kScreenW, kScreenH});
            ASSERT_EQ(view.width, kScreenW);
            ++grabs;
        } catch (const std::runtime_error&) {
            // A copy that raced the resize too: the video thread retries such a frame.
        }
    }
    EXPECT_GT(grabs, 10);
    EXPECT_TRUE(ctx.uses_shm());
}

TEST(X11ErrorTrap, RecordsTheErrorOfItsOwnDisplayOnly) {
    auto first = platform::x11::open_display();
    auto second = platform::x11::open_display();
    const Window bogus = 0x7fffffe;
    platform::x11::ErrorTrap trap_first(first.get());
    platform::x11::ErrorTrap trap_second(second.get());
    XWindowAttributes attributes;
    XGetWindowAttributes(first.get(), bogus, &attributes);
    auto error = trap_first.sync_error();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("BadWindow"), std::string::npos) << *error;
    EXPECT_FALSE(trap_second.sync_error().has_value());
    EXPECT_THROW(trap_first.throw_if_error("query"), std::runtime_error);
}

TEST(X11ErrorTrap, ErrorsOutsideATrapAreDropped) {
    auto display = platform::x11::open_display();
    XWindowAttributes attributes;
    XGetWindowAttributes(display.get(), 0x7fffffe, &attributes);
    XSync(display.get(), False);
    // Still alive, and the display still answers.
    platform::x11::ErrorTrap trap(display.get());
    XGetWindowAttributes(display.get(), DefaultRootWindow(display.get()), &attributes);
    EXPECT_FALSE(trap.sync_error().has_value());
}
