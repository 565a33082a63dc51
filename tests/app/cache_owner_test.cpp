// The main window and the frame cache it shares with other programs and with its editors: what
// another program's recording or build refuses and how the box names it, an editor's build after
// another program recorded over the cache, and the editors that close before a paused recording
// runs again.
#include <atomic>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "app/app_fixture.h"
#include "capture/frame_cache.h"
#include "editor/editor.h"
#include "support/cache_peer.h"
#include "support/other_program_lock.h"
#include "support/wait_until.h"

using apptest::AppTest;
using apptest::probe_frame_count;
using testsupport::OtherProgramLock;
namespace fs = std::filesystem;

namespace {

// Returns the word after the first occurrence of option, or "" when the option is missing or last.
// For example, {"-type", "yesno", "-message", "m"} with "-message" gives "m".
std::string word_after(const kit::Args& words, const std::string& option) {
    auto it = std::find(words.begin(), words.end(), option);
    return it == words.end() || it + 1 == words.end() ? std::string() : *(it + 1);
}

// Maps the name of each entry directly in dir to its contents, without going into subfolders.
// Comparing two such maps shows whether any file was added, removed or rewritten.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(dir))
        m[e.path().filename().string()] = testsupport::read_file(e.path());
    return m;
}

}  // namespace

// The main window with its frame cache and output file in a private folder, no microphone, and
// every box recorded and answered by `answer`.
class CacheOwner : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        // After a failure or skip in the base SetUp, the hooks below are not installed.
        if (HasFatalFailure() || IsSkipped()) return;
        apptest::use_private_cache(*app->recorder, dir.path());
        // Every main-window box passes through here. Its words are kept in order, and the answer
        // function, when set, decides the reply; otherwise the reply is "ok".
        app->message_box = [this](const kit::Args& words) {
            boxes.push_back(words);
            return answer ? answer(words) : std::string("ok");
        };
        // A hook shared by all editors; only the message of each editor dialog is kept.
        FrameEditorWindow::dialog = [this](FrameEditorWindow&, FrameEditorWindow::Dialog,
                                           const std::string&, const std::string& message) {
            editor_shown.push_back(message);
        };
    }
    void TearDown() override {
        // Editors are closed and settled before the base fixture tears the app down.
        FrameEditorWindow::close_all();
        settle();
        AppTest::TearDown();
    }
    FrameCache& cache() { return app->recorder->frame_cache(); }
    void write_frames(int count) {
        fs::create_directories(app->recorder->temp_dir);
        for (int i = 0; i < count; ++i) {
            // A 24-row, 32-column colour image whose first channel is i * 7 % 256, so that
            // neighbouring frames differ; frame 3 gets 21.
            cv::Mat img(24, 32, CV_8UC3, cv::Scalar(i * 7 % 256, 40, 90));
            ASSERT_TRUE(cv::imwrite(cache().slot_frame_path(i), img));
        }
    }
    // "" when no box has come.
    std::string last_box_message() const {
        return boxes.empty() ? std::string() : word_after(boxes.back(), "-message");
    }

    testsupport::TempDir dir;
    std::vector<kit::Args> boxes;
    // Set by tests that need other replies; left empty, every box gets "ok".
    std::function<std::string(const kit::Args&)> answer;
    std::vector<std::string> editor_shown;
};

