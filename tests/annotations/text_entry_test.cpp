#include <gtest/gtest.h>

#include <set>

#include "annotations/annotation_toolbar.h"
#include "annotations/text_entry_window.h"
#include "panel_fixture.h"

namespace paneltest {
namespace {

class TextEntryTest : public PanelTest {
  protected:
    // Chooses a tool and a palette colour on the panel, as the user does.
    void choose(const std::string& tool, size_t palette_index) {
        annotator::AnnotationToolbar& bar = *manager->toolbar;
        for (auto& [name, button] : bar.tool_buttons)
            if (name == tool) click(*button);
        click(*bar.color_buttons[palette_index].second);
        ASSERT_EQ(manager->tool, tool);
    }
    std::string entry_option(const std::string& option) {
        return kittest::tk().call({manager->text_entry->entry, "cget", option});
    }
    // Every pixel of `after` is what `before` showed there or exactly `colour`; returns how many
    // are the colour.
    static int count_colour_or_unchanged(const Grab& before, const Grab& after, unsigned colour,
                                         std::set<unsigned>* strays) {
        int coloured = 0;
        for (size_t i = 0; i < after.pixels.size(); ++i) {
            if (after.pixels[i] == colour) {
                ++coloured;
            } else if (after.pixels[i] != before.pixels[i]) {
                strays->insert(after.pixels[i]);
            }
        }
        return coloured;
    }
};

TEST_F(TextEntryTest, TwoTypedLinesBecomeOneHardEdgedTextShape) {
    open_session();
    choose("text", 3);  // "#2ecc71"
    const platform::Rect area{500, 500, 260, 140};
    Grab before = grab(area);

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

    Grab after = grab(area);
    std::set<unsigned> strays;
    int coloured = count_colour_or_unchanged(before, after, 0x2ecc71, &strays);
    EXPECT_GT(coloured, 100);
    EXPECT_TRUE(strays.empty()) << strays.size() << " other colours, e.g. " << std::hex
                                << (strays.empty() ? 0 : *strays.begin());
    // Both lines are drawn: ink in the upper and in the lower half of the text.
    int line_step = after.area.top + manager->font_size() + 4;
    int upper = 0, lower = 0;
    for (int y = area.top; y < area.top + area.height; ++y)
        for (int x = area.left; x < area.left + area.width; ++x)
            if (after.at(x, y) == 0x2ecc71) ++(y < line_step ? upper : lower);
    EXPECT_GT(upper, 30);
    EXPECT_GT(lower, 30);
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
    Grab near = grab({690, 690, 21, 21});
    int at_tip = 0;
    for (int y = 697; y <= 703; ++y)
        for (int x = 697; x <= 703; ++x) at_tip += near.at(x, y) == 0xe74c3c;
    EXPECT_GT(at_tip, 0);
    Grab mid = grab({780, 620, 60, 60});
    int on_line = 0;
    for (unsigned p : mid.pixels) on_line += p == 0xe74c3c;
    EXPECT_GT(on_line, 0);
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
    EXPECT_EQ(app.resumes, 0);
    EXPECT_EQ(x_focus(), manager->input->win);
    // The keyboard is back on the input window: Esc there ends the drawing session.
    key("Escape");
    EXPECT_EQ(manager->state, "off");
    EXPECT_EQ(app.resumes, 1);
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
    kittest::tk().call({field->entry, "insert", "end", "twice"});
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
    kittest::tk().call({manager->text_entry->entry, "insert", "end", "ctrl"});
    settle();
    key("ctrl+Return");
    ASSERT_EQ(manager->shapes.size(), 1u);
    EXPECT_EQ(manager->shapes[0].text, "ctrl");
}

TEST_F(TextEntryTest, TheFieldShowsOnlyAThinRingAtItsPoint) {
    open_session();
    const platform::Rect area{1000, 300, 200, 80};
    Grab before = grab(area);
    manager->request_text(1010, 310);
    settle(150);
    Grab open = grab(area);
    // The ring's colour frames the field; inside it the screen shows through.
    const std::string top = *manager->text_entry->win;
    const int w = std::stoi(kittest::tk().call({"winfo", "width", top}));
    const int h = std::stoi(kittest::tk().call({"winfo", "height", top}));
    ASSERT_GT(w, 10);
    ASSERT_GT(h, 10);
    EXPECT_NE(open.at(1010, 310), before.at(1010, 310)) << "ring corner";
    EXPECT_NE(open.at(1010 + w / 2, 310 + h - 1), before.at(1010 + w / 2, 310 + h - 1));
    for (int y = 313; y < 310 + h - 3; ++y)
        for (int x = 1013; x < 1010 + w - 3; ++x)
            ASSERT_EQ(open.at(x, y), before.at(x, y)) << "inside the ring at " << x << "," << y;
    manager->_destroy_text_entry();
}

}  // namespace
}  // namespace paneltest
