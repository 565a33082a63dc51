/*
 * Drives the tool panel of a live drawing session with the real pointer and keyboard, and checks
 * what each control writes into the manager. The tool and colour tests read button options to see
 * which button is marked. The colour dialog is answered from inside its own modal loop by a timer
 * that reschedules itself. Stacking checks compare the panel's root-level frame with the input
 * window, using stacking_index and toplevel_frame. Other tests cover moving the panel, the slider
 * and lifetime carrying over to a new panel, placement, Escape on the panel, and tooltips.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "annotations/annotation_toolbar.h"
#include "annotations/text_entry_window.h"
#include "panel_fixture.h"
#include "settings/lang.h"

namespace paneltest {
namespace {

using annotator::AnnotationToolbar;

// Searches the panel's named tool buttons in order. A missing name throws, so the test fails at
// once.
kit::Button& tool_button(AnnotationToolbar& bar, const std::string& tool) {
    for (auto& [name, button] : bar.tool_buttons)
        if (name == tool) return *button;
    throw std::runtime_error("no tool button " + tool);
}

TEST_F(PanelTest, ToolButtonsChooseTheKindOfTheNextStroke) {
    open_session();
    AnnotationToolbar& bar = *manager->toolbar;
    // For each tool, only the chosen button gets the yellow border, and every button keeps border
    // width 2. A drag then draws that kind with the drag's exact corners.
    for (const char* tool : {"rect", "ellipse", "circle", "line"}) {
        SCOPED_TRACE(tool);
        click(tool_button(bar, tool));
        EXPECT_EQ(manager->tool, tool);
        for (auto& [name, button] : bar.tool_buttons) {
            kit::ButtonOptions o = button->options();
            EXPECT_EQ(*o.border_width, 2);
            EXPECT_EQ(o.border_color->light(), name == tool ? "#f1c40f" : "#3a3a3a") << name;
        }
        const size_t before = manager->shapes.size();
        drag(300, 400, 420, 480);
        ASSERT_EQ(manager->shapes.size(), before + 1);
        EXPECT_EQ(manager->shapes.back().type, tool);
        EXPECT_EQ(manager->shapes.back().coords, (std::vector<int>{300, 400, 420, 480}));
    }
}

TEST_F(PanelTest, SwatchSetsTheColourAndMarksOnlyItself) {
    open_session();
    AnnotationToolbar& bar = *manager->toolbar;
    // There are eight swatches. The chosen one gets a white border of width 2; the rest get width
    // 0 and a border in their own colour.
    ASSERT_EQ(bar.color_buttons.size(), 8u);
    for (size_t pick : {0u, 5u, 7u}) {
        click(*bar.color_buttons[pick].second);
        EXPECT_EQ(manager->color, bar.color_buttons[pick].first);
        for (size_t i = 0; i < bar.color_buttons.size(); ++i) {
            kit::ButtonOptions o = bar.color_buttons[i].second->options();
            EXPECT_EQ(*o.border_width, i == pick ? 2 : 0) << i;
            EXPECT_EQ(o.border_color->light(), i == pick ? "#ffffff" : bar.color_buttons[i].first);
        }
    }
    // Swatch 7 was picked last, so the stroke carries its colour, white.
    drag(300, 400, 420, 480);
    EXPECT_EQ(manager->shapes.back().color, "#ffffff");
    // The key colour itself would be invisible on the display.
    bar.select_color("#FF00FF");
    // Magenta in upper case still becomes "#fe00fe". That matches no swatch, so no swatch stays
    // marked.
    EXPECT_EQ(manager->color, "#fe00fe");
    for (auto& [color, button] : bar.color_buttons) EXPECT_EQ(*button->options().border_width, 0);
}

// What the colour dialog does, driven from inside its own modal loop.
struct DialogStep {
    const char* typed;   // into the dialog's selection field; nullptr: cancel
    const char* colour;  // the manager's colour after
    int marked;          // palette button marked after, -1: none
};

TEST_F(PanelTest, ColourDialogGoesThroughTheKeyColourGuardAndNeverSitsUnderTheInput) {
    open_session();
    AnnotationToolbar& bar = *manager->toolbar;
    const unsigned long input = manager->input->win;
    // The key colour is altered as with select_color and unmarks every swatch. A palette colour
    // marks its own swatch, here swatch 0. Cancel keeps both the colour and the mark.
    const DialogStep steps[] = {
        {"#ff00ff", "#fe00fe", -1},
        {"#e74c3c", "#e74c3c", 0},
        {nullptr, "#e74c3c", 0},
    };
    for (const DialogStep& step : steps) {
        SCOPED_TRACE(step.typed ? step.typed : "cancel");
        bool input_shown_during = true;
        int holds_during = 0;
        // _choose_color blocks in the dialog's modal loop. So a Tk timer answers the dialog,
        // rescheduling itself every 20 ms until the dialog is ready.
        std::function<void()> answer = [&] {
            kit::Tk& tk = anntest::tk();
            const std::string dlg = ".__tk__color";
            // Answered once it is on the screen with its colour bars drawn (their selectors are
            // made when the bars first get their size), however long it takes to come up.
            auto ready = [&] {
                if (tk.call({"winfo", "exists", dlg}) != "1" ||
                    tk.call({"winfo", "ismapped", dlg}) != "1")
                    return false;
                for (const char* bar : {"red", "green", "blue"})
                    if (tk.call({"info", "exists", "::tk::dialog::color::__tk__color(" +
                                                       std::string(bar) + ",index)"}) != "1")
                        return false;
                return true;
            };
            if (!ready()) {
                tk.after(20, answer);
                return;
            }
            // Read while the dialog is up: the input window must be unmapped and exactly one modal
            // hold taken.
            input_shown_during = anntest::x_mapped(input);
            holds_during = *app->modal_holds;
            if (!step.typed) {
                tk.call({dlg + ".bot.cancel", "invoke"});
                return;
            }
            tk.call({dlg + ".top.sel.ent", "delete", "0", "end"});
            tk.call({dlg + ".top.sel.ent", "insert", "0", step.typed});
            // HandleSelEntry makes the dialog take the typed value before OK is invoked.
            tk.call({"tk::dialog::color::HandleSelEntry", dlg});
            tk.call({dlg + ".bot.ok", "invoke"});
        };
        anntest::tk().after(20, answer);
        bar._choose_color();
        settle();
        EXPECT_FALSE(input_shown_during);
        // Modal for the application while it is up, and only then.
        EXPECT_EQ(holds_during, 1);
        EXPECT_EQ(*app->modal_holds, 0);
        EXPECT_EQ(manager->color, step.colour);
        for (size_t i = 0; i < bar.color_buttons.size(); ++i)
            EXPECT_EQ(*bar.color_buttons[i].second->options().border_width,
                      static_cast<int>(i) == step.marked ? 2 : 0)
                << i;
        EXPECT_TRUE(anntest::x_mapped(input));
        // Once the dialog closes, the panel's frame must still stack above the input window.
        EXPECT_GT(stacking_index(toplevel_frame(bar.win->path())), stacking_index(input));
    }
}

TEST_F(PanelTest, PanelStaysAboveTheInputWindowAfterStrokesAndText) {
    open_session();
    const std::string panel = manager->toolbar->win->path();
    const unsigned long input = manager->input->win;
    auto panel_on_top = [&] {
        return stacking_index(toplevel_frame(panel)) > stacking_index(input);
    };
    EXPECT_TRUE(panel_on_top());
    drag(300, 400, 420, 480);
    EXPECT_TRUE(panel_on_top()) << "after a stroke";
    drag(300, 400, 301, 401);  // too small to keep
    EXPECT_TRUE(panel_on_top()) << "after a stroke too small to keep";
    // A text commit through the entry window is a third action after which the stacking is
    // checked.
    click(tool_button(*manager->toolbar, "text"));
    click_at(600, 600);
    ASSERT_TRUE(manager->text_entry);
    type("hi");
    key("Return");
    EXPECT_EQ(manager->shapes.back().text, "hi");
    EXPECT_TRUE(panel_on_top()) << "after a text commit";
}

TEST_F(PanelTest, DraggingByTheBackgroundMovesThePanelAndControlsDoNot) {
    open_session();
    AnnotationToolbar& bar = *manager->toolbar;
    kit::Widget& first = *bar.tool_buttons[0].second;
    kit::Widget& second = *bar.tool_buttons[1].second;
    auto rx = [](const kit::Widget& w) { return w.winfo_rootx(); };
    auto ry = [](const kit::Widget& w) { return w.winfo_rooty(); };
    auto middle = [&](const kit::Widget& w) {
        return std::make_pair(rx(w) + w.winfo_width() / 2, ry(w) + w.winfo_height() / 2);
    };
    struct Case {
        const char* where;
        std::function<std::pair<int, int>()> point;  // screen point of the press, read each time
        bool moves;
    };
    const Case cases[] = {
        {"window margin", [&] { return std::make_pair(rx(*bar.win) + 2, ry(*bar.win) + 2); }, true},
        {"gap between tool buttons",
         [&] {
             // This point lies midway between the right edge of the first tool button and the left
             // edge of the second, at the button's middle height.
             return std::make_pair((rx(first) + first.winfo_width() + rx(second)) / 2,
                                   middle(first).second);
         },
         true},
        {"tool button", [&] { return middle(second); }, false},
        {"slider", [&] { return middle(*bar.slider); }, false},
        {"text of the width caption", [&] { return middle(*bar.lbl_width_text); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        settle();
        // Positions are read fresh in each case, because earlier cases move the panel.
        const int px = rx(*bar.win), py = ry(*bar.win);
        auto [x, y] = c.point();
        drag(x, y, x + 80, y + 40);
        settle();
        const int dx = rx(*bar.win) - px, dy = ry(*bar.win) - py;
        // A move must follow the drag exactly, 80 right and 40 down, and a press on a control must
        // not move the panel at all.
        EXPECT_EQ(dx, c.moves ? 80 : 0);
        EXPECT_EQ(dy, c.moves ? 40 : 0);
    }
}

TEST_F(PanelTest, SliderAndLifetimeWriteTheManagerAndANewPanelStartsFromThem) {
    open_session();
    AnnotationToolbar& bar = *manager->toolbar;
    kit::Slider& s = *bar.slider;
    settle();
    // From the knob to beyond the right end.
    drag(s.winfo_rootx() + s.winfo_width() * 2 / 11, s.winfo_rooty() + s.winfo_height() / 2,
         s.winfo_rootx() + s.winfo_width() + 30, s.winfo_rooty() + s.winfo_height() / 2);
    // Dragging past the right end clamps to the widest line, 12, and the caption follows.
    EXPECT_EQ(manager->width, 12);
    EXPECT_EQ(bar.lbl_width->text(), "12");
    // The fifth choice sets a lifetime of 5, and a later _on_lifetime("7 s") leaves it at 5.
    bar.combo_lifetime->choose(bar.lifetime_values[4]);
    EXPECT_EQ(manager->lifetime, 5);
    bar._on_lifetime("7 s");
    EXPECT_EQ(manager->lifetime, 5);

    manager->pin();  // no shapes: everything goes
    settle();
    ASSERT_EQ(manager->state, "off");
    open_session();
    AnnotationToolbar& fresh = *manager->toolbar;
    // The new panel starts from the manager's lifetime and width, not from fixed values.
    EXPECT_EQ(fresh.combo_lifetime->get(), fresh.lifetime_values[4]);
    EXPECT_EQ(fresh.slider->get(), 12);
    EXPECT_EQ(fresh.lbl_width->text(), "12");
    // Text committed at the widest line is drawn at the largest size.
    manager->request_text(200, 800);
    ASSERT_TRUE(manager->text_entry);
    anntest::tk().call({manager->text_entry->entry, "insert", "end", "big"});
    manager->text_entry->_commit();
    ASSERT_EQ(manager->shapes.size(), 1u);
    // At width 12, the committed text gets font 36 and keeps width 12.
    EXPECT_EQ(manager->shapes[0].font, 36);
    EXPECT_EQ(manager->shapes[0].width, 12);
    EXPECT_TRUE(manager->shapes[0].expire_at) << "a lifetime of 5 s was chosen";
}

TEST_F(PanelTest, PanelIsCentredOnTheWholeVirtualScreenJustBelowItsTop) {
    struct Case {
        const char* what;
        platform::Rect vmon;
    } cases[] = {
        {"one monitor", {0, 0, 1920, 1080}},
        {"two side by side, the first left of zero", {-1920, 0, 3840, 1080}},
        {"narrower than the panel", {100, 50, 300, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnnotationToolbar bar(*manager, c.vmon);
        const std::string geometry = anntest::tk().call({"wm", "geometry", bar.win->path()});
        std::smatch m;
        // Offsets can be negative, as with a monitor left of zero, so the pattern allows a minus
        // sign.
        ASSERT_TRUE(std::regex_match(geometry, m, std::regex(R"(\d+x\d+\+(-?\d+)\+(-?\d+))")))
            << geometry;
        const int x = std::stoi(m[1]), y = std::stoi(m[2]);
        const int w = bar.win->winfo_reqwidth();
        EXPECT_GT(w, 600);
        // The panel is centred on the virtual screen but never starts left of it. A 1920-wide
        // screen with a 700-wide panel gives x 610; the 300-wide case clamps to its left edge,
        // 100. The top is always 12 below the screen's top.
        EXPECT_EQ(x, c.vmon.left + std::max((c.vmon.width - w) / 2, 0));
        EXPECT_EQ(y, c.vmon.top + 12);
        bar.destroy();
        EXPECT_FALSE(bar.win);
        bar.destroy();  // a second time does nothing
    }
}

TEST_F(PanelTest, EscapeOnThePanelPinsTheSession) {
    open_session();
    drag(300, 400, 420, 480);
    const std::string panel = manager->toolbar->win->path();
    // The X focus moves to the panel's frame, so Escape goes to the panel instead of the input
    // window.
    give_x_focus(toplevel_frame(panel));
    settle();
    ASSERT_NE(x_focus(), manager->input->win);
    key("Escape");
    EXPECT_EQ(manager->state, "pin");
    // Escape pins the session, and the recording is resumed exactly once.
    EXPECT_EQ(resumes(), 1);
}

TEST_F(PanelTest, HoverShowsOneTipBelowTheControlAndLeavingRemovesIt) {
    open_session();
    AnnotationToolbar& bar = *manager->toolbar;
    kit::Button& undo = *bar.btn_undo;
    // The tip is a child of the button named .annotation_tip, so the test can poll for it by path.
    const std::string tip = undo.path() + ".annotation_tip";
    auto exists = [&] { return anntest::tk().call({"winfo", "exists", tip}) == "1"; };
    settle();
    move_pointer(undo.winfo_rootx() + 5, undo.winfo_rooty() + 5);
    ASSERT_TRUE(anntest::tk().run_until(exists));
    settle();
    EXPECT_EQ(anntest::tk().call({tip + ".text", "cget", "-text"}), lang::tr("ann_tip_undo"));
    // The tip sits 10 pixels right of the button's left edge and 4 pixels below its bottom.
    EXPECT_EQ(std::stoi(anntest::tk().call({"winfo", "rootx", tip})), undo.winfo_rootx() + 10);
    EXPECT_EQ(std::stoi(anntest::tk().call({"winfo", "rooty", tip})),
              undo.winfo_rooty() + undo.winfo_height() + 4);
    // The tip must stack above the panel.
    EXPECT_GT(stacking_index(toplevel_frame(tip)), stacking_index(toplevel_frame(bar.win->path())));
    move_pointer(900, 700);
    EXPECT_TRUE(anntest::tk().run_until([&] { return !exists(); }));
}

TEST_F(PanelTest, ToolButtonLosesItsHoverLookOnceAStrokeIsDrawnAndThePointerIsAway) {
    open_session();
    kit::Button& line = tool_button(*manager->toolbar, "line");
    click(line);
    // On the way down to the screen the pointer crosses the button's tip, which goes on leaving.
    move_pointer(line.winfo_rootx() + 20, line.winfo_rooty() + line.winfo_height() + 8);
    drag(300, 400, 420, 480);
    move_pointer(900, 700);
    const int x = line.winfo_rootx() + 5, y = line.winfo_rooty() + line.winfo_height() / 2;
    auto fill = [&] { return anntest::ScreenGrab({x, y, 1, 1}).pixel(0, 0); };
    // Waits until the sampled pixel is no longer #144870, then checks it against the plain fill.
    anntest::tk().run_until([&] { return fill() != "#144870"; });
    // The plain dark fill: the chosen tool is marked by its border only.
    EXPECT_EQ(fill(), "#1f6aa5");
}

TEST_F(PanelTest, ASecondEnterMakesNoSecondTipAndLeaveWithoutATipDoesNothing) {
    // A bare button in the main window, outside any session, lets the tip be driven directly.
    kit::Button button(anntest::main_window(), {.text = std::string("b")});
    button.pack();
    anntest::main_window().deiconify();
    settle();
    annotator::ToolTip tip(button, "tip text");
    // Hiding when no tip is shown does nothing.
    tip.hide_tip();
    EXPECT_FALSE(tip.tip_window);
    tip.show_tip();
    ASSERT_TRUE(tip.tip_window);
    const std::string first = *tip.tip_window;
    // A second show keeps the same window, and the button's children name that path only once.
    tip.show_tip();
    EXPECT_EQ(*tip.tip_window, first);
    const std::string children = anntest::tk().call({"winfo", "children", button.path()});
    EXPECT_EQ(children.find(first), children.rfind(first));
    tip.hide_tip();
    EXPECT_FALSE(tip.tip_window);
    EXPECT_EQ(anntest::tk().call({"winfo", "exists", first}), "0");
    // An empty text shows no tip at all.
    annotator::ToolTip empty(button, "");
    empty.show_tip();
    EXPECT_FALSE(empty.tip_window);
    anntest::main_window().withdraw();
}

}  // namespace
}  // namespace paneltest
