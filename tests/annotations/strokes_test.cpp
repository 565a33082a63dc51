// The mouse handlers and the shape list on a real display, driven by direct calls.
#include <gtest/gtest.h>

#include "annotations/annotation_fixture.h"

namespace anntest {
namespace {

using annotator::Point;

// Fixture for the stroke tests: each test begins inside an open drawing session, with the display
// canvas created and strokes accepted.
class StrokesTest : public AnnotationTest {
  protected:
    void SetUp() override {
        AnnotationTest::SetUp();
        // Toggling from "off" enters "edit" and builds the display window, which canvas()
        // dereferences in every test.
        manager->toggle();
    }
    annotator::ShapeCanvas& canvas() { return manager->display->canvas; }
    // An item only a redraw removes: tells whether one happened.
    annotator::ItemId mark() { return canvas().create_line(1, 1, 2, 2, {}); }
    // Copies the canvas's item list and searches it for the id; combined with mark(), false means
    // a redraw wiped the canvas since the mark was made.
    bool has(annotator::ItemId id) {
        auto items = canvas().items();
        return std::find(items.begin(), items.end(), id) != items.end();
    }
};

TEST_F(StrokesTest, MinimumSizesOfEachTool) {
    struct Case {
        const char* tool;
        Point to;
        bool kept;
    };
    // Each case drags from the origin to `to`: the line is kept at (3,4) but not at (3,3), and a
    // negative drag such as (-5,-5) is kept like a positive one.
    const std::vector<Case> cases = {
        {"line", {3, 4}, true},      {"line", {3, 3}, false},   {"line", {0, 0}, false},
        {"rect", {100, 4}, false},   {"rect", {5, 5}, true},    {"ellipse", {4, 100}, false},
        {"ellipse", {-5, -5}, true}, {"circle", {4, 4}, false}, {"circle", {100, 0}, true},
        {"circle", {-40, -10}, true}, {"text", {50, 50}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.to.x) + "," + std::to_string(c.to.y));
        manager->tool = c.tool;
        // With the last argument true the shape is final and must pass the tool's minimum size;
        // false builds a preview.
        EXPECT_EQ(manager->_build_shape(0, 0, c.to.x, c.to.y, true).has_value(), c.kept);
        if (std::string(c.tool) != "text") {
            // Previews ignore the minimum, so even a zero-length drag yields one; text is left out
            // of this check.
            EXPECT_TRUE(manager->_build_shape(0, 0, c.to.x, c.to.y, false)) << "previews any size";
        }
    }
}

TEST_F(StrokesTest, AClickAtOnePointLeavesNothing) {
    for (const char* tool : {"line", "rect", "ellipse", "circle"}) {
        manager->tool = tool;
        // A press creates the preview item at once; releasing at the same point must remove it and
        // store nothing.
        manager->on_press(500, 500);
        EXPECT_TRUE(manager->_preview_id);
        manager->on_release(500, 500);
        EXPECT_FALSE(manager->_preview_id);
        EXPECT_FALSE(manager->_start);
        EXPECT_TRUE(canvas().items().empty());
        EXPECT_TRUE(manager->shapes.empty());
    }
}

TEST_F(StrokesTest, OnlyTheEditStateStartsStrokes) {
    manager->add_shape(manager->_build_shape(0, 0, 50, 50, true).value());
    // With one shape stored, toggling moves "edit" to "pin"; presses there, and later in "off",
    // must not begin a stroke.
    manager->toggle();
    ASSERT_EQ(manager->state, "pin");
    manager->on_press(10, 10);
    EXPECT_FALSE(manager->_start);
    manager->hide_all();
    manager->on_press(10, 10);
    EXPECT_FALSE(manager->_start);
}

TEST_F(StrokesTest, CalloutDragsOpenTheEntryOnlyWhenLongEnough) {
    manager->tool = "callout";
    // The press draws a guide line that follows motion; a 3-pixel drag opens no entry, while the
    // 30-pixel drag below opens it at the release point.
    manager->on_press(100, 100);
    ASSERT_TRUE(manager->_callout_line);
    manager->on_motion(103, 102);
    EXPECT_EQ(canvas().coords(*manager->_callout_line), (std::vector<int>{100, 100, 103, 102}));
    manager->on_release(103, 103);
    EXPECT_FALSE(manager->_callout_line);
    EXPECT_FALSE(manager->_callout_anchor);
    EXPECT_FALSE(manager->text_entry);
    EXPECT_TRUE(canvas().items().empty()) << "the guide line is gone";

    manager->on_press(100, 100);
    manager->on_motion(130, 100);
    manager->on_release(130, 100);
    ASSERT_TRUE(manager->text_entry);
    EXPECT_EQ(manager->text_entry->x, 130);
    ASSERT_TRUE(manager->_callout_anchor);
    EXPECT_EQ(*manager->_callout_anchor, (Point{100, 100}));

    // A press while the entry is open only closes it.
    manager->tool = "line";
    // The first press only closes the open field; the second, with no field open, starts the line.
    manager->on_press(300, 300);
    EXPECT_FALSE(manager->text_entry);
    EXPECT_FALSE(manager->_start);
    manager->on_press(300, 300);
    EXPECT_TRUE(manager->_start);
}

TEST_F(StrokesTest, ListChangesRedrawAndNoChangeDoesNot) {
    annotator::ItemId m = mark();
    manager->undo();  // empty: nothing, not even a redraw
    EXPECT_TRUE(has(m));
    // A non-zero lifetime makes pinning schedule a tick; firing it at once finds nothing expired.
    manager->lifetime = 5;
    manager->add_shape(manager->_build_shape(0, 0, 50, 50, true).value());
    EXPECT_FALSE(has(m));
    m = mark();
    manager->toggle();  // pin: the tick runs, nothing is due
    app->fire();
    EXPECT_TRUE(has(m)) << "a tick that removes nothing does not redraw";
    manager->add_shape(manager->_build_shape(0, 0, 70, 70, true).value());
    manager->undo();
    ASSERT_EQ(manager->shapes.size(), 1u);
    EXPECT_EQ(manager->shapes[0].coords, (std::vector<int>{0, 0, 50, 50})) << "the newest went";
    m = mark();
    // Clearing redraws but keeps "pin" and its single pending job.
    manager->clear();
    EXPECT_TRUE(manager->shapes.empty());
    EXPECT_FALSE(has(m));
    EXPECT_EQ(manager->state, "pin");
    EXPECT_EQ(app->jobs.size(), 1u) << "clear leaves the timer";
}

TEST_F(StrokesTest, FontSizeFollowsTheWidth) {
    // Expected font size for widths 1 to 12, indexed by width minus one.
    const int sizes[] = {12, 14, 16, 19, 21, 23, 25, 27, 29, 32, 34, 36};
    for (int w = 1; w <= 12; ++w) {
        manager->width = w;
        EXPECT_EQ(manager->font_size(), sizes[w - 1]) << "width " << w;
    }
}

}  // namespace
}  // namespace anntest
