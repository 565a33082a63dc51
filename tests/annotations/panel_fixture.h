#pragma once
// A drawing session on the test display, driven with the real pointer and keyboard (xdotool):
// the manager with its display, input window, panel and text entry, under a main window that
// only counts the pause and resume calls.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "annotations/annotation_manager.h"
#include "kit/kit_fixture.h"
#include "platform/x11_capture.h"
#include "support/test_support.h"

namespace paneltest {

class CountingApp : public annotator::AnnotationApp {
  public:
    void annotation_pause() override { ++pauses; }
    void annotation_resume() override { ++resumes; }
    kit::TimerId after(int ms, std::function<void()> fn) override {
        return kittest::tk().after(ms, std::move(fn));
    }
    void after_cancel(kit::TimerId id) override { kittest::tk().after_cancel(id); }
    kit::Window& annotation_owner() override { return kittest::main_window(); }
    int pauses = 0, resumes = 0;
};

// 0xRRGGBB of a grabbed pixel.
inline unsigned rgb_at(const platform::BgraView& v, int x, int y) {
    const std::uint8_t* p = v.data + static_cast<size_t>(y) * v.stride + 4 * static_cast<size_t>(x);
    return (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0];
}

// A copy of a part of the screen, after Tk and the display have drawn.
struct Grab {
    platform::Rect area;
    std::vector<unsigned> pixels;  // 0xRRGGBB, rows top-down
    unsigned at(int x, int y) const {
        return pixels[static_cast<size_t>(y - area.top) * area.width + (x - area.left)];
    }
};

class PanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::have_display()) << "the test display is not reachable";
        kittest::tk();
        kit::set_appearance_mode("Dark");
        manager = std::make_unique<annotator::AnnotationManager>(app);
        settle();
    }
    void TearDown() override {
        if (manager) manager->hide_all();
        manager.reset();
        settle();
    }

    // Opens a drawing session and waits until the panel is on the screen.
    void open_session() {
        manager->toggle();
        ASSERT_EQ(manager->state, "edit");
        ASSERT_TRUE(manager->toolbar && manager->toolbar->win);
        kittest::tk().run_until([&] { return manager->toolbar->win->winfo_ismapped(); });
        settle();
    }
    // Lets the loop run until the X server and Tk are idle.
    void settle(int ms = 60) {
        kittest::tk().update();
        kittest::tk().run_for(std::chrono::milliseconds(ms));
        kittest::tk().update();
    }
    void xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = testsupport::run_command(argv);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        settle();
    }
    // A click (press and release) at a screen point.
    void click_at(int x, int y) {
        xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }
    void click(const kit::Widget& w, int dx = -1, int dy = -1) {
        settle();
        click_at(w.winfo_rootx() + (dx < 0 ? w.winfo_width() / 2 : dx),
                 w.winfo_rooty() + (dy < 0 ? w.winfo_height() / 2 : dy));
    }
    // A left-button drag between screen points, in steps so motion events arrive.
    void drag(int x0, int y0, int x1, int y1) {
        xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"});
        for (int i = 1; i <= 4; ++i)
            xdotool({"mousemove", std::to_string(x0 + (x1 - x0) * i / 4),
                     std::to_string(y0 + (y1 - y0) * i / 4)});
        xdotool({"mouseup", "1"});
    }
    void type(const std::string& text) { xdotool({"type", "--delay", "20", text}); }
    void key(const std::string& keys) { xdotool({"key", keys}); }

    Grab grab(const platform::Rect& area) {
        settle();
        if (manager->display) manager->display->flush();
        platform::CaptureContext ctx;
        platform::BgraView v = ctx.grab(area);
        Grab g{area, {}};
        g.pixels.reserve(static_cast<size_t>(area.width) * area.height);
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x) g.pixels.push_back(rgb_at(v, x, y));
        return g;
    }

    // The X stacking position among the root's children (higher is nearer the top), -1 when
    // the window is not a child of the root.
    static int stacking_index(unsigned long window);
    // True while an X window is mapped and all its ancestors are.
    static bool is_viewable(unsigned long window);
    // The X window that stands for a Tk toplevel among the root's children (its wrapper).
    static unsigned long toplevel_frame(const std::string& path);
    // Moves the X keyboard focus, as a window manager would.
    static void give_x_focus(unsigned long window);
    static unsigned long x_focus();

    CountingApp app;
    std::unique_ptr<annotator::AnnotationManager> manager;
};

}  // namespace paneltest