// While another program holds the cache's lock, every change from the main window and from an
// already open editor is refused with the same busy text, and no file in the cache changes.
TEST_F(CacheOwner, AnotherProgramsRecordingRefusesEveryChangeAndKeepsEveryFile) {
    write_frames(30);
    const auto before = contents(app->recorder->temp_dir);
    app->open_editor();
    settle();
    ASSERT_EQ(FrameEditorWindow::open_editors().size(), 1u);
    FrameEditorWindow& editor = *FrameEditorWindow::open_editors().front();

    // The lock is taken after the editor has opened, so that there is an editor to try.
    OtherProgramLock other(cache().lock_path());
    ASSERT_TRUE(other.held());
    const std::string busy = lang::tr("err_cache_busy");

    // Clear-cache: refused before its question.
    answer = [](const kit::Args&) { return std::string("yes"); };
    // A "yes" would let the question go on to clear the cache. A single box, the refusal, shows
    // the question was never asked.
    app->btn_clear_cache->invoke();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(last_box_message(), busy);
    EXPECT_EQ(contents(app->recorder->temp_dir), before);

    // A second editor does not open.
    app->open_editor();
    settle();
    EXPECT_EQ(last_box_message(), busy);
    EXPECT_EQ(FrameEditorWindow::open_editors().size(), 1u);

    // The open editor's cut, trim and build.
    editor.cut_intervals = {{0, 9}};
    editor.btn_cut->invoke();
    editor.entry_target_time->set("0:01");
    editor.btn_autotrim->invoke();
    editor.btn_build->invoke();
    settle();
    // Cut, auto-trim and build each report the busy text once, in that order.
    EXPECT_EQ(editor_shown, (std::vector<std::string>{busy, busy, busy}));
    EXPECT_EQ(FrameEditorWindow::open_editors().size(), 1u);
    EXPECT_FALSE(app->is_compiling);

    // The engine's build itself, should one start anyway.
    std::optional<recorder::BuildResult> result;
    // The callback runs before compile_file returns in this case, which the assertion just after
    // relies on.
    app->recorder->compile_file([&](const recorder::BuildResult& r) { result = r; });
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_FALSE(fs::exists(app->recorder->output_path.get()));
    EXPECT_EQ(contents(app->recorder->temp_dir), before);
}

// The other program takes the lock inside the answer to the clear question, after the question is
// asked and before anything is cleared, and the clear must still refuse.
TEST_F(CacheOwner, ARecordingThatStartsElsewhereDuringTheClearQuestionKeepsItsFrames) {
    write_frames(10);
    const auto before = contents(app->recorder->temp_dir);
    std::unique_ptr<OtherProgramLock> other;
    answer = [&](const kit::Args& words) {
        // Only the yes/no question takes the lock; the busy box that follows gets "ok".
        if (word_after(words, "-type") != "yesno") return std::string("ok");
        other = std::make_unique<OtherProgramLock>(cache().lock_path());
        return std::string("yes");
    };
    app->btn_clear_cache->invoke();
    ASSERT_TRUE(other && other->held());
    // Two boxes: the question, then the refusal.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(last_box_message(), lang::tr("err_cache_busy"));
    EXPECT_EQ(contents(app->recorder->temp_dir), before);
}

// Both ways of pausing and resuming are tried. The two editors opened during the pause must close
// when recording resumes, and the final video must hold every cached frame.
TEST_F(CacheOwner, ResumingAPausedRecordingClosesItsEditorsAndTheVideoKeepsEveryFrame) {
    ScreenRecorder& rec = *app->recorder;
    struct Case {
        const char* road;
        std::function<void()> pause, resume;
    };
    const Case cases[] = {
        {"the hotkey", [&] { app->toggle_pause(); },
         [&] {
             // Sent through xdotool, so the hotkey arrives as a real key press.
             ASSERT_EQ(testsupport::run_command({"xdotool", "key", "ctrl+space"}).exit_code, 0);
         }},
        {"the annotation panel", [&] { app->annotation_pause(); },
         [&] { app->annotation_resume(); }},
    };
    // Counts 0 while the cache does not exist.
    auto frames = [&] { return cache().exists() ? cache().list().size() : 0u; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        app->selected_area = CaptureArea{0, 0, 320, 240};
        app->combo_area->set(lang::tr("option_area"));
        app->start_recording();
        ASSERT_TRUE(rec.is_recording);
        ASSERT_TRUE(tk().run_until([&] { return frames() >= 5; }, std::chrono::seconds(20)));

        c.pause();
        ASSERT_TRUE(rec.is_paused);
        app->open_editor();
        app->open_editor();
        settle();
        ASSERT_EQ(FrameEditorWindow::open_editors().size(), 2u);

        c.resume();
        ASSERT_TRUE(tk().run_until(
            [&] { return !rec.is_paused && FrameEditorWindow::open_editors().empty(); },
            std::chrono::seconds(10)));
        // Taken at the moment of resuming; five more frames show capture goes on afterwards.
        const std::size_t at_resume = frames();
        ASSERT_TRUE(
            tk().run_until([&] { return frames() >= at_resume + 5; }, std::chrono::seconds(20)));

        // "yes" to the three-way stop question, "ok" to anything else.
        answer = [](const kit::Args& words) {
            return word_after(words, "-type") == "yesnocancel" ? std::string("yes")
                                                               : std::string("ok");
        };
        app->stop_recording();
        ASSERT_TRUE(tk().run_until([&] { return !app->is_compiling; }, std::chrono::seconds(120)));
        const std::string video = app->entry_link->get();
        ASSERT_FALSE(video.empty()) << last_box_message();
        // The video, the cache and frames_recorded must agree on the count, so no frame was lost
        // across the pause.
        EXPECT_EQ(probe_frame_count(video), static_cast<long long>(frames()));
        EXPECT_EQ(static_cast<long long>(frames()), rec.frames_recorded.load());
        // Cleared so the next road starts with "ok" answers.
        answer = nullptr;
    }
}

