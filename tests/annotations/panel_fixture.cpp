// Test support first: X11's macros (None, Bool) would break GoogleTest's headers.
#include "panel_fixture.h"
// clang-format off
#include <X11/Xlib.h>
// clang-format on

#include <cstdlib>

#include "annotations/x11_toolkit_display.h"
#include "platform/x11_window_state.h"

namespace paneltest {

// Runs the Tk event loop until the panel is mapped, then lets pending events settle.
void PanelTest::open_session() {
    manager->toggle();
    ASSERT_EQ(manager->state, "edit");
    ASSERT_TRUE(manager->toolbar && manager->toolbar->win);
    anntest::tk().run_until([&] { return manager->toolbar->win->winfo_ismapped(); });
    settle();
}

void PanelTest::click_at(int x, int y) {
    anntest::xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    settle();
}

void PanelTest::click(const kit::Widget& w) {
    settle();
    // Settles first so the widget's root position and size are current. Halving picks the centre:
    // a widget 60 wide at root x 100 is clicked at x 130.
    click_at(w.winfo_rootx() + w.winfo_width() / 2, w.winfo_rooty() + w.winfo_height() / 2);
}

void PanelTest::drag(int x0, int y0, int x1, int y1) {
    std::vector<annotator::Point> path;
    // Five points, for i from 0 to 4, split the drag into four equal steps. A drag 120 across
    // moves x by 30 each step.
    for (int i = 0; i <= 4; ++i) path.push_back({x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4});
    anntest::drag(path);
}

void PanelTest::move_pointer(int x, int y) {
    anntest::xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    settle();
}

void PanelTest::type(const std::string& text) {
    anntest::xdotool({"type", "--delay", "20", text});
    settle();
}

void PanelTest::key(const std::string& keys) {
    anntest::xdotool({"key", keys});
    settle();
}

int PanelTest::resumes() const {
    int n = 0;
    // rfind from position 0 matches only at the start, so this counts entries that begin with
    // "resume".
    for (const std::string& entry : app->log) n += entry.rfind("resume", 0) == 0;
    return n;
}

int PanelTest::stacking_index(unsigned long window) {
    Display* dpy = annotator::toolkit_display();
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int found = -1;
    // XQueryTree lists the root's children bottom to top, so a higher index means higher in the
    // stack. The list it returns is freed with XFree.
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            if (children[i] == window) found = static_cast<int>(i);
        if (children) XFree(children);
    }
    return found;
}

unsigned long PanelTest::toplevel_frame(const std::string& path) {
    Display* dpy = annotator::toolkit_display();
    // winfo id reports the window id in hex, so it is parsed in base 16.
    return platform::x11::screen_top(
        dpy, std::strtoul(anntest::tk().call({"winfo", "id", path}).c_str(), nullptr, 16));
}

void PanelTest::give_x_focus(unsigned long window) {
    Display* dpy = annotator::toolkit_display();
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    // XSync waits until the server has handled the focus change.
    XSync(dpy, False);
}

unsigned long PanelTest::x_focus() {
    Display* dpy = annotator::toolkit_display();
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus;
}

}  // namespace paneltest
