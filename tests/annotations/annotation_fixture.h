#pragma once
// A recording stand-in for the main window, the toolkit shared by the cases, and readers of the
// real screen and of the annotation windows' state.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "annotations/annotation_manager.h"
#include "kit/kit_fixture.h"
#include "kit/tk.h"
#include "kit/widgets.h"
#include "platform/process.h"
#include "platform/x11_capture.h"
#include "support/test_support.h"

namespace anntest {

// The kit tests' interpreter and main window; here the window stays withdrawn.
inline kit::Tk& tk() { return kittest::tk(); }

inline kit::MainWindow& main_window() {
    static kit::MainWindow* main = [] {
        kit::MainWindow* w = &kittest::main_window();
        w->withdraw();
        return w;
    }();
    return *main;
}

enum class Recording { none, running, paused };

// Stands in for the main window: keeps the recording's state by the main window's rules, logs
// every call with what the annotation windows showed at that moment, and holds the timers until
// the test fires them.
class RecordingApp : public annotator::AnnotationApp {
  public:
    annotator::AnnotationManager* manager = nullptr;
    Recording recording = Recording::none;
    std::vector<std::string> log;
    std::map<kit::TimerId, std::function<void()>> jobs;
    kit::TimerId next_job = 1;
    // When set, timers run on the real event loop instead of waiting for fire().
    bool real_timers = false;

    void annotation_pause() override {
        log.push_back("pause" + windows());
        if (recording == Recording::running) recording = Recording::paused;
    }
    void annotation_resume() override {
        log.push_back("resume" + windows());
        if (recording == Recording::paused) recording = Recording::running;
    }
    kit::TimerId after(int ms, std::function<void()> fn) override {
        log.push_back("after" + std::to_string(ms));
        if (real_timers) return tk().after(ms, std::move(fn));
        jobs[next_job] = std::move(fn);
        return next_job++;
    }
    void after_cancel(kit::TimerId id) override {
        log.push_back("cancel");
        if (real_timers) {
            tk().after_cancel(id);
        } else {
            jobs.erase(id);
        }
    }
    kit::Window& annotation_owner() override { return main_window(); }
    // How many modal holds the annotations keep open now.
    std::shared_ptr<int> modal_holds = std::make_shared<int>(0);
    std::shared_ptr<void> hold_modal() override {
        ++*modal_holds;
        return std::shared_ptr<void>(nullptr, [holds = modal_holds](void*) { --*holds; });
    }

    // Runs every pending timer once (each may arm the next one).
    void fire() {
        auto pending = std::move(jobs);
        jobs.clear();
        for (auto& [id, fn] : pending) fn();
    }

    // "[D? I? P?]": each window "0" when none exists, "+" when shown, "-" when hidden.
    std::string windows() const;
};

// The annotation windows in stacking order from the bottom: "D", "I" and "P" for the panel.
std::string stacking_order(const annotator::AnnotationManager& m);

// Whether an X window is mapped, asked on the toolkit's own connection.
bool x_mapped(unsigned long win);

// The state of the three windows in RecordingApp::windows() notation, without brackets.
std::string window_states(const annotator::AnnotationManager& m);

// A root grab through the capture layer.
class ScreenGrab {
  public:
    explicit ScreenGrab(const platform::Rect& area = {0, 0, 1920, 1080});
    // "#rrggbb" at a point of the grabbed area.
    std::string pixel(int x, int y) const;
    // How many pixels of the area have exactly this colour.
    int count(const std::string& color) const;
    // How many of the given points have it.
    int count_at(const std::vector<annotator::Point>& points, const std::string& color) const;

  private:
    platform::Rect area_;
    std::vector<std::uint32_t> pixels_;
};

// Runs xdotool with the arguments; fails the test when it fails.
void xdotool(const std::vector<std::string>& args);
// A left-button drag by the real pointer, through the given points.
void drag(const std::vector<annotator::Point>& path, bool release = true);

// The window that has the input focus.
unsigned long focus_window();

// Whether a compositing manager owns the screen's compositing selection.
bool compositor_running();

// picom on the test display for the life of the object; throws when it does not start.
class Compositor {
  public:
    Compositor();
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

  private:
    std::unique_ptr<platform::ChildProcess> child_;
};

// Lets Tk handle what the server sent, until nothing is left (and at least `ms`).
void settle(int ms = 100);

class AnnotationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::have_display()) << "no test display";
        tk();
        main_window();
        app = std::make_unique<RecordingApp>();
        manager = std::make_unique<annotator::AnnotationManager>(*app);
        app->manager = manager.get();
    }
    void TearDown() override {
        if (manager) manager->hide_all();
        manager.reset();
        settle(50);
    }
    std::unique_ptr<RecordingApp> app;
    std::unique_ptr<annotator::AnnotationManager> manager;
};

}  // namespace anntest
