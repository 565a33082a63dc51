#include <gtest/gtest.h>

#include <set>

#include "annotations/annotation_toolbar.h"
#include "annotations/text_entry_window.h"
#include "annotations/text_raster.h"
#include "panel_fixture.h"
#include "support/desktop_hosts.h"

namespace paneltest {
namespace {

class TextEntryTest : public PanelTest {
  protected:
    void check_two_lines();
    void check_ring();
    // Chooses a tool and a palette colour on the panel, as the user does.
    void choose(const std::string& tool, size_t palette_index) {
        annotator::AnnotationToolbar& bar = *manager->toolbar;
        for (auto& [name, button] : bar.tool_buttons)
            if (name == tool) click(*button);
        click(*bar.color_buttons[palette_index].second);
        ASSERT_EQ(manager->tool, tool);
    }
    std::string entry_option(const std::string& option) {
        return anntest::tk().call({manager->text_entry->entry, "cget", option});
    }
    // Colours of `after` that are neither what `before` showed at their place nor `colour`.
    static std::set<std::string> strays(const platform::Rect& area,
                                        const anntest::ScreenGrab& before,
                                        const anntest::ScreenGrab& after,
                                        const std::string& colour) {
        std::set<std::string> out;
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x)
                if (after.pixel(x, y) != colour && after.pixel(x, y) != before.pixel(x, y))
                    out.insert(after.pixel(x, y));
        return out;
    }
};

void TextEntryTest::check_two_lines() {
    open_session();
    choose("text", 3);  // "#2ecc71"
    const platform::Rect area{500, 500, 260, 140};
    settle();
    anntest::ScreenGrab before(area);

    click_at(500, 500);
    ASSERT_TRUE(manager->text_entry);
    type("abc");
    key("shift+Return");
    settle();
    // Right after the line break the field measures 8 characters by 2 lines.
    EXPECT_EQ(entry_option("-width"), "8");
    EXPECT_EQ(entry_option("-height"), "2");
    type("def");
    EXPECT_EQ(manager->_text_preview_ids.size(), 2u) << "image and frame while typing";
    key("Return");

    ASSERT_EQ(manager->shapes.size(), 1u);
    const annotator::Shape& s = manager->shapes[0];
    EXPECT_EQ(s.type, "text");
    EXPECT_EQ(s.text, "abc\ndef");
    EXPECT_EQ(s.coords, (std::vector<int>{500, 500}));
    EXPECT_EQ(s.color, "#2ecc71");
    EXPECT_EQ(s.font, manager->font_size());
    EXPECT_FALSE(manager->text_entry);
    EXPECT_FALSE(manager->_callout_anchor);
    EXPECT_TRUE(manager->_text_preview_ids.empty());
    EXPECT_TRUE(manager->_text_preview_photos.empty());
    EXPECT_EQ(manager->state, "edit");

    settle();
    anntest::ScreenGrab after(area);
    EXPECT_GT(after.count("#2ecc71"), 100);
    std::set<std::string> other = strays(area, before, after, "#2ecc71");
    EXPECT_TRUE(other.empty()) << other.size() << " other colours, e.g. " << *other.begin();
    // Both lines are drawn: ink above and below the second line's top.
    const int line_top = manager->font_size() + 4;
    std::vector<annotator::Point> upper, lower;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) (y < line_top ? upper : lower).push_back({x, y});
    EXPECT_GT(after.count_at(upper, "#2ecc71"), 30);
    EXPECT_GT(after.count_at(lower, "#2ecc71"), 30);
}

TEST_F(TextEntryTest, CalloutShowsItsArrowToThePressedPoint) {
    open_session();
    choose("callout", 0);  // "#e74c3c"
    drag(700, 700, 900, 560);
    ASSERT_TRUE(manager->text_entry);
    ASSERT_TRUE(manager->_callout_anchor);
    EXPECT_EQ(*manager->_callout_anchor, (annotator::Point{700, 700}));
    type("note");
    EXPECT_EQ(manager->_text_preview_ids.size(), 3u) << "image, frame and arrow while typing";
    key("Return");

    ASSERT_EQ(manager->shapes.size(), 1u);
    const annotator::Shape& s = manager->shapes[0];
    EXPECT_EQ(s.type, "callout");
    EXPECT_EQ(s.text, "note");
    EXPECT_EQ(s.coords, (std::vector<int>{900, 560}));
    ASSERT_TRUE(s.anchor);
    EXPECT_EQ(*s.anchor, (annotator::Point{700, 700}));

    // The arrowhead ends at the anchor; the line runs from there towards the text.
    settle();
    anntest::ScreenGrab tip({697, 697, 7, 7});
    EXPECT_GT(tip.count("#e74c3c"), 0);
    anntest::ScreenGrab mid({780, 620, 60, 60});
    EXPECT_GT(mid.count("#e74c3c"), 0);
}

