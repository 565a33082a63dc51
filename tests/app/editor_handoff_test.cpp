// The frame editor from the main window after a real recording: keys and a drag on its slider,
// a cut by its buttons, and Build, which shows the progress window and rebuilds the video from
// the frames that are left.
#include <atomic>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "app/app_fixture.h"
#include "app/dialog_helpers.h"
#include "editor/editor.h"
#include "capture/frame_cache.h"
#include "support/wait_until.h"

using apptest::AppTest;
using apptest::probe_frame_count;
using apptest::click_at;

// The main window with its frame cache and output file in a private folder, no microphone, and
// the editor's dialogs recorded instead of shown.
class EditorHandoff : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        apptest::use_private_cache(*app->recorder, dir.path());
        FrameEditorWindow::dialog = [this](FrameEditorWindow&, FrameEditorWindow::Dialog,
                                           const std::string&, const std::string& message) {
            shown.push_back(message);
        };
    }
    testsupport::TempDir dir;
    std::vector<std::string> shown;
};

namespace {

void click_middle(const kit::Widget& w) {
    click_at(w.winfo_rootx() + w.winfo_width() / 2, w.winfo_rooty() + w.winfo_height() / 2);
}

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(testsupport::run_command(argv).exit_code, 0);
}

// True while a window titled as the build's progress window is on the screen. Looked up in the
// window tree, since the title's letters are not Latin-1.
bool progress_window_viewable() {
    auto tree = testsupport::run_command({"xwininfo", "-root", "-tree"});
    std::size_t at = tree.output.find("\"Идёт сборка видео...\": (");
    if (at == std::string::npos) return false;
    std::size_t line = tree.output.rfind('\n', at);
    std::string id = tree.output.substr(line + 1, at - line - 1);
    id = id.substr(id.find_first_not_of(' '));
    id = id.substr(0, id.find(' '));
    auto info = testsupport::run_command({"xwininfo", "-id", id});
    return info.output.find("Map State: IsViewable") != std::string::npos;
}

}  // namespace

TEST_F(EditorHandoff, CutInTheEditorThenBuildRebuildsTheVideoFromWhatIsLeft) {
    ScreenRecorder& rec = *app->recorder;

    // A short recording of a corner of the screen, built as usual.
    ASSERT_TRUE(rec.start({0, 0, 320, 240}));
    tk().run_for(std::chrono::milliseconds(1500));
    std::atomic<bool> built{false};
    rec.stop([&](const recorder::BuildResult&) { built = true; });
    ASSERT_TRUE(tk().run_until([&] { return built.load(); }, std::chrono::seconds(60)));
    const auto frames = static_cast<int>(FrameCache::at(rec.temp_dir).list().size());
    ASSERT_GE(frames, 12);

    click_middle(*app->btn_edit);
    ASSERT_TRUE(tk().run_until([] { return !FrameEditorWindow::open_editors().empty(); }));
    FrameEditorWindow& e = *FrameEditorWindow::open_editors().front();
    ASSERT_TRUE(tk().run_until([&] { return e.btn_build->winfo_ismapped(); }));
    EXPECT_EQ(e.total_frames, frames);
    settle();

    // Keys reach the slider, which has the focus; the pointer rests over the editor.
    xdotool({"mousemove", std::to_string(e.preview_label->winfo_rootx() + 20),
             std::to_string(e.preview_label->winfo_rooty() + 20)});
    for (int i = 0; i < 3; ++i) xdotool({"key", "Right"});
    ASSERT_TRUE(tk().run_until([&] { return e.slider_value() == 3 && e.shown_frame() == 3; }));

    // A drag of the knob to the right end.
    std::string s = e.tk_slider;
    int sx = std::stoi(tk().call({"winfo", "rootx", s}));
    int sy = std::stoi(tk().call({"winfo", "rooty", s}));
    int sw = std::stoi(tk().call({"winfo", "width", s}));
    int sh = std::stoi(tk().call({"winfo", "height", s}));
    auto knob = kit::Tk::current().call_list({s, "coords", std::to_string(e.slider_value())});
    xdotool({"mousemove", std::to_string(sx + std::stoi(knob[0])), std::to_string(sy + sh / 2),
             "mousedown", "1"});
    settle();
    xdotool({"mousemove", std::to_string(sx + sw - 2), std::to_string(sy + sh / 2)});
    settle();
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(tk().run_until([&] { return e.shown_frame() == frames - 1; }));
    EXPECT_EQ(e.slider_value(), frames - 1);

    // Mark 2 .. 6 with the buttons and cut: five frames go.
    e.set_slider(frames - 1, 2);
    click_middle(*e.btn_set_start);
    ASSERT_TRUE(tk().run_until([&] { return e.current_start == 2; }));
    e.set_slider(frames - 1, 6);
    click_middle(*e.btn_set_end);
    ASSERT_TRUE(tk().run_until([&] { return e.cut_intervals.size() == 1; }));
    click_middle(*e.btn_cut);
    ASSERT_TRUE(tk().run_until([&] { return e.total_frames == frames - 5; }));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "Вырезано кадров: 5. Не забудьте нажать «Собрать видео».");
    settle();

    // Build: the editor goes, the progress window shows while the build holds this thread.
    std::atomic<bool> stop_watch{false}, progress_seen{false};
    std::thread watch([&] {
        progress_seen = testsupport::wait_until(
            [&] {
                if (stop_watch) return true;
                return progress_window_viewable();
            },
            std::chrono::seconds(60), std::chrono::milliseconds(50)) &&
            !stop_watch;
    });
    click_middle(*e.btn_build);
    bool done = tk().run_until(
        [&] { return !app->is_compiling && app->entry_link->get() == rec.output_path.get(); },
        std::chrono::seconds(60));
    stop_watch = true;
    watch.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(progress_seen);
    EXPECT_TRUE(FrameEditorWindow::open_editors().empty());
    EXPECT_EQ(probe_frame_count(rec.output_path.get()), frames - 5);
}

