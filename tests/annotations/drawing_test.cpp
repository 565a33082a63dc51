// Real drags by the real pointer over a busy screen, checked on grabs of the root window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "annotations/annotation_fixture.h"
#include "platform/process.h"
#include "support/wait_until.h"

namespace anntest {
namespace {

using annotator::Point;

// YELLOW is the drawing colour the grabs look for. KEY is the display's key colour, which must
// never reach the screen.
const std::string YELLOW = "#f1c40f";
const std::string KEY = "#ff00ff";

// Returns n points strictly between a and b, at steps of 1/(n + 1), leaving out both endpoints.
// With integer division, (200, 300) to (700, 520) at n 9 starts at (250, 322).
std::vector<Point> segment_points(Point a, Point b, int n = 9) {
    std::vector<Point> out;
    for (int i = 1; i <= n; ++i) {
        out.push_back({a.x + (b.x - a.x) * i / (n + 1), a.y + (b.y - a.y) * i / (n + 1)});
    }
    return out;
}

// Returns eight points, at 45 degree steps, on the ellipse inscribed in the box, rounded to
// pixels. Only the centre and the half-spans are used, so the corners may come in any order.
std::vector<Point> ellipse_points(int x0, int y0, int x1, int y1) {
    std::vector<Point> out;
    const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
    const double rx = std::abs(x1 - x0) / 2.0, ry = std::abs(y1 - y0) / 2.0;
    for (int k = 0; k < 8; ++k) {
        const double t = k * M_PI / 4;
        out.push_back({static_cast<int>(std::lround(cx + rx * std::cos(t))),
                       static_cast<int>(std::lround(cy + ry * std::sin(t)))});
    }
    return out;
}

// Points whose 3 x 3 neighbourhood holds the colour.
int near(const ScreenGrab& grab, const std::vector<Point>& points, const std::string& color) {
    int n = 0;
    for (const Point& p : points) {
        bool hit = false;
        // The loops stop at the first match, so each point counts at most once.
        for (int dy = -1; dy <= 1 && !hit; ++dy) {
            for (int dx = -1; dx <= 1 && !hit; ++dx) hit = grab.pixel(p.x + dx, p.y + dy) == color;
        }
        n += hit;
    }
    return n;
}

struct Stroke {
    const char* tool;
    Point from, to;
    bool kept;
    std::vector<Point> outline;  // where the kept shape must show
};

// Three interior points per side, twelve in all; the corners themselves are left out.
std::vector<Point> rect_points(int x0, int y0, int x1, int y1) {
    auto top = segment_points({x0, y0}, {x1, y0}, 3), bottom = segment_points({x0, y1}, {x1, y1}, 3);
    auto left = segment_points({x0, y0}, {x0, y1}, 3), right = segment_points({x1, y0}, {x1, y1}, 3);
    for (auto* v : {&bottom, &left, &right}) top.insert(top.end(), v->begin(), v->end());
    return top;
}

// Each kept stroke must record exactly its press and release points, and its outline lists where
// yellow must show. Circle row traced: the drag is 200 left and 50 up, so the longer side is 200
// and the square spans (1300, 500) to (1500, 700). The slips all start at (1000, 900), so one grab
// can prove they left nothing. The two threshold rows have no outline and only check that the
// shape is kept.
const std::vector<Stroke> STROKES = {
    {"line", {200, 300}, {700, 520}, true, segment_points({200, 300}, {700, 520})},
    {"rect", {900, 200}, {1200, 400}, true, rect_points(900, 200, 1200, 400)},
    {"ellipse", {300, 600}, {700, 800}, true, ellipse_points(300, 600, 700, 800)},
    // From the press point the square grows towards the release point by the longer side.
    {"circle", {1500, 700}, {1300, 650}, true, ellipse_points(1500, 700, 1300, 500)},
    // Below the minimum sizes.
    {"line", {1000, 900}, {1003, 903}, false, {}},
    {"rect", {1000, 900}, {1100, 904}, false, {}},
    {"ellipse", {1000, 900}, {1004, 1000}, false, {}},
    {"circle", {1000, 900}, {1004, 904}, false, {}},
    // Exactly at them.
    {"line", {1600, 100}, {1603, 104}, true, {}},
    {"rect", {1600, 200}, {1605, 205}, true, {}},
};

class DrawingTest : public AnnotationTest {
  protected:
    void SetUp() override {
        AnnotationTest::SetUp();
        // A busy desktop: stripes of strong colours under everything, catching clicks.
        busy_command = tk().command([this](const kit::Args& a) {
            clicks.push_back({std::stoi(a.at(0)), std::stoi(a.at(1))});
        });
        tk().call({"toplevel", ".busy"});
        tk().call({"wm", "overrideredirect", ".busy", "1"});
        tk().call({"wm", "geometry", ".busy", "1920x1080+0+0"});
        tk().call({"canvas", ".busy.c", "-highlightthickness", "0", "-background", "#203040"});
        tk().call({"pack", ".busy.c", "-fill", "both", "-expand", "1"});
        const char* colors[] = {"#e74c3c", "#3498db", "#2ecc71", "#ecf0f1", "#9b59b6", "#111111"};
        // Sixty 20-pixel stripes, one every 32 pixels, cycle through six colours. They leave
        // 12-pixel gaps of background between them.
        for (int i = 0; i < 60; ++i) {
            tk().call({".busy.c", "create", "rectangle", std::to_string(i * 32), "0",
                       std::to_string(i * 32 + 20), "1080", "-fill", colors[i % 6], "-width", "0"});
        }
        tk().call({"bind", ".busy.c", "<ButtonPress-1>", busy_command + " %x %y"});
        settle(200);
    }
    void TearDown() override {
        AnnotationTest::TearDown();
        tk().call({"destroy", ".busy"});
        tk().delete_command(busy_command);
        settle(50);
    }
    void draw(const Stroke& s) {
        manager->tool = s.tool;
        // The middle point gives the pointer one motion between press and release.
        const Point mid{(s.from.x + s.to.x) / 2, (s.from.y + s.to.y) / 2 + 1};
        drag({s.from, mid, s.to});
    }
    void check_strokes();
    void check_preview();
    std::string busy_command;
    std::vector<Point> clicks;
};

// A grab once the screen shows what pred wants; a compositor paints a moment after the change.
template <class Pred>
ScreenGrab grab_when(Pred pred, const platform::Rect& area = {0, 0, 1920, 1080}) {
    // Grabs up to 41 times, 50 ms apart. The last grab is returned even when pred never holds, so
    // the caller's assertion reports the failure.
    for (int i = 0;; ++i) {
        ScreenGrab grab(area);
        if (pred(grab) || i == 40) return grab;
        settle(50);
    }
}

void DrawingTest::check_strokes() {
    manager->toggle();
    settle();
    // expected counts the strokes kept so far. A dropped stroke must leave the shape count
    // unchanged.
    std::size_t expected = 0;
    for (const Stroke& s : STROKES) {
        SCOPED_TRACE(std::string(s.tool) + " to " + std::to_string(s.to.x) + "," +
                     std::to_string(s.to.y));
        draw(s);
        expected += s.kept;
        ASSERT_EQ(manager->shapes.size(), expected);
        if (s.kept) {
            EXPECT_EQ(manager->shapes.back().type, s.tool);
            EXPECT_EQ(manager->shapes.back().coords,
                      (std::vector<int>{s.from.x, s.from.y, s.to.x, s.to.y}));
        }
        const int want = static_cast<int>(s.outline.size());
        // Waits until every outline point shows yellow. Strokes with no outline pass at once.
        ScreenGrab grab = grab_when([&](const ScreenGrab& g) { return near(g, s.outline, YELLOW) == want; });
        EXPECT_EQ(near(grab, s.outline, YELLOW), want);
        // No key-coloured pixel may appear anywhere on the screen.
        EXPECT_EQ(grab.count(KEY), 0);
    }
    // Nothing but the shapes is drawn: the slips left no pixel behind, and the desktop shows
    // everywhere else, under the display window too.
    ScreenGrab grab({990, 890, 130, 120});
    EXPECT_EQ(grab.count(YELLOW), 0);
    // Stripe 56 spans x 1792 to 1811 and uses colour index 56 % 6 = 2. So screen x 1805 shows that
    // stripe, and x 1815 falls in the gap, which shows the canvas background.
    ScreenGrab desktop({1790, 990, 40, 20});
    EXPECT_EQ(desktop.pixel(15, 10), "#2ecc71");
    EXPECT_EQ(desktop.pixel(25, 10), "#203040");
}

void DrawingTest::check_preview() {
    manager->toggle();
    settle();
    const Point a{300, 200}, b{1300, 700};
    // The drag leaves button 1 held, so only the preview exists until the mouseup below.
    drag({a, {800, 450}, b}, false);
    // Checks 200 points along the drag. A dashed line hits more than 40 but fewer than 180 of
    // them; a solid line hits all of them.
    const auto along = segment_points(a, b, 200);
    {
        ScreenGrab grab = grab_when([&](const ScreenGrab& g) { return near(g, along, YELLOW) > 40; });
        const int lit = near(grab, along, YELLOW);
        EXPECT_GT(lit, 40) << "the preview shows along the drag";
        EXPECT_LT(lit, 180) << "the preview is dashed";
        EXPECT_EQ(grab.count(KEY), 0);
        ASSERT_EQ(manager->display->canvas.items().size(), 1u) << "one preview item";
    }
    xdotool({"mouseup", "1"});
    settle();
    ASSERT_EQ(manager->shapes.size(), 1u);
    const int all = static_cast<int>(along.size());
    ScreenGrab grab = grab_when([&](const ScreenGrab& g) { return near(g, along, YELLOW) == all; });
    EXPECT_EQ(near(grab, along, YELLOW), all) << "solid once kept";
    EXPECT_EQ(grab.count(KEY), 0);
    // Release replaces the preview with the kept shape, so there is still one item.
    EXPECT_EQ(manager->display->canvas.items().size(), 1u) << "the preview is gone";
}

TEST_F(DrawingTest, DragsDrawHardEdgedShapesAndSlipsDrawNothing) { check_strokes(); }

TEST_F(DrawingTest, DashedPreviewFollowsTheDragAndIsRemovedOnRelease) { check_preview(); }

TEST_F(DrawingTest, UnderACompositorDragsDrawTheSame) {
    Compositor picom;
    check_strokes();
}

TEST_F(DrawingTest, UnderACompositorThePreviewShowsTheSame) {
    Compositor picom;
    check_preview();
}

TEST_F(DrawingTest, EscPinsAndClicksThenReachTheDesktopThroughTheShapes) {
    manager->toggle();
    settle();
    const Point a{400, 400}, b{1400, 400};
    drag({a, {900, 400}, b});
    ASSERT_EQ(manager->shapes.size(), 1u);
    EXPECT_TRUE(clicks.empty()) << "while drawing the input window takes the mouse";
    xdotool({"key", "Escape"});
    settle();
    EXPECT_EQ(manager->state, "pin");
    // One Esc, one pin: the session ended once.
    EXPECT_EQ(std::count(app->log.begin(), app->log.end(), "resume[D+I+P-]"), 1);
    EXPECT_EQ(window_states(*manager), "D+I-P-");
    ScreenGrab grab;
    // The click lands on a drawn pixel. The desktop receiving it shows that clicks pass through
    // the drawn shapes.
    ASSERT_EQ(grab.pixel(900, 400), YELLOW) << "a drawn pixel";
    xdotool({"mousemove", "900", "400", "click", "1"});
    settle();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], (Point{900, 400}));
}