// Any one of these busy states alone makes _compile_from_editor decline, with no progress window
// and no output file.
TEST_F(CacheOwner, NoRebuildWhileARecordingRunsOrABuildRuns) {
    write_frames(10);
    ScreenRecorder& rec = *app->recorder;
    struct Case {
        const char* what;
        std::function<void()> begin, end;
    };
    const Case cases[] = {
        {"the progress window is up", [&] { app->is_compiling = true; },
         [&] { app->is_compiling = false; }},
        {"the engine still builds", [&] { ++rec._builds_running; }, [&] { --rec._builds_running; }},
        {"a build reads the cache", [&] { cache().build_started(); },
         [&] { cache().build_ended(); }},
        {"a recording runs",
         [&] {
             rec.is_recording = true;
             cache().set_recording_running(true);
         },
         [&] {
             rec.is_recording = false;
             cache().set_recording_running(false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.begin();
        app->_compile_from_editor();
        // Read before end(), which undoes the state.
        const bool compiling = app->_compiling_win != nullptr;
        c.end();
        EXPECT_FALSE(compiling);
        EXPECT_FALSE(fs::exists(rec.output_path.get()));
    }
    // Otherwise it builds.
    app->_compile_from_editor();
    // With every state undone, the same call builds and writes the output.
    ASSERT_TRUE(tk().run_until([&] { return !app->is_compiling; }, std::chrono::seconds(60)));
    EXPECT_TRUE(fs::exists(rec.output_path.get()));
}

// Answering "no" to the stop question while the capture fails during it must still delete the
// frames and release the cache.
TEST_F(CacheOwner, NoToTheStopQuestionAfterTheCaptureDiedDeletesTheFrames) {
    ScreenRecorder& rec = *app->recorder;
    app->selected_area = CaptureArea{0, 0, 320, 240};
    app->combo_area->set(lang::tr("option_area"));
    app->start_recording();
    ASSERT_TRUE(rec.is_recording);
    ASSERT_TRUE(tk().run_until([&] { return cache().exists() && cache().list().size() >= 3; },
                               std::chrono::seconds(20)));
    answer = [&](const kit::Args& words) {
        // Only the stop question triggers the failure.
        if (word_after(words, "-type") != "yesnocancel") return std::string("ok");
        // The capture ends by itself while the question is open.
        rec._stop_on_failure("the screen went away");
        return std::string("no");
    };
    app->stop_recording();
    // Only the stop question was shown.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(rec.is_recording);
    // The capture thread has been joined.
    EXPECT_FALSE(rec.video_thread.joinable());
    EXPECT_FALSE(cache().exists());
    EXPECT_FALSE(cache().recording_running());
    EXPECT_FALSE(cache().recording_claimed());
    EXPECT_FALSE(app->is_compiling);
    EXPECT_FALSE(fs::exists(rec.output_path.get()));
}

// After a first build, another program records over the same 30 names. The open editor's Build
// must notice this and stop, leaving the first video unchanged byte for byte.
TEST_F(CacheOwner, AnEditorsBuildAfterAnotherProgramRecordedOverTheCacheKeepsTheVideo) {
    write_frames(30);
    app->recorder->frames_recorded = 30;
    app->_compile_from_editor();
    ASSERT_TRUE(tk().run_until([&] { return !app->is_compiling; }, std::chrono::seconds(60)));
    const std::string video = app->recorder->output_path.get();
    // The built file's bytes, compared again at the end.
    const std::string ours = testsupport::read_file(video);
    ASSERT_FALSE(ours.empty()) << last_box_message();
    app->open_editor();
    settle();
    ASSERT_EQ(FrameEditorWindow::open_editors().size(), 1u);
    FrameEditorWindow& editor = *FrameEditorWindow::open_editors().front();

    // The same 30 names, another program's pictures.
    ASSERT_EQ(testsupport::peer_records(app->recorder->temp_dir, 30, 200), 0);
    // From here, only boxes caused by the editor's Build count.
    boxes.clear();
    editor.btn_build->invoke();
    settle();
    EXPECT_EQ(editor_shown, std::vector<std::string>{lang::tr("msg_frames_changed")});
    EXPECT_FALSE(app->is_compiling);
    EXPECT_TRUE(boxes.empty()) << last_box_message();
    EXPECT_EQ(testsupport::read_file(video), ours);
    EXPECT_EQ(FrameEditorWindow::open_editors().size(), 1u);
}

// Three main-window actions and two editor commands run into another program's hold. Each box says
// what that program does, recording or building, in the chosen language.
TEST_F(CacheOwner, EveryRefusalSaysWhetherAnotherProgramRecordsOrBuilds) {
    write_frames(10);
    const auto before = contents(app->recorder->temp_dir);
    app->open_editor();
    settle();
    ASSERT_EQ(FrameEditorWindow::open_editors().size(), 1u);
    FrameEditorWindow& editor = *FrameEditorWindow::open_editors().front();
    struct Case {
        const char* as;
        const char* language;
        std::string says;
    };
    const Case cases[] = {
        {"building", "ru",
         "Кэш кадров занят: Castwick в другом окне собирает из него видео.\n"
         "Дождитесь конца той сборки и попробуйте снова."},
        {"building", "en",
         "The frame cache is in use: Castwick in another window is building a video from it.\n"
         "Wait for that build to end and try again."},
        {"recording", "en",
         "The frame cache is in use by another recording: Castwick is already recording in "
         "another window.\nFinish that recording and try again."},
    };
    // "yes" to every question, so only the hold can stop an action.
    answer = [](const kit::Args&) { return std::string("yes"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.as) + ", " + c.language);
        lang::set_language(c.language);
        // The hold lasts for one iteration and ends when other goes out of scope.
        testsupport::PeerHold other(app->recorder->temp_dir, c.as);
        ASSERT_TRUE(other.held());
        boxes.clear();
        editor_shown.clear();
        app->start_recording();
        app->btn_clear_cache->invoke();
        app->open_editor();
        editor.cut_intervals = {{0, 3}};
        editor.btn_cut->invoke();
        editor.btn_build->invoke();
        settle();
        // start_recording, the clear-cache button and open_editor give one box each; cut and build
        // give the two editor messages.
        ASSERT_EQ(boxes.size(), 3u);
        for (const kit::Args& box : boxes) EXPECT_EQ(word_after(box, "-message"), c.says);
        EXPECT_EQ(editor_shown, (std::vector<std::string>{c.says, c.says}));
        EXPECT_FALSE(app->recorder->is_recording);
        EXPECT_FALSE(app->is_compiling);
        EXPECT_EQ(FrameEditorWindow::open_editors().size(), 1u);
        EXPECT_EQ(contents(app->recorder->temp_dir), before);
    }
    // A holder that has died holds nothing, whatever its lock file still says.
    EXPECT_EQ(cache().other_program_activity(), FrameCache::Activity::none);
}

namespace {

// The kinds of the streams of a video in order ("video,audio"); "" when it does not read.
std::string stream_kinds(const fs::path& video) {
    // Only errors are logged; csv=p=0 prints one bare codec_type per line.
    auto r = testsupport::run_command({"ffprobe", "-v", "error", "-show_entries",
                                       "stream=codec_type", "-of", "csv=p=0", video.string()});
    std::string kinds;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) kinds += (kinds.empty() ? "" : ",") + line;
    return kinds;
}

}  // namespace

// The roads by which a rebuild could meet a file of another recording: it leaves that file as it
// was, writes the next free numbered name, shows it in the path field and names both in its box;
// the sound of this program's recording never goes under another recording's frames.
TEST_F(CacheOwner, ARebuildReplacesOnlyAFileItBuiltFromTheSameRecording) {
    ScreenRecorder& rec = *app->recorder;
    struct Road {
        const char* what;
        bool ours_first;      // this program records and builds video_record.mp4 first
        const char* older;    // a file of an earlier run, or nullptr
        const char* format;   // the format box before the rebuild
        int peer_frames;      // another program records this many frames over the cache
        const char* trim;     // the editor's auto-trim target before Build, or nullptr
        const char* written;  // the file the rebuild writes
        long long frames;     // the frames it holds
        bool with_sound;      // it has this program's sound
        const char* kept;     // the file the box names as another recording's, or nullptr
    };
    // For example, the second road trims to 0.9 and expects 18 of the peer's 20 frames. The fourth
    // writes video_record_1.avi with all 30 of this program's frames and its sound.
    const Road roads[] = {
        {"another program recorded under the open editor", true, nullptr, "MP4", 20, nullptr,
         "video_record_1.mp4", 20, false, "video_record.mp4"},
        {"another program recorded, the editor trims", true, nullptr, "MP4", 20, "0.9",
         "video_record_1.mp4", 18, false, "video_record.mp4"},
        {"a file an earlier run built, another run's frames", false, "video_record.mp4", "MP4", 20,
         nullptr, "video_record_1.mp4", 20, false, "video_record.mp4"},
        {"the format box switched onto an older recording's file", true, "video_record.avi", "AVI",
         0, nullptr, "video_record_1.avi", 30, true, "video_record.avi"},
        {"this recording's own file", true, nullptr, "MP4", 0, nullptr, "video_record.mp4", 30,
         true, nullptr},
    };
    answer = [](const kit::Args&) { return std::string("yes"); };
    int n = 0;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        // Each road gets its own numbered folder, so no road meets another's files.
        const fs::path home = dir.path() / std::to_string(++n);
        fs::create_directories(home);
        rec.temp_dir = (home / "temp_recording").string();
        rec.output_path = (home / "video_record.mp4").string();
        // Per-road reset: format MP4, microphone on, no captured sound and no sound recording.
        app->combo_format->set("MP4");
        rec.mic_enabled = true;
        rec.audio_frames.clear();
        rec._sound_recording = std::string();
        if (road.older) testsupport::write_file(home / road.older, "older");
        if (road.ours_first) {
            // This program's recording: its frames and its sound, built once as usual.
            rec._sound_recording = cache().reset();
            write_frames(30);
            // 100 blocks of 441 samples of a 440 Hz sine at amplitude 0.4 and 44100 samples per
            // second make 44100 samples, 1 s. The index b * 441 + i keeps the phase continuous
            // from block to block.
            for (int b = 0; b < 100; ++b) {
                AudioBlock block;
                for (int i = 0; i < 441; ++i)
                    block.samples.push_back(0.4f * static_cast<float>(std::sin(
                                                       2 * M_PI * 440.0 * (b * 441 + i) / 44100)));
                rec.audio_frames.push_back(std::move(block));
            }
            app->_compile_from_editor();
            ASSERT_TRUE(
                tk().run_until([&] { return !app->is_compiling; }, std::chrono::seconds(60)));
            ASSERT_EQ(stream_kinds(home / "video_record.mp4"), "video,audio") << last_box_message();
        } else {
            // No file of this program's exists here: the older file stands at video_record.mp4,
            // and the frames are another program's.
            ASSERT_EQ(testsupport::peer_records(rec.temp_dir, road.peer_frames, 120), 0);
        }
        // Read before the rebuild, so it can later be shown that the first video is untouched.
        const std::string ours_before = testsupport::read_file(home / "video_record.mp4");
        app->open_editor();
        settle();
        ASSERT_EQ(FrameEditorWindow::open_editors().size(), 1u);
        FrameEditorWindow& editor = *FrameEditorWindow::open_editors().front();
        // The peer records after the editor has loaded its frames, so the editor's first Build is
        // refused and it reloads; total_frames becomes the peer's count.
        if (road.ours_first && road.peer_frames > 0) {
            ASSERT_EQ(testsupport::peer_records(rec.temp_dir, road.peer_frames, 120), 0);
            // The first command is refused and the frames are read again.
            editor_shown.clear();
            editor.btn_build->invoke();
            settle();
            EXPECT_EQ(editor_shown, std::vector<std::string>{lang::tr("msg_frames_changed")});
            EXPECT_EQ(editor.total_frames, road.peer_frames);
        }
        if (road.trim) {
            // Typed into the target-time entry before auto-trim runs.
            editor.entry_target_time->insert(0, road.trim);
            editor.btn_autotrim->invoke();
            settle();
        }
        // Both the combo value and its change handler are set, so the rebuild aims at the .avi
        // name where an older .avi already stands.
        if (std::string(road.format) == "AVI") {
            app->combo_format->set("AVI");
            app->on_format_changed("AVI");
        }
        boxes.clear();
        editor.btn_build->invoke();
        ASSERT_TRUE(tk().run_until([&] { return !app->is_compiling; }, std::chrono::seconds(60)));
        settle();
        const fs::path written = home / road.written;
        // The written name is both shown in the path field and becomes output_path.
        EXPECT_EQ(app->entry_link->get(), written.string());
        EXPECT_EQ(rec.output_path.get(), written.string());
        EXPECT_EQ(probe_frame_count(written.string()), road.frames);
        EXPECT_EQ(stream_kinds(written), road.with_sound ? "video,audio" : "video");
        if (road.older) {
            EXPECT_EQ(testsupport::read_file(home / road.older), "older");
        }
        // When this program's first build is the kept file, its bytes must be unchanged.
        if (road.ours_first && road.kept && std::string(road.kept) == "video_record.mp4") {
            EXPECT_EQ(testsupport::read_file(home / "video_record.mp4"), ours_before);
        }
        const std::string said = last_box_message();
        // The box must contain the translated text naming both the kept and the written path.
        if (road.kept) {
            EXPECT_NE(said.find(lang::tr(
                          "build_other_recording_kept",
                          {{"kept", (home / road.kept).string()}, {"path", written.string()}})),
                      std::string::npos)
                << said;
        }
        // The sound warning appears exactly when the written file has no sound.
        if (road.with_sound) {
            EXPECT_EQ(said.find(lang::tr("warn_sound_not_kept")), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find(lang::tr("warn_sound_not_kept")), std::string::npos) << said;
        }
        // Replacing this program's own file shows no box at all.
        if (!road.kept && road.with_sound) {
            EXPECT_TRUE(boxes.empty()) << said;
        }
        // Editors are closed before the next road switches folders.
        FrameEditorWindow::close_all();
        settle();
    }
}