TEST_F(TextEntryTest, EscapeDropsTheEntryAndTheSessionGoesOn) {
    open_session();
    choose("text", 1);
    click_at(600, 600);
    ASSERT_TRUE(manager->text_entry);
    type("gone");
    key("Escape");
    EXPECT_TRUE(manager->shapes.empty());
    EXPECT_FALSE(manager->text_entry);
    EXPECT_TRUE(manager->_text_preview_ids.empty());
    ASSERT_EQ(manager->state, "edit");
    EXPECT_TRUE(manager->toolbar->win->winfo_ismapped());
    EXPECT_EQ(resumes(), 0);
    EXPECT_EQ(x_focus(), manager->input->win);
    // The keyboard is back on the input window: Esc there ends the drawing session.
    key("Escape");
    EXPECT_EQ(manager->state, "off");
    EXPECT_EQ(resumes(), 1);
}

TEST_F(TextEntryTest, UnderAWindowManagerEscapeClosesThePanelOnceTheFieldHasClosed) {
    testsupport::WindowManager wm;
    ASSERT_TRUE(wm.ready());
    struct Case {
        const char* end;  // the key that closes the field
        const char* after_escape;
    };
    for (Case c : {Case{"Return", "pin"}, Case{"Escape", "off"}}) {
        SCOPED_TRACE(c.end);
        open_session();
        choose("text", 1);
        click_at(600, 600);
        ASSERT_TRUE(manager->text_entry);
        type("note");
        const int resumed = resumes();
        key(c.end);
        ASSERT_FALSE(manager->text_entry);
        ASSERT_EQ(manager->state, "edit");
        // The window manager answers a focus that fell to the root by giving it to a window of
        // its own choice: what it made of the close is done once it answers us.
        ASSERT_TRUE(testsupport::WindowManager::round_trip());
        settle();
        EXPECT_EQ(x_focus(), manager->input->win);
        key("Escape");
        EXPECT_EQ(manager->state, c.after_escape);
        EXPECT_EQ(resumes(), resumed + 1);
        manager->hide_all();
        settle();
    }
}

TEST_F(TextEntryTest, BlankTextStoresNothingAndClearsTheAnchor) {
    open_session();
    choose("callout", 2);
    drag(400, 700, 600, 600);
    ASSERT_TRUE(manager->text_entry);
    type("   ");
    key("Return");
    EXPECT_TRUE(manager->shapes.empty());
    EXPECT_FALSE(manager->_callout_anchor);
    EXPECT_FALSE(manager->text_entry);
}

TEST_F(TextEntryTest, APressOnTheInputWindowCommitsTheOpenFieldAndStartsNothingElse) {
    open_session();
    choose("text", 5);
    click_at(300, 700);
    type("  word  ");
    click_at(800, 800);
    ASSERT_EQ(manager->shapes.size(), 1u);
    EXPECT_EQ(manager->shapes[0].text, "word");
    EXPECT_FALSE(manager->text_entry) << "the press opened no second field";
}

// Enter and a focus loss handled in one turn of the loop reach the same field twice.
TEST_F(TextEntryTest, ASecondCloseInTheSameTurnStoresNothingMore) {
    open_session();
    manager->request_text(200, 800);
    ASSERT_TRUE(manager->text_entry);
    annotator::TextEntryWindow* field = manager->text_entry.get();
    anntest::tk().call({field->entry, "insert", "end", "twice"});
    EXPECT_EQ(field->_on_return(), "break");
    // The field is closed but not yet freed: its own handlers may still be on the stack.
    field->_commit();
    field->_cancel();
    ASSERT_EQ(manager->shapes.size(), 1u);
    EXPECT_EQ(manager->shapes[0].text, "twice");
    EXPECT_FALSE(manager->text_entry);
    settle();
}

TEST_F(TextEntryTest, EnterWithoutShiftCommitsWhateverElseIsHeld) {
    open_session();
    manager->request_text(200, 800);
    ASSERT_TRUE(manager->text_entry);
    anntest::tk().call({manager->text_entry->entry, "insert", "end", "ctrl"});
    settle();
    key("ctrl+Return");
    ASSERT_EQ(manager->shapes.size(), 1u);
    EXPECT_EQ(manager->shapes[0].text, "ctrl");
}