// A manual pause hides the shapes; its end shows them again, repainted on their exposure.
TEST_F(DrawingTest, SuspendHidesTheShapesAndResumeShowsThemAgain) {
    manager->toggle();
    settle();
    const Point a{200, 800}, b{1700, 820};
    drag({a, {900, 810}, b});
    // The second toggle ends editing and moves to pin, keeping the shape.
    manager->toggle();
    ASSERT_EQ(manager->state, "pin");
    const auto along = segment_points(a, b, 100);
    const int all = static_cast<int>(along.size());
    EXPECT_EQ(near(grab_when([&](const ScreenGrab& g) { return near(g, along, YELLOW) == all; }),
                   along, YELLOW),
              all);
    // suspend must clear every sampled point, and resume must bring them all back.
    manager->suspend();
    EXPECT_EQ(near(grab_when([&](const ScreenGrab& g) { return near(g, along, YELLOW) == 0; }),
                   along, YELLOW),
              0);
    manager->resume();
    settle();
    EXPECT_EQ(near(grab_when([&](const ScreenGrab& g) { return near(g, along, YELLOW) == all; }),
                   along, YELLOW),
              all);
}

// Esc without shapes destroys the input window from inside its own key handler.
TEST_F(DrawingTest, EscWithoutShapesTurnsEverythingOffFromTheInputWindowsOwnHandler) {
    manager->toggle();
    settle();
    xdotool({"key", "Escape"});
    settle();
    EXPECT_EQ(manager->state, "off");
    EXPECT_EQ(window_states(*manager), "D0I0P0");
    // Exactly these three entries are logged, so the session resumed only once.
    EXPECT_EQ(app->log, (std::vector<std::string>{"pause[D+I+P-]", "after300", "resume[D+I+P-]"}));
    // Esc destroyed the windows, so this toggle must build them again.
    manager->toggle();
    settle();
    EXPECT_EQ(window_states(*manager), "D+I+P+") << "the next session builds new windows";
}

}  // namespace
}  // namespace anntest
