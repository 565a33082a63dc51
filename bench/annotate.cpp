// The stroke preview while the mouse moves: 1000 motion events of one drag over a 1920x1080
// display, each timed from the event to the server having the new pixels and shape.
// Usage: bench_annotate [motions] [shapes already pinned, default 0]
#include <X11/Xlib.h>
#include <tk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "annotations/annotation_manager.h"
#include "kit/tk.h"
#include "kit/widgets.h"

namespace {

class BenchApp : public annotator::AnnotationApp {
  public:
    explicit BenchApp(kit::Window& owner) : owner_(owner) {}
    void annotation_pause() override {}
    void annotation_resume() override {}
    kit::TimerId after(int ms, std::function<void()> fn) override {
        return kit::Tk::current().after(ms, std::move(fn));
    }
    void after_cancel(kit::TimerId id) override { kit::Tk::current().after_cancel(id); }
    kit::Window& annotation_owner() override { return owner_; }

  private:
    kit::Window& owner_;
};

}  // namespace

int main(int argc, char** argv) {
    const int motions = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int shapes = argc > 2 ? std::atoi(argv[2]) : 0;
    kit::TkOptions options;
    options.class_name = "Castwick";
    options.withdraw_main = true;
    kit::Tk tk(options);
    kit::MainWindow main;
    main.withdraw();
    BenchApp app(main);
    annotator::AnnotationManager manager(app);
    manager.toggle();
    tk.update();
    Display* dpy = Tk_Display(Tk_MainWindow(tk.interp()));

    // Outlines already on the screen: each makes the window's shape region, which the server
    // walks at every reshape, more complex.
    for (int i = 0; i < shapes; ++i) {
        manager.tool = i % 2 ? "rect" : "ellipse";
        manager.on_press(100 + i * 140, 100 + (i % 3) * 250);
        manager.on_release(200 + i * 140, 300 + (i % 3) * 250);
    }
    manager.display->flush();
    XSync(dpy, False);

    // One long drag: the pointer sweeps the whole screen in loops while the preview line, from
    // the press point in a corner, follows it.
    manager.tool = "line";
    manager.on_press(40, 40);
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(motions));
    for (int i = 0; i < motions; ++i) {
        const double t = static_cast<double>(i) / motions;
        const int x = static_cast<int>(960 + 900 * std::sin(t * 2 * M_PI * 3));
        const int y = static_cast<int>(540 + 500 * std::cos(t * 2 * M_PI * 2));
        const auto start = std::chrono::steady_clock::now();
        manager.on_motion(x, y);
        manager.display->flush();
        XSync(dpy, False);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               start)
                         .count());
        // Let the loop handle the exposures the reshapes cause, as it would between events.
        while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {
        }
    }
    manager.on_release(1800, 1000);
    double total = 0;
    for (double v : ms) total += v;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double p95 = sorted[static_cast<std::size_t>(0.95 * (sorted.size() - 1))];
    if (shapes > 0) std::printf("# with %d large outlines pinned\n", shapes);
    std::printf("annotate 1920x1080: %.2f ms per motion event (p95 %.2f ms)\n", total / motions,
                p95);
    manager.hide_all();
    return 0;
}