void TextEntryTest::check_ring() {
    open_session();
    const platform::Rect area{980, 280, 240, 160};
    settle();
    anntest::ScreenGrab before(area);
    manager->request_text(1010, 310);
    settle(150);
    ASSERT_TRUE(manager->text_entry);
    const std::string field = *manager->text_entry->win;
    // The point, where the text's top-left corner goes, inside the grabbed area.
    const int px = 30, py = 30;
    // The ring's colour frames the field; inside it the screen shows through.
    auto expect_ring = [&](const char* when, int* height) {
        SCOPED_TRACE(when);
        const auto [left, top, w, h] = manager->text_entry->ring();
        const int rx = left - area.left, ry = top - area.top;
        // A compositor shows a new shape a moment later.
        auto ring_shown = [&, rx = rx, ry = ry, w = w, h = h] {
            anntest::ScreenGrab now(area);
            return now.pixel(rx + w / 2, ry + h - 1) != before.pixel(rx + w / 2, ry + h - 1) &&
                   now.pixel(rx + w / 2, ry + h - 3) == before.pixel(rx + w / 2, ry + h - 3);
        };
        anntest::tk().run_until(ring_shown, std::chrono::seconds(3));
        anntest::ScreenGrab open(area);
        // The ring's corner is the window's.
        EXPECT_EQ(std::stoi(anntest::tk().call({"winfo", "rootx", field})), left);
        EXPECT_EQ(std::stoi(anntest::tk().call({"winfo", "rooty", field})), top);
        ASSERT_GT(w, 10);
        ASSERT_GE(rx, 0);
        ASSERT_GE(ry, 0);
        ASSERT_LT(ry + h, area.height);
        // Above and left of the point, beyond the preview's dashed frame 4 pixels out.
        EXPECT_LT(rx + 2, px - 4);
        EXPECT_LT(ry + 2, py - 4);
        EXPECT_NE(open.pixel(rx, ry), before.pixel(rx, ry)) << "ring corner";
        EXPECT_NE(open.pixel(rx + w / 2, ry + h - 1), before.pixel(rx + w / 2, ry + h - 1));
        for (int y = ry + 3; y < ry + h - 3; ++y)
            for (int x = rx + 3; x < rx + w - 3; ++x)
                ASSERT_EQ(open.pixel(x, y), before.pixel(x, y))
                    << "inside the ring at " << x << "," << y;
        *height = h;
    };
    int one_line = 0, two_lines = 0;
    expect_ring("opened", &one_line);
    // A line break grows the field after it is on the screen; the ring follows at once.
    anntest::tk().call({manager->text_entry->entry, "insert", "end", "ab\ncd"});
    manager->text_entry->_on_return(0x0001);
    settle(150);
    expect_ring("grown to two lines", &two_lines);
    EXPECT_GT(two_lines, one_line);
    manager->_destroy_text_entry();
}

// While typing, the ring stays outside the text and its dashed frame, also when the text grows
// past the field's first size: every letter of the preview shows whole.
TEST_F(TextEntryTest, TheRingNeverCoversTheTextBeingTyped) {
    open_session();
    choose("text", 3);  // "#2ecc71"
    click_at(600, 500);
    ASSERT_TRUE(manager->text_entry);
    for (const char* text : {"Text Tj", " and then a good deal more of it"}) {
        SCOPED_TRACE(text);
        type(text);
        settle(150);
        ASSERT_EQ(manager->_text_preview_ids.size(), 2u);
        std::optional<annotator::Box> box =
            manager->display->canvas.bbox(manager->_text_preview_ids[0]);
        ASSERT_TRUE(box);
        const auto [rx, ry, w, h] = manager->text_entry->ring();
        // The ring is what shows there.
        anntest::ScreenGrab corner({rx, ry, 1, 1}), inside({rx + 3, ry + 3, 1, 1});
        EXPECT_EQ(corner.pixel(0, 0), "#d9d9d9");
        EXPECT_NE(inside.pixel(0, 0), "#d9d9d9");
        // The ring's inner edge lies outside the dashed frame, on every side.
        EXPECT_LT(rx + 2, box->x0 - 4);
        EXPECT_LT(ry + 2, box->y0 - 4);
        EXPECT_GT(rx + w - 2, box->x1 + 4);
        EXPECT_GT(ry + h - 2, box->y1 + 4);
        // Every ink pixel of the preview is on the screen in the text's colour.
        const annotator::RgbaImage ink = annotator::_text_to_image(manager->text_entry->_text(),
                                                                   "#2ecc71", manager->font_size());
        anntest::ScreenGrab shown({box->x0, box->y0, ink.width, ink.height});
        int covered = 0, inked = 0;
        for (int y = 0; y < ink.height; ++y)
            for (int x = 0; x < ink.width; ++x) {
                if (ink.rgba[4 * (static_cast<size_t>(y) * ink.width + x) + 3] == 0) continue;
                ++inked;
                if (shown.pixel(x, y) != "#2ecc71") ++covered;
            }
        EXPECT_GT(inked, 50);
        EXPECT_EQ(covered, 0) << "of " << inked << " ink pixels";
    }
    key("Escape");
}

TEST_F(TextEntryTest, TwoTypedLinesBecomeOneHardEdgedTextShape) { check_two_lines(); }

TEST_F(TextEntryTest, UnderACompositorTwoLinesAreAsHardEdged) {
    anntest::Compositor picom;
    check_two_lines();
}

TEST_F(TextEntryTest, TheFieldShowsOnlyAThinRingAtItsPoint) { check_ring(); }

TEST_F(TextEntryTest, UnderACompositorTheFieldShowsTheSameRing) {
    anntest::Compositor picom;
    check_ring();
}

}  // namespace
}  // namespace paneltest
