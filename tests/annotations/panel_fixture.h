#pragma once
// A drawing session on the test display with the tool panel and the text entry, driven with the
// real pointer and keyboard.
#include <string>
#include <vector>

#include "annotations/annotation_fixture.h"
#include "kit/widgets.h"

namespace paneltest {

using anntest::settle;

class PanelTest : public anntest::AnnotationTest {
  protected:
    void SetUp() override {
        anntest::AnnotationTest::SetUp();
        app->real_timers = true;
        kit::set_appearance_mode("Dark");
    }

    // Opens a drawing session and waits until the panel is on the screen.
    void open_session();
    void click_at(int x, int y);
    // A click in the middle of a widget.
    void click(const kit::Widget& w);
    // A left-button drag in four steps, so motion events arrive on the way.
    void drag(int x0, int y0, int x1, int y1);
    void move_pointer(int x, int y);
    void type(const std::string& text);
    void key(const std::string& keys);
    // How often the session asked the main window to resume the recording.
    int resumes() const;

    // The X stacking position among the root's children (higher is nearer the top); -1 when
    // the window is none of them.
    static int stacking_index(unsigned long window);
    // The root's child that holds a Tk toplevel: Tk's wrapper around it.
    static unsigned long toplevel_frame(const std::string& path);
    // Moves the X keyboard focus, as a window manager would.
    static void give_x_focus(unsigned long window);
    static unsigned long x_focus();
};

}  // namespace paneltest
