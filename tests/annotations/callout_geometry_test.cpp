/*
 * Checks callout_geometry on one text box against anchors inside, on and around its frame. In
 * every case the frame is the box grown by four on each side; the arrow start is the anchor
 * clamped into the frame, or none when the anchor already lies inside or on its border.
 */
#include "annotations/callout_geometry.h"

#include <gtest/gtest.h>

namespace {

using annotator::Point;

// A text image covering x 100..160, y 200..230 (right and bottom exclusive, as the canvas
// reports it): the frame runs 96..164 by 196..234.
TEST(CalloutGeometry, FrameSitsFourOutsideAndTheArrowStartsAtItsNearestPoint) {
    const annotator::Box image{100, 200, 160, 230};
    struct Case {
        const char* where;
        Point anchor;
        std::optional<Point> start;
    } cases[] = {
        {"inside the text", {120, 210}, std::nullopt},
        {"on the left edge", {96, 210}, std::nullopt},
        {"on the bottom-right corner", {164, 234}, std::nullopt},
        {"one left of the edge", {95, 210}, Point{96, 210}},
        {"one below the edge", {130, 235}, Point{130, 234}},
        {"upper left", {10, 20}, Point{96, 196}},
        {"lower right", {500, 900}, Point{164, 234}},
        {"straight above", {150, 0}, Point{150, 196}},
        {"right, level with the text", {300, 215}, Point{164, 215}},
    };
    for (const Case& c : cases) {
        annotator::CalloutGeometry g = annotator::callout_geometry(image, c.anchor);
        EXPECT_EQ(g.x0, 96) << c.where;
        EXPECT_EQ(g.y0, 196) << c.where;
        EXPECT_EQ(g.x1, 164) << c.where;
        EXPECT_EQ(g.y1, 234) << c.where;
        // Clamping each axis separately: (10,20) becomes (96,196), while (300,215) keeps y and
        // becomes (164,215).
        EXPECT_EQ(g.arrow_start, c.start) << c.where;
    }
}

}  // namespace