TEST_F(EditorHandoff, StartingARecordingClosesEveryOpenEditor) {
    ScreenRecorder& rec = *app->recorder;
    std::filesystem::create_directories(rec.temp_dir);
    for (int i = 0; i < 3; ++i)
        testsupport::write_file(std::filesystem::path(rec.temp_dir) / FrameCache::frame_name(i),
                                "old frame");
    app->open_editor();
    app->open_editor();
    settle();
    ASSERT_EQ(FrameEditorWindow::open_editors().size(), 2u);

    app->start_recording();
    settle();
    EXPECT_TRUE(rec.is_recording);
    // Neither editor is left to cut the new frames by the names it listed.
    EXPECT_TRUE(FrameEditorWindow::open_editors().empty());
    app->_discard_recording();
    settle();
}

// Every frame cut away, then Build: nothing to build and nothing went wrong, so the path field
// shows the output path and no box comes.
TEST_F(EditorHandoff, ARebuildAfterEveryFrameWasCutShowsThePathAndNoBox) {
    ScreenRecorder& rec = *app->recorder;
    std::filesystem::create_directories(rec.temp_dir);
    for (int i = 0; i < 6; ++i) {
        cv::Mat img(120, 160, CV_8UC3, cv::Scalar(40 * i, 80, 200));
        ASSERT_TRUE(cv::imwrite(rec.temp_dir + "/" + FrameCache::frame_name(i), img));
    }
    // As after a recording of these frames.
    rec.frames_recorded = 6;

    click_middle(*app->btn_edit);
    ASSERT_TRUE(tk().run_until([] { return !FrameEditorWindow::open_editors().empty(); }));
    FrameEditorWindow& e = *FrameEditorWindow::open_editors().front();
    ASSERT_TRUE(tk().run_until([&] { return e.btn_build->winfo_ismapped(); }));
    settle();
    e.set_slider(5, 0);
    click_middle(*e.btn_set_start);
    ASSERT_TRUE(tk().run_until([&] { return e.current_start == 0; }));
    e.set_slider(5, 5);
    click_middle(*e.btn_set_end);
    ASSERT_TRUE(tk().run_until([&] { return e.cut_intervals.size() == 1; }));
    click_middle(*e.btn_cut);
    ASSERT_TRUE(tk().run_until([&] { return e.total_frames == 0; }));
    settle();

    auto box = apptest::answer_next_box(tk(), "ok");
    click_middle(*e.btn_build);
    ASSERT_TRUE(tk().run_until([&] {
        return !app->is_compiling && FrameEditorWindow::open_editors().empty();
    }));
    // A box would be on the screen by now.
    tk().run_for(std::chrono::milliseconds(500));
    EXPECT_EQ(app->entry_link->get(), rec.output_path.get());
    EXPECT_FALSE(box->seen) << box->title << ": " << box->message;
}

// Opening stays allowed over a running recording (nothing hides the window where no window
// manager runs); the editor's changes do not, and each refusal is a box of the main window's
// modal kind.
TEST_F(EditorHandoff, AnEditorOverARunningRecordingSaysWhyAndChangesNothing) {
    ScreenRecorder& rec = *app->recorder;
    FrameCache& cache = rec.frame_cache();
    app->selected_area = CaptureArea{0, 0, 320, 240};
    app->combo_area->set(lang::tr("option_area"));
    app->start_recording();
    ASSERT_TRUE(rec.is_recording);
    ASSERT_TRUE(tk().run_until([&] { return cache.exists() && cache.list().size() >= 3; },
                               std::chrono::seconds(20)));
    app->open_editor();
    settle();
    ASSERT_EQ(FrameEditorWindow::open_editors().size(), 1u);
    FrameEditorWindow& e = *FrameEditorWindow::open_editors().front();
    std::vector<int> modal_depths;
    FrameEditorWindow::dialog = [&](FrameEditorWindow&, FrameEditorWindow::Dialog,
                                    const std::string&, const std::string& message) {
        shown.push_back(message);
        modal_depths.push_back(app->modal_depth());
    };

    e.cut_intervals = {{0, 1}};
    e.btn_cut->invoke();
    e.entry_target_time->set("0:01");
    e.btn_autotrim->invoke();
    e.btn_build->invoke();
    settle();
    const std::string why = lang::tr("err_editor_recording");
    EXPECT_EQ(shown, (std::vector<std::string>{why, why, why}));
    EXPECT_EQ(modal_depths, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(FrameEditorWindow::open_editors().size(), 1u);
    EXPECT_FALSE(app->is_compiling);
    EXPECT_FALSE(std::filesystem::exists(rec.output_path.get()));
    EXPECT_TRUE(std::filesystem::exists(cache.path_of(FrameCache::frame_name(0))));
    EXPECT_TRUE(std::filesystem::exists(cache.path_of(FrameCache::frame_name(1))));
    EXPECT_TRUE(rec.is_recording);
    EXPECT_FALSE(rec.is_paused);
    app->_discard_recording();
    settle();
}
