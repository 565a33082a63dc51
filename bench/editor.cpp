// Frame editor speed on a long cache: opening over 6,000 frames of a 1920x1080 desktop, slider
// steps (from the move to the thumbnail on screen), an auto-trim from the start that deletes
// half and renumbers the rest, and the listing of an hour's 72,000 names.
// The cache holds a few dozen distinct PNG files under many hard-linked names, so the disk stays
// small while every decode reads a real 1080p frame.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "capture/frame_cache.h"
#include "kit/tk.h"
#include "kit/widgets.h"
#include "settings/lang.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int FRAMES = 6000, DISTINCT = 48, STEPS = 200, HOUR = 72000;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Desktop-like pictures: a gradient, panels of text that scroll, a noisy moving patch.
std::vector<fs::path> write_distinct(const fs::path& dir) {
    std::mt19937 rng(7);
    std::vector<fs::path> files;
    for (int i = 0; i < DISTINCT; ++i) {
        cv::Mat img(1080, 1920, CV_8UC3);
        for (int y = 0; y < img.rows; ++y)
            img.row(y).setTo(cv::Scalar(40 + y / 8, 60 + (y + i) % 120, 90));
        for (int p = 0; p < 3; ++p) {
            cv::Rect panel(40 + p * 620, 60, 580, 940);
            img(panel).setTo(cv::Scalar(p == 1 ? 250 : 35, p == 1 ? 250 : 35, p == 1 ? 250 : 40));
            for (int line = 0; line < 45; ++line)
                cv::putText(img, "line " + std::to_string(line * 13 + i * 3) + " of the editor",
                            {panel.x + 12, panel.y + 20 + line * 20}, cv::FONT_HERSHEY_SIMPLEX,
                            0.5, p == 1 ? cv::Scalar(20, 20, 20) : cv::Scalar(180, 230, 160), 1,
                            cv::LINE_AA);
        }
        cv::Mat noise(300, 400, CV_8UC3);
        cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
        noise.copyTo(img(cv::Rect(700 + i * 5, 400, 400, 300)));
        fs::path f = dir / ("distinct_" + std::to_string(i) + ".png");
        if (!cv::imwrite(f.string(), img)) throw std::runtime_error("cannot write " + f.string());
        files.push_back(f);
    }
    return files;
}

void link_cache(const fs::path& cache, const std::vector<fs::path>& distinct, int count) {
    fs::remove_all(cache);
    fs::create_directories(cache);
    for (int i = 0; i < count; ++i)
        fs::create_hard_link(distinct[i % distinct.size()], cache / FrameCache::frame_name(i));
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

}  // namespace

int main() {
    char pattern[] = "/tmp/castwick-bench-editor.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    int rc = 0;
    try {
        std::vector<fs::path> distinct = write_distinct(root);
        const fs::path cache = root / "cache";
        link_cache(cache, distinct, FRAMES);

        lang::set_language("en");
        kit::set_appearance_mode("Dark");
        kit::TkOptions options;
        options.class_name = "Castwick";
        kit::Tk tk(options);
        kit::MainWindow main;
        main.geometry("200x100+0+0");
        tk.update();
        FrameEditorWindow::dialog = [](FrameEditorWindow&, FrameEditorWindow::Dialog,
                                       const std::string&, const std::string&) {};

        auto t0 = Clock::now();
        FrameEditorWindow& e = FrameEditorWindow::open(main, [] {}, cache.string());
        // Open: until the window is on screen with frame 0 at the size of its laid-out label.
        tk.run_until([&] { return e.winfo_ismapped(); }, std::chrono::seconds(20));
        tk.update();
        double open_ms = ms_since(t0);

        // A step: the UI thread's share of one slider move (status line, strip, the request),
        // which is what holds the window; then the wait for the thumbnail to follow.
        std::vector<double> steps, follow;
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> pick(0, FRAMES - 1);
        for (int i = 0; i < STEPS; ++i) {
            int target = pick(rng);
            if (target == e.shown_frame()) target = (target + 1) % FRAMES;
            auto s0 = Clock::now();
            tk.call({e.tk_slider, "set", std::to_string(target)});
            tk.call({"update", "idletasks"});
            steps.push_back(ms_since(s0));
            if (!tk.run_until([&] { return e.shown_frame() == target; }, std::chrono::seconds(5)))
                throw std::runtime_error("the preview did not follow the slider");
            tk.call({"update", "idletasks"});
            follow.push_back(ms_since(s0));
        }
        double mean = std::accumulate(steps.begin(), steps.end(), 0.0) / steps.size();
        // A drag: 500 positions in a row without waiting; the thumbnail catches up at the end.
        auto d0 = Clock::now();
        double worst_move = 0;
        for (int v = 1000; v < 1500; ++v) {
            auto m0 = Clock::now();
            tk.call({e.tk_slider, "set", std::to_string(v)});
            tk.call({"update"});
            worst_move = std::max(worst_move, ms_since(m0));
        }
        if (!tk.run_until([&] { return e.shown_frame() == 1499; }, std::chrono::seconds(5)))
            throw std::runtime_error("the preview did not catch up with the drag");
        double drag_ms = ms_since(d0);

        e._on_mode_changed(lang::tr("mode_start"));
        e.entry_target_time->set("2:30");  // keep 3,000 of 6,000
        auto r0 = Clock::now();
        e._apply_auto_trim();
        double trim_s = ms_since(r0) / 1000;
        if (e.total_frames != 3000) throw std::runtime_error("the trim kept a wrong count");
        FrameEditorWindow::close_all();
        tk.update();

        link_cache(cache, distinct, HOUR);
        auto l0 = Clock::now();
        std::size_t listed = FrameCache::at(cache.string()).list().size();
        double list_ms = ms_since(l0);
        if (listed != HOUR) throw std::runtime_error("the listing missed names");

        std::printf("thumbnail after a step: p50 %.1f ms, p95 %.1f ms\n", percentile(follow, 0.5),
                    percentile(follow, 0.95));
        std::printf("drag over 500 positions: %.0f ms, longest move %.1f ms\n", drag_ms,
                    worst_move);
        std::printf("listing %d names: %.0f ms\n", HOUR, list_ms);
        std::printf("editor %d frames: open %.0f ms, slider step %.1f ms (p95 %.1f ms), "
                    "trim-from-start %.2f s\n",
                    FRAMES, open_ms, mean, percentile(steps, 0.95), trim_s);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "bench_editor: %s\n", ex.what());
        rc = 1;
    }
    fs::remove_all(root);
    return rc;
}