// The cache cleared in the main window under an open editor: its next command reads the empty
// list, which it shows at once, and its Build builds nothing and says why.
TEST_F(CacheOwner, AnEditorWhoseCacheWasClearedShowsNoFrameAndBuildsNothing) {
    write_frames(42);
    app->open_editor();
    settle();
    ASSERT_EQ(FrameEditorWindow::open_editors().size(), 1u);
    FrameEditorWindow& editor = *FrameEditorWindow::open_editors().front();
    // Together with _set_trim_start and _set_trim_end, these calls leave exactly one cut interval
    // before the cache is cleared.
    editor.set_slider(41, 10);
    editor._set_trim_start();
    editor.set_slider(41, 15);
    editor._set_trim_end();
    ASSERT_EQ(editor.cut_intervals.size(), 1u);
    answer = [](const kit::Args&) { return std::string("yes"); };
    app->_clear_cache();
    // The next command first finds that the frames changed, then shows the empty state at once.
    editor.btn_cut->invoke();
    settle();
    EXPECT_EQ(editor_shown, std::vector<std::string>{lang::tr("msg_frames_changed")});
    EXPECT_EQ(editor.lbl_info->text(), "Кадр: 0 / 0 | Вырезано фрагментов: 0");
    // -1 means no frame is shown.
    EXPECT_EQ(editor.shown_frame(), -1);
    EXPECT_FALSE(editor.preview_image);

    editor_shown.clear();
    boxes.clear();
    editor.btn_build->invoke();
    settle();
    // Build then refuses because there are no frames, with no main-window box, no build and an
    // empty path field.
    EXPECT_EQ(editor_shown, std::vector<std::string>{lang::tr("dlg_no_frames")});
    EXPECT_EQ(FrameEditorWindow::open_editors().size(), 1u);
    EXPECT_FALSE(app->is_compiling);
    EXPECT_TRUE(boxes.empty()) << last_box_message();
    EXPECT_EQ(app->entry_link->get(), "");
}
