#pragma once
// One interpreter per test process (ctest runs every case in its own process), kept until exit,
// and a screen reader for pixel checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "kit/tk.h"
#include "kit/widgets.h"
#include "support/test_support.h"

namespace kittest {

inline kit::Tk& tk() {
    static kit::Tk* instance = [] {
        kit::TkOptions options;
        options.class_name = "Castwick";
        options.withdraw_main = true;
        return new kit::Tk(options);
    }();
    return *instance;
}

class TkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::have_display()) << "no test display (scripts/test starts one)";
        tk();
    }
};

// Reads pixels of the root window through a connection of its own, after Tk has flushed.
class Screen {
  public:
    Screen();
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    // "#RRGGBB" of the screen pixel at (x, y).
    std::string pixel(int x, int y);
    // The pixel at (dx, dy) inside a widget.
    std::string pixel(const kit::Widget& w, int dx, int dy);
    // Moves the real pointer (e.g. away from every widget).
    void move_pointer(int x, int y);

  private:
    void* display_;
};

// The process's one main window (it owns "."), made on first use and kept.
inline kit::MainWindow& main_window() {
    static kit::MainWindow* main = new kit::MainWindow();
    return *main;
}

// A shown main window at a fixed place for widgets under test.
class KitTest : public TkTest {
  protected:
    void SetUp() override {
        TkTest::SetUp();
        if (HasFatalFailure()) return;
        kit::set_appearance_mode("Dark");
        win = &main_window();
        win->geometry("640x480+40+40");
        win->deiconify();
        tk().update();
    }
    void TearDown() override {
        if (win) win->withdraw();
    }
    // A real click (press and release) at a point inside the widget.
    void click(const kit::Widget& w, int dx, int dy) {
        tk().update();
        click_at(w.winfo_rootx() + dx, w.winfo_rooty() + dy);
    }
    void click_at(int x, int y) {
        auto r = testsupport::run_command(
            {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    // Waits until the widget is on the screen at its final size.
    void show(const kit::Widget& w) {
        tk().update();
        tk().run_until([&] { return w.winfo_ismapped(); });
        tk().update();
    }
    kit::MainWindow* win = nullptr;
    Screen screen;
};

}  // namespace kittest
