// What the display puts on its canvas for each kind of shape, and the windows' own contracts.
#include <gtest/gtest.h>

#include "annotations/annotation_fixture.h"

namespace anntest {
namespace {

using annotator::ItemId;
using annotator::Point;
using annotator::Shape;

// Builds a stroke of the given kind with colour "#3498db" and width 5. The kind is not checked, so
// an unknown one such as "star" goes straight to the display.
Shape stroke(const char* type, std::vector<int> coords) {
    Shape s;
    s.type = type;
    s.coords = std::move(coords);
    s.color = "#3498db";
    s.width = 5;
    return s;
}

// The callout always puts the same text at the same point with font 21. Only the anchor varies,
// and the anchor decides whether the display adds an arrow.
Shape callout(Point anchor) {
    Shape s;
    s.type = "callout";
    s.coords = {400, 300};
    s.anchor = anchor;
    s.color = "#3498db";
    s.width = 5;
    s.text = "Look";
    s.font = 21;
    return s;
}

class DisplayTest : public AnnotationTest {
  protected:
    // Each display test starts inside a session, so manager->display exists before canvas() is
    // used.
    void SetUp() override {
        AnnotationTest::SetUp();
        manager->toggle();
        settle(20);
    }
    annotator::ShapeCanvas& canvas() { return manager->display->canvas; }
};

TEST_F(DisplayTest, StrokesBecomeOneItemEachWithTheDragsGeometry) {
    struct Case {
        Shape shape;
        std::vector<int> coords;
    };
    // Circle cases traced: a drag from (100, 100) to (130, 110) is 30 x 10, so its longer side is
    // 30 and it gives (130, 130). A drag to (90, 60) is 10 left and 40 up, so the square grows 40
    // towards the release, to (60, 60).
    const std::vector<Case> cases = {
        {stroke("line", {10, 20, 300, 40}), {10, 20, 300, 40}},
        {stroke("rect", {300, 200, 100, 100}), {300, 200, 100, 100}},
        {stroke("ellipse", {100, 100, 400, 200}), {100, 100, 400, 200}},
        // Circles: the press point is a corner, the longer side of the drag the side.
        {stroke("circle", {100, 100, 130, 110}), {100, 100, 130, 130}},
        {stroke("circle", {100, 100, 90, 60}), {100, 100, 60, 60}},
        {stroke("circle", {100, 100, 100, 140}), {100, 100, 140, 140}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape.type);
        canvas().delete_all();
        // The kept form and the preview form are both drawn without clearing in between. So each
        // case must end with exactly two items, and both must carry the same coordinates.
        for (bool preview : {false, true}) {
            std::optional<ItemId> id = manager->display->_draw_shape(c.shape, preview);
            ASSERT_TRUE(id);
            EXPECT_EQ(canvas().coords(*id), c.coords);
        }
        EXPECT_EQ(canvas().items().size(), 2u);
    }
    EXPECT_FALSE(manager->display->_draw_shape(stroke("star", {0, 0, 9, 9})));
}

TEST_F(DisplayTest, PreviewsAreDashedAndShapesSolid) {
    for (bool preview : {false, true}) {
        canvas().delete_all();
        manager->display->_draw_shape(stroke("rect", {100, 100, 300, 200}), preview);
        // The top edge is sampled at y 100 for x 110 to 289. That is 180 pixels, away from the
        // corners.
        canvas().render_damage();
        int lit = 0;
        // A pixel counts as lit when its top byte, bits 24 to 31, is nonzero.
        for (int x = 110; x < 290; ++x) lit += (canvas().pixel(x, 100) >> 24) != 0;
        // A solid edge must light all 180 pixels. A dashed edge must light strictly between 60 and
        // 120 of them.
        if (preview) {
            EXPECT_GT(lit, 60);
            EXPECT_LT(lit, 120);
        } else {
            EXPECT_EQ(lit, 180);
        }
    }
}

TEST_F(DisplayTest, CalloutFrameAndArrowToTheNearestPointOfTheFrame) {
    // The text image's box is the raster's; the frame and the arrow follow from it.
    const std::optional<ItemId> probe = manager->display->_draw_shape(callout({400, 300}));
    ASSERT_TRUE(probe);
    const std::vector<ItemId> probe_items = canvas().items();
    ASSERT_GE(probe_items.size(), 2u);
    const annotator::Box text = *canvas().bbox(probe_items[0]);
    // The frame is the text's bounding box grown by 4 pixels on every side. For example, a text
    // box from (350, 290) to (450, 310) gives a frame from (346, 286) to (454, 314).
    const int rx0 = text.x0 - 4, ry0 = text.y0 - 4, rx1 = text.x1 + 4, ry1 = text.y1 + 4;
    EXPECT_EQ(canvas().coords(probe_items[1]), (std::vector<int>{rx0, ry0, rx1, ry1}));
    struct Case {
        Point anchor;
        bool arrow;
        Point from;
    };
    // An anchor on the frame itself gets no arrow. Outside the frame, the arrow starts at the
    // nearest frame point: a corner for a diagonal offset, otherwise the point straight above,
    // below or beside the anchor. The last case keeps y at ry0 + 1 and moves x to rx1.
    const std::vector<Case> cases = {
        {{rx0, ry0}, false, {}},                          // on the frame's corner
        {{(rx0 + rx1) / 2, ry1}, false, {}},              // on its edge
        {{rx0 - 100, ry0 - 50}, true, {rx0, ry0}},        // diagonal: from the corner
        {{(rx0 + rx1) / 2, ry1 + 80}, true, {(rx0 + rx1) / 2, ry1}},  // below: straight down
        {{rx1 + 60, ry0 + 1}, true, {rx1, ry0 + 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.anchor.x) + "," + std::to_string(c.anchor.y));
        canvas().delete_all();
        const std::optional<ItemId> id = manager->display->_draw_shape(callout(c.anchor));
        const std::vector<ItemId> items = canvas().items();
        // The text image and the frame are the first two items. The arrow, when drawn, is the
        // third, and its id is what _draw_shape returns.
        ASSERT_EQ(items.size(), c.arrow ? 3u : 2u);
        if (!c.arrow) {
            EXPECT_EQ(id, items[0]) << "without an arrow the text's item is the result";
            continue;
        }
        EXPECT_EQ(id, items[2]);
        EXPECT_EQ(canvas().coords(items[2]),
                  (std::vector<int>{c.from.x, c.from.y, c.anchor.x, c.anchor.y}));
    }
}

TEST_F(DisplayTest, RedrawReplacesEveryItemAndForgottenIdsDeleteNothing) {
    manager->shapes = {stroke("line", {0, 0, 50, 50}), stroke("rect", {60, 60, 90, 90})};
    // This item is made outside the shape list. Redraw must remove it with everything else,
    // leaving one item per shape.
    const ItemId foreign = canvas().create_line(5, 5, 500, 5, {});
    manager->display->redraw();
    EXPECT_EQ(canvas().items().size(), 2u);
    // Its id now names nothing, so deleting it must not remove any other item.
    canvas().delete_item(foreign);  // names nothing any more
    EXPECT_EQ(canvas().items().size(), 2u);
    manager->shapes.clear();
    manager->display->redraw();
    EXPECT_TRUE(canvas().items().empty());
    // A redraw with no shapes also empties _images.
    EXPECT_TRUE(manager->display->_images.empty());
}

TEST_F(DisplayTest, WindowsCoverTheVirtualScreenWithItsOffsets) {
    // geometry_of writes width x height, then both offsets with their signs. So a left edge of
    // -1920 shows as +-1920.
    EXPECT_EQ(annotator::geometry_of({-1920, 0, 3840, 1080}), "3840x1080+-1920+0");
    manager->hide_all();
    // A fresh manager is told there is one 800 x 600 monitor at (50, 40). The display's offsets
    // must become that monitor's corner.
    manager = std::make_unique<annotator::AnnotationManager>(*app);
    app->manager = manager.get();
    manager->monitors = [] { return std::vector<platform::Rect>{{50, 40, 800, 600}}; };
    manager->toggle();
    settle();
    EXPECT_EQ(manager->display->offset_x, 50);
    EXPECT_EQ(manager->display->offset_y, 40);
    // The top-left pixel of the virtual screen is canvas point (0, 0).
    xdotool({"mousemove", "50", "40", "mousedown", "1"});
    settle();
    ASSERT_TRUE(manager->_start);
    EXPECT_EQ(*manager->_start, (Point{0, 0}));
    xdotool({"mouseup", "1"});
    settle();
}

TEST_F(DisplayTest, InputWindowComesBackWithTheFocusAndWritesOneLine) {
    testing::internal::CaptureStdout();
    // Building an input window prints exactly one line, giving its geometry and alpha.
    annotator::AnnotationInput probe(*manager, {0, 0, 100, 100});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "🎨 [Аннотации] Окно ввода создано: 100x100+0+0, alpha=0.01\n");
    probe.destroy();
    probe.destroy();  // a second time does nothing
    // After destroy, the window handle reads 0.
    EXPECT_EQ(probe.win, 0u);

    // Deactivating unmaps the session's input window. Reactivating maps it again and must also
    // give it the X focus.
    manager->input->set_active(false);
    settle(20);
    EXPECT_FALSE(x_mapped(manager->input->win));
    manager->input->set_active(true);
    settle(20);
    EXPECT_TRUE(x_mapped(manager->input->win));
    EXPECT_EQ(focus_window(), manager->input->win);
}

}  // namespace
}  // namespace anntest
