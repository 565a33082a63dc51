// The build's progress window and its result on the real main window.
#include <thread>
#include <utility>

#include "app/app_fixture.h"
#include "app/dialog_helpers.h"
#include "app/screenshot.h"
#include "platform/process.h"
#include "settings/config.h"
#include "support/close_request.h"
#include "support/wait_until.h"

// Xlib after gtest: its None macro would break gtest's headers.
#include <X11/Xlib.h>

using apptest::answer_next_box;
using apptest::AppTest;
using apptest::click_at;
using BuildProgress = AppTest;

namespace {

// The main window's title when nothing is under way. While a build runs, the tests expect this
// with the progress text after " | ", and once the result is handled, exactly this again.
const std::string kPlainTitle = "Castwick - 2.0.2611.12";

// The result of a build as the engine's thread delivers it.
void finish_build_from_another_thread(ZideVizuveviApp& app, recorder::BuildResult result) {
    // The init-capture copies the callback out of the app. The immediate join makes this call
    // block until done(result) has returned on the other thread. The tests then pump the toolkit
    // with run_until so the app can finish handling the result.
    std::thread([done = app._compile_callback(), result] { done(result); }).join();
}

// A screenshot of the main window's next message box (for a look by eye), taken once it is on
// the screen, before the box is answered as answer_next_box does.
void screenshot_next_box(kit::Tk& tk, const std::string& name) {
    // Polls every 20 ms. While the box window does not exist or is not mapped, the task schedules
    // a fresh copy of itself and returns, so the screenshot waits for as long as the event loop
    // runs. The name is captured by value because the caller's string may be gone by then. tk is
    // captured by reference, so it must outlive every pending task.
    tk.after(20, [&tk, name] {
        // The path the toolkit gives its standard message box window.
        const std::string box = ".__tk__messagebox";
        if (tk.call({"winfo", "exists", box}) != "1" ||
            tk.call({"winfo", "ismapped", box}) != "1") {
            screenshot_next_box(tk, name);
            return;
        }
        // Lets the newly mapped box draw itself before the screen is captured.
        tk.update();
        apptest::screenshot(name);
    });
}

// Where the X server shows a window's top left corner now, asked on a connection of our own, so
// that no event of the toolkit's is handled meanwhile.
std::pair<int, int> root_position(const std::string& window_id) {
    // If no display can be opened, the result is {-1, -1}, a corner that no centring expectation
    // matches.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {-1, -1};
    int x = -1, y = -1;
    Window child = 0;
    // Base 0 lets stoul accept the hexadecimal "0x..." form that winfo id returns. Translating the
    // window's own (0, 0) into root coordinates gives its top left corner. child is required by
    // the call and is not used otherwise.
    XTranslateCoordinates(d, std::stoul(window_id, nullptr, 0), DefaultRootWindow(d), 0, 0, &x, &y,
                          &child);
    XCloseDisplay(d);
    return {x, y};
}

}  // namespace

// The progress window must reach its centred place even though nothing on this thread handles the
// toolkit's events; a successful result then ends the build.
TEST_F(BuildProgress, StandsCentredAlsoWhileTheBuildHoldsTheEventLoop) {
    // The editor's rebuild runs the build on this thread as soon as the window is open: not one
    // event or idle task of the toolkit runs until the build has ended.
    app->_start_compiling_ui();
    ASSERT_TRUE(app->_compiling_win);
    // The id is read once, while the toolkit still answers, so that root_position can afterwards
    // ask the X server directly.
    const std::string id = tk().call({"winfo", "id", app->_compiling_win->win->path()});
    // (1920 - 340) / 2 = 790 and (1080 - 120) / 2 = 480; the width of 340 is checked in the next
    // test.
    const std::pair<int, int> centre{(1920 - 340) / 2, (1080 - 120) / 2};
    // Polls through root_position's own display connection rather than tk().run_until, so the
    // toolkit's events stay unhandled. The message after << computes the position again only when
    // the expectation fails.
    EXPECT_TRUE(testsupport::wait_until([&] { return root_position(id) == centre; }))
        << root_position(id).first << "," << root_position(id).second;

    // In the failure cases further down, a count of 0 turns the same no_frames result into the
    // "nothing recorded" box; 40 keeps this a build of recorded frames.
    app->recorder->frames_recorded = 40;
    // The aggregate gives the output path, the success flag, an empty cause text and a
    // value-initialised failure kind.
    finish_build_from_another_thread(*app, {"/tmp/out/video_record_3.mp4", true, "", {}});
    // Pumps the toolkit until the app has handled the result and cleared is_compiling. The test
    // stops here if that never happens.
    ASSERT_TRUE(tk().run_until([&] { return !app->is_compiling; }));
}

// Checks the progress window while the build runs: its titles, modality, position, width and
// ignored close button. It then checks the main window's state once a successful result arrives.
TEST_F(BuildProgress, ModalWhileBuildingThenShowsTheBuiltFile) {
    app->_start_compiling_ui();
    ASSERT_TRUE(app->_compiling_win);
    kit::Toplevel& progress = *app->_compiling_win->win;
    // Position and size are read only once the window is mapped.
    ASSERT_TRUE(tk().run_until([&] { return progress.winfo_ismapped(); }));
    settle();

    EXPECT_TRUE(app->is_compiling);
    EXPECT_EQ(app->title(), kPlainTitle + " | Идёт сборка видео...");
    EXPECT_EQ(progress.title(), "Идёт сборка видео...");
    // "." is the main window's path, so the progress window is transient for it.
    EXPECT_EQ(tk().call({"wm", "transient", progress.path()}), ".");
    // The grab held by the progress window is what keeps the main window from taking the click
    // below.
    EXPECT_EQ(tk().call({"grab", "current"}), progress.path());
    // Centred by the unscaled size; the size itself is in kit units.
    EXPECT_EQ(progress.winfo_rootx(), (1920 - 340) / 2);
    EXPECT_EQ(progress.winfo_rooty(), (1080 - 120) / 2);
    // Only the width is checked; the height of 120 enters only the position expectations above.
    EXPECT_EQ(progress.winfo_width(), 340);

    // Its close button does nothing.
    testsupport::send_close_request(
        std::stoul(tk().call({"wm", "frame", progress.path()}), nullptr, 0));
    settle();
    ASSERT_TRUE(progress.exists());
    EXPECT_TRUE(progress.winfo_ismapped());

    // The main window takes no click meanwhile: the theme button stays as it is.
    std::string before = kit::get_appearance_mode();
    // Clicks the centre of the theme button, at its root x plus half its width and its root y plus
    // half its height. Had the click reached the button, the appearance mode would change, as the
    // same click does once the build is over.
    click_at(app->btn_theme->winfo_rootx() + app->btn_theme->winfo_width() / 2,
             app->btn_theme->winfo_rooty() + app->btn_theme->winfo_height() / 2);
    settle();
    EXPECT_EQ(kit::get_appearance_mode(), before);

    // A second opening changes nothing.
    app->_start_compiling_ui();
    // Compares addresses: the second call must keep the existing Toplevel rather than create
    // another.
    EXPECT_EQ(&*app->_compiling_win->win, &progress);

    app->recorder->frames_recorded = 40;
    finish_build_from_another_thread(*app, {"/tmp/out/video_record_3.mp4", true, "", {}});
    ASSERT_TRUE(tk().run_until([&] { return !app->is_compiling; }));
    settle();
    // The progress window is dropped once the result has been handled.
    EXPECT_FALSE(app->_compiling_win);
    EXPECT_EQ(app->title(), kPlainTitle);
    // An empty answer to "grab current" means no window holds a grab any more.
    EXPECT_EQ(tk().call({"grab", "current"}), "");
    // The built file is offered in the path field, which is read-only.
    EXPECT_EQ(app->entry_link->get(), "/tmp/out/video_record_3.mp4");
    EXPECT_EQ(app->entry_link->options().state, kit::State::Readonly);

    // And the main window takes clicks again.
    click_at(app->btn_theme->winfo_rootx() + app->btn_theme->winfo_width() / 2,
             app->btn_theme->winfo_rooty() + app->btn_theme->winfo_height() / 2);
    settle();
    EXPECT_NE(kit::get_appearance_mode(), before);
    // gtest evaluates the streamed message only when the expectation fails, so front() is reached
    // only when the list has an entry.
    EXPECT_TRUE(background_errors_.empty()) << background_errors_.front();
}

// Each failure result is delivered through the app and must end in one answered box. Its title and
// text follow the window's language, and the path field ends up empty.
TEST_F(BuildProgress, AFailedOrEmptyBuildTellsWhyAndOffersNoFile) {
    using recorder::BuildFailure;
    // detail and folder are kept apart from result and copied into it for each case, since the
    // nested initialisers in the table leave them out.
    struct Case {
        const char* name;
        const char* language;
        long long frames_recorded;
        recorder::BuildResult result;
        std::string detail;  // the system's own words
        std::string title, message_part;
        std::string folder = {};  // the folder on a full disk or that takes no file
    };
    // Read once: the two zero-frame cases end their text with this path.
    const std::string log = config::log_path();
    // What happened in the window's language, then the system's own words on a line of their
    // own; the build's own English cause goes only to the log.
    const Case cases[] = {
        {"the disk is full",
         "ru",
         120,
         {"/tmp/out/v_2.mp4", false, "rename: No space left on device", BuildFailure::write_failed},
         "No space left on device",
         "Ошибка",
         "Видео не собрано: файл не удалось записать.\n\nNo space left on device"},
        {"the disk is full, English",
         "en",
         120,
         {"/tmp/out/v_2.mp4", false, "rename: No space left on device", BuildFailure::write_failed},
         "No space left on device",
         "Error",
         "No video was built: the file could not be written.\n\nNo space left on device"},
        {"cache emptied",
         "ru",
         120,
         {"/tmp/out/v_2.mp4", false, "no frames in /tmp/cache", BuildFailure::no_frames},
         "",
         "Ошибка",
         "Видео не собрано: в кэше нет ни одного кадра."},
        {"cache emptied, English",
         "en",
         120,
         {"/tmp/out/v_2.mp4", false, "no frames in /tmp/cache", BuildFailure::no_frames},
         "",
         "Error",
         "No video was built: the frame cache holds no frames."},
        {"no frame decodes, English",
         "en",
         120,
         {"/tmp/out/v_2.mp4", false, "no frame in /tmp/cache decodes",
          BuildFailure::unreadable_frames},
         "",
         "Error",
         "No video was built: none of the cached frames can be read."},
        {"a folder at the output path",
         "ru",
         120,
         {"/tmp/out", false, "/tmp/out is a folder", BuildFailure::output_is_folder},
         "",
         "Ошибка",
         "Видео не собрано: по выбранному пути лежит папка. Выберите другой файл.\n/tmp/out"},
        {"a folder at the output path, English",
         "en",
         120,
         {"/tmp/out", false, "/tmp/out is a folder", BuildFailure::output_is_folder},
         "",
         "Error",
         "No video was built: the chosen path is a folder. Choose another file.\n/tmp/out"},
        // A full disk is named as such, with a folder on it: the cache's or the output's.
        {"the output's disk is full",
         "ru",
         120,
         {"/tmp/out/v_2.mp4", false, "disk full", BuildFailure::disk_full},
         "",
         "Ошибка",
         "Видео не собрано: на диске нет места.\nПапка на заполненном диске: /tmp/out\n"
         "Освободите место и соберите видео снова: кадры остались в кэше.",
         "/tmp/out"},
        {"the cache's disk is full, English",
         "en",
         120,
         {"/tmp/out/v_2.mp4", false, "disk full", BuildFailure::disk_full},
         "",
         "Error",
         "No video was built: the disk is full.\nFolder on the full disk: /tmp/cache\n"
         "Free some space and build the video again: the frames are still in the cache.",
         "/tmp/cache"},
        // A folder that takes no file is named, and the frames are said to be kept.
        {"a read-only output folder",
         "ru",
         120,
         {"/media/stick/v_2.mp4", false, "cannot create a file in /media/stick",
          BuildFailure::output_read_only},
         "Read-only file system",
         "Ошибка",
         "Видео не собрано: в папку нельзя записать файл.\nПапка: /media/stick\nВыберите файл в "
         "другой папке и соберите видео снова: кадры остались в кэше.\n\nRead-only file system",
         "/media/stick"},
        {"a read-only output folder, English",
         "en",
         120,
         {"/media/stick/v_2.mp4", false, "cannot create a file in /media/stick",
          BuildFailure::output_read_only},
         "Read-only file system",
         "Error",
         "No video was built: no file can be written into the folder.\nFolder: /media/stick\n"
         "Choose a file in another folder and build the video again: the frames are still in the "
         "cache.\n\nRead-only file system",
         "/media/stick"},
        {"a written video does not play in full",
         "ru",
         120,
         {"/tmp/out/v_2.mp4", false, "plays 3 of 40 frames", BuildFailure::incomplete},
         "",
         "Ошибка",
         "Видео не собрано: записанный файл воспроизводится не целиком, под именем видео ничего "
         "не сохранено. Кадры остались в кэше."},
        {"a written video does not play in full, English",
         "en",
         120,
         {"/tmp/out/v_2.mp4", false, "plays 3 of 40 frames", BuildFailure::incomplete},
         "",
         "Error",
         "No video was built: the written file does not play in full, so nothing was saved under "
         "the video's name. The frames are still in the cache."},
        {"nothing recorded",
         "ru",
         0,
         {"/tmp/out/v_3.mp4", false, "no frames in /tmp/cache", BuildFailure::no_frames},
         "",
         "Видео не записалось",
         "Не удалось захватить ни одного кадра.\nПричина сохранена в журнале:\n" + log},
        {"nothing recorded, English",
         "en",
         0,
         {"/tmp/out/v_3.mp4", false, "no frames in /tmp/cache", BuildFailure::no_frames},
         "",
         "Recording failed",
         "No frames could be captured.\nDetails were written to the log:\n" + log},
    };
    // n numbers the screenshots build_failed_0, build_failed_1 and so on, one per case in table
    // order.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The language is set before the result arrives, so the box's text is chosen in it.
        lang::set_language(c.language);
        // An older video is placed in the path field first, so the last check shows the failure
        // empties the field rather than leaving what was there.
        app->entry_link->set("/tmp/out/an_older_video.mp4");
        // This count picks the box for the same no_frames result. With 120 the box gives the
        // cache-emptied text; with 0 it gives the "nothing recorded" title and the log path.
        app->recorder->frames_recorded = c.frames_recorded;
        app->_start_compiling_ui();
        settle();
        screenshot_next_box(tk(), "build_failed_" + std::to_string(n++));
        auto box = answer_next_box(tk(), "ok");
        // How the fields meet, for example: in "the cache's disk is full, English" the path is
        // /tmp/out/v_2.mp4, but folder is /tmp/cache, and the box names /tmp/cache. In "the disk
        // is full" the cause "rename: No space left on device" appears nowhere in the text; only
        // detail does, after a blank line.
        recorder::BuildResult result = c.result;
        result.detail = c.detail;
        result.folder = c.folder;
        finish_build_from_another_thread(*app, result);
        // Waits for both the answered box and the finished handling.
        ASSERT_TRUE(tk().run_until([&] { return box->seen && !app->is_compiling; }));
        settle();
        EXPECT_EQ(box->title, c.title);
        EXPECT_EQ(box->message, c.message_part);
        // Whatever the failure, the progress window is gone and the title shows no progress text.
        EXPECT_FALSE(app->_compiling_win);
        EXPECT_EQ(app->title(), kPlainTitle);
        // Neither this build's missing file nor an older one is offered.
        EXPECT_EQ(app->entry_link->get(), "");
    }
}

// The editor opens only when the cache folder holds at least one entry; otherwise a box refuses
// it.
TEST_F(BuildProgress, EditorRefusesWithoutFrames) {
    testsupport::TempDir dir;
    // A folder inside a fresh TempDir that does not exist yet, which is the first case's state.
    app->recorder->temp_dir = (dir / "temp_recording").string();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool refused;
    };
    // The cases build on each other in order: the second creates the folder that the third writes
    // into, so reordering them changes what each one prepares.
    const Case cases[] = {
        {"no cache folder", [] {}, true},
        {"empty cache folder", [&] { std::filesystem::create_directories(dir / "temp_recording"); },
         true},
        // Any entry counts, not only frame files.
        {"one entry", [&] { testsupport::write_file(dir / "temp_recording" / "notes.txt", "x"); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Armed before open_editor so that a refusal box is answered and recorded. seen stays
        // false when no box comes.
        auto box = answer_next_box(tk(), "ok");
        app->open_editor();
        settle();
        EXPECT_EQ(box->seen, c.refused);
        if (c.refused) {
            EXPECT_EQ(box->title, "Редактор");
            EXPECT_EQ(box->message, "Нет кадров! Сначала запишите видео.");
        }
    }
}

// Each case records for real and then builds. The build falls short in one way or another, and the
// app must report that in a single warning box while offering the file it wrote.
TEST_F(BuildProgress, ABuildThatDidLessThanAskedSaysWhatInOneBox) {
    // A real recording and a real build: the microphone's stream through PortAudio, then the
    // encoder (the real one, or a stand-in that fails as ffmpeg does).
    testsupport::TempDir dir;
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // The stand-in writes its banner and a progress line before it fails, as ffmpeg does.
    const std::string fails =
        "[ \"$1\" = -version ] && exit 0\necho 'ffmpeg version 5.1' >&2\n"
        "printf 'frame=   10 fps=0.0 q=28.0 size=       0kB time=00:00:00.45\\r' >&2\n"
        "echo 'Error while opening encoder for output stream #0:1' >&2\n"
        "printf 'frame=   12 fps=0.0 q=28.0 size=       0kB time=00:00:00.55\\r' >&2\nexit 1\n";
    // Ends by sending SIGKILL to its own shell, which the report shows as signal 9.
    const std::string killed =
        "[ \"$1\" = -version ] && exit 0\necho 'Press [q] to stop, [?] for help' >&2\n"
        "printf 'frame=  296 fps= 63 q=28.0 size=     512kB time=00:00:14.70\\r' >&2\n"
        "kill -KILL $$\n";
    // The real encoder, whose last line is its statistics, then half its file cut off; it exits 0.
    const std::string damages =
        "[ \"$1\" = -version ] && exit 0\nfor last; do :; done\n'" +
        platform::find_program("ffmpeg").value_or("ffmpeg").string() +
        "' \"$@\" || exit 1\ntruncate -s $(($(stat -c %s \"$last\") / 2)) \"$last\"\n";
    // In the damages script, "for last; do :; done" leaves the last argument, the output file, in
    // $last. The real program then runs with every argument, and a failure exits 1. Otherwise the
    // file is cut to half its byte size, and truncate's status becomes the script's.
    struct Case {
        const char* what;
        std::optional<MicrophoneChoice> mic;
        bool mic_on;
        std::string encoder;         // the stand-in's body; empty: the real ffmpeg
        bool earlier_file;           // a file is at the output name already
        std::string title, message;  // "{out}" stands for the file the build wrote
    };
    // The two titles the cases expect: a sound-only problem, or a build that fell back to another
    // format.
    const std::string sound = "Проблема со звуком", build = "Видео собрано не так, как задано";
    const Case cases[] = {
        {"the stream cannot open", MicrophoneChoice{9999, 1}, true, "", false, sound,
         "Микрофон не открылся, видео сохранено без звука.\nInvalid device"},
        {"the microphone is on and there is none", std::nullopt, true, "", false, sound,
         "Микрофон не найден, видео сохранено без звука."},
        {"the encoder fails with the microphone on", MicrophoneChoice{std::nullopt, 2}, true, fails,
         false, build,
         "ffmpeg не смог сжать видео в H.264 (микрофон был включён):\nError while opening "
         "encoder for output stream #0:1\n\nВидео сохранено без звука в запасном формате "
         "(MPEG-4) под именем:\n{out}"},
        {"the encoder fails with the microphone off", std::nullopt, false, fails, true, build,
         "ffmpeg не смог сжать видео в H.264 (микрофон был выключен):\nError while opening "
         "encoder for output stream #0:1\n\nВидео сохранено в запасном формате (MPEG-4) под "
         "именем:\n{out}\n\nПрежний файл с этим именем сохранён без изменений:\n{requested}"},
        {"the encoder is killed", std::nullopt, false, killed, false, build,
         "ffmpeg не смог сжать видео в H.264 (микрофон был выключен):\nffmpeg завершён "
         "сигналом 9\n\nВидео сохранено в запасном формате (MPEG-4) под именем:\n{out}"},
        {"the encoder damages its file and exits 0", MicrophoneChoice{std::nullopt, 2}, true,
         damages, false, build,
         "ffmpeg не смог сжать видео в H.264 (микрофон был включён):\nffmpeg оставил файл, "
         "который не воспроизводится целиком\n\nВидео сохранено без звука в запасном формате "
         "(MPEG-4) под именем:\n{out}"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path bin = dir / ("bin" + std::to_string(n));
        std::filesystem::create_directories(bin);
        // Written even for the real-encoder cases, where it holds only the shebang. Those cases
        // keep the folder off PATH, so it is never found.
        testsupport::write_file(bin / "ffmpeg", "#!/bin/sh\n" + c.encoder);
        std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms(0755));
        testsupport::ScopedEnv encoder_path(
            "PATH", !c.encoder.empty() ? (bin.string() + ":" + path).c_str() : path.c_str());
        ScreenRecorder& rec = *app->recorder;
        rec.temp_dir = (dir / "Castwick" / "temp_recording").string();
        // n++ happens here, so the first case writes v0.mp4, and its screenshot, named below with
        // the increased n, is build_report_1.
        const std::string requested = (dir / ("v" + std::to_string(n++) + ".mp4")).string();
        // With a file already at the requested name, the build must write elsewhere and leave "the
        // earlier video" as it was.
        if (c.earlier_file) testsupport::write_file(requested, "the earlier video");
        rec.output_path = requested;
        rec.mic_enabled = c.mic_on;
        // Records a 160x120 area at the top left corner with the case's microphone choice.
        ASSERT_TRUE(rec.start({0, 0, 160, 120}, c.mic));
        ASSERT_TRUE(tk().run_until(
            [&] {
                // The sound wait applies only to a choice without an id. No choice, or {9999, 1}
                // with its id, waits for 10 frames alone; {nullopt, 2} also needs more than 10
                // audio blocks.
                return rec.frames_recorded >= 10 &&
                       (!c.mic || c.mic->id || rec._audio_blocks_delivered > 10);
            },
            std::chrono::seconds(15)));
        // The progress window opens and the box is armed before stop, which hands the build's
        // result to the app's own callback.
        app->_start_compiling_ui();
        screenshot_next_box(tk(), std::string("build_report_") + std::to_string(n));
        auto box = answer_next_box(tk(), "ok");
        rec.stop(app->_compile_callback());
        ASSERT_TRUE(tk().run_until([&] { return box->seen && !app->is_compiling; },
                                   std::chrono::seconds(60)));
        settle();
        // The path the app offers is the file the build wrote; it fills "{out}" and is
        // size-checked below.
        const std::string out = app->entry_link->get();
        std::string message = c.message;
        // Only the first occurrence of each mark is replaced; "{requested}" occurs only in the
        // earlier-file case.
        for (const auto& [mark, value] :
             {std::pair<std::string, std::string>{"{out}", out}, {"{requested}", requested}})
            if (auto at = message.find(mark); at != std::string::npos)
                message.replace(at, mark.size(), value);
        EXPECT_EQ(box->title, c.title);
        EXPECT_EQ(box->message, message);
        EXPECT_EQ(box->icon, "::tk::icons::warning");
        // The video is there and offered; an earlier file at the name is untouched.
        EXPECT_EQ(out == requested, !c.earlier_file);
        EXPECT_GT(std::filesystem::file_size(out), 0u);
        if (c.earlier_file) {
            EXPECT_EQ(testsupport::read_file(requested), "the earlier video");
        }
    }
    // Switched back on, since some cases turned it off.
    app->recorder->mic_enabled = true;
    EXPECT_TRUE(background_errors_.empty()) << background_errors_.front();
}

// A first build with sound shows no box and gives a video stream and an audio stream. After the
// switch is clicked, the rebuild of the same frames gives only video, plus one box saying the kept
// sound can be added by building again.
TEST_F(BuildProgress, ARebuildWithTheMicrophoneSwitchedOffSaysTheSoundWasLeftOut) {
    // A real recording with the microphone, built with its sound; then the microphone switch is
    // clicked and the editor asks for a rebuild.
    testsupport::TempDir dir;
    ScreenRecorder& rec = *app->recorder;
    rec.temp_dir = (dir / "Castwick" / "temp_recording").string();
    rec.output_path = (dir / "v.mp4").string();
    ASSERT_TRUE(app->mic_active);
    ASSERT_TRUE(rec.mic_enabled);
    // With csv=p=0, ffprobe prints each stream's bare codec_type on its own line. The lambda reads
    // whatever file output_path names when it is called.
    const auto kinds = [&] {
        return testsupport::run_command({"ffprobe", "-v", "error", "-show_entries",
                                         "stream=codec_type", "-of", "csv=p=0", rec.output_path.get()})
            .output;
    };
    ASSERT_TRUE(rec.start({0, 0, 160, 120}, MicrophoneChoice{std::nullopt, 2}));
    // More than 10 audio blocks make sure sound was captured before the recording stops.
    ASSERT_TRUE(tk().run_until(
        [&] { return rec.frames_recorded >= 20 && rec._audio_blocks_delivered > 10; },
        std::chrono::seconds(15)));
    app->_start_compiling_ui();
    // Armed so that any box from the first build is answered and recorded; none may come.
    auto first = answer_next_box(tk(), "ok");
    rec.stop(app->_compile_callback());
    ASSERT_TRUE(tk().run_until([&] { return !app->is_compiling; }, std::chrono::seconds(60)));
    settle();
    EXPECT_FALSE(first->seen) << first->message;
    ASSERT_EQ(kinds(), "video\naudio\n");

    // invoke runs the switch's command as a click would.
    app->btn_mic_toggle->invoke();
    EXPECT_FALSE(rec.mic_enabled);
    auto box = answer_next_box(tk(), "ok");
    app->_compile_from_editor();
    ASSERT_TRUE(tk().run_until([&] { return box->seen && !app->is_compiling; },
                               std::chrono::seconds(60)));
    EXPECT_EQ(box->title, "Проблема со звуком");
    EXPECT_EQ(box->message,
              "Видео сохранено без звука: микрофон выключен. Звук записи сохранён до закрытия "
              "программы — включите микрофон и соберите видео снова, чтобы добавить его.");
    // The rebuild writes to the same output path as the first build.
    EXPECT_EQ(app->entry_link->get(), rec.output_path.get());
    EXPECT_EQ(kinds(), "video\n");
    EXPECT_TRUE(background_errors_.empty()) << background_errors_.front();
}

// build_report is called directly on hand-made results. Each must give the expected title and text
// in Russian and in English, and a result with nothing lost gives none. At the end, a real
// successful delivery through the app shows no box.
TEST_F(BuildProgress, WhatABuildCouldNotDoInBothLanguages) {
    using Cause = recorder::SoundLoss::Cause;
    using Kind = recorder::EncoderFailure::Kind;
    // Starts from a successful result at /tmp/out/v_1.mp4 with the microphone on, then applies the
    // case's change, so each case states only what differs.
    auto result = [](auto change) {
        recorder::BuildResult r{"/tmp/out/v_1.mp4", true, "", {}};
        r.mic_on = true;
        change(r);
        return r;
    };
    struct Case {
        const char* what;
        recorder::BuildResult result;
        std::string ru_title, ru, en_title, en;
    };
    const std::string sound_ru = "Проблема со звуком", sound_en = "Sound problem";
    const std::string build_ru = "Видео собрано не так, как задано",
                      build_en = "The video was not built as asked";
    const Case cases[] = {
        {"the stream failed", result([](auto& r) {
             r.sound_lost = {Cause::stream_failed, "Device unavailable"};
         }),
         sound_ru, "Микрофон не открылся, видео сохранено без звука.\nDevice unavailable", sound_en,
         "The microphone could not be opened, the video was saved without sound.\nDevice "
         "unavailable"},
        {"the stream stopped", result([](auto& r) {
             r.sound_lost = {Cause::stream_stopped, ""};
             // 62.7 seconds is shown as 1:02, one minute and two seconds: the fraction is dropped,
             // not rounded up to 1:03.
             r.sound_ends_at = 62.7;
         }),
         sound_ru, "Микрофон перестал работать во время записи: звук в видео обрывается на 1:02.",
         sound_en,
         "The microphone stopped during the recording: the video's sound breaks off at 1:02."},
        {"no sound", result([](auto& r) {
             r.sound_lost = {Cause::no_sound, ""};
         }),
         sound_ru, "Микрофон не передал звука, видео сохранено без звука.", sound_en,
         "The microphone delivered no sound, the video was saved without sound."},
        {"no microphone", result([](auto& r) {
             r.sound_lost = {Cause::no_microphone, ""};
         }),
         sound_ru, "Микрофон не найден, видео сохранено без звука.", sound_en,
         "No microphone was found, the video was saved without sound."},
        {"the microphone switched off since the recording", result([](auto& r) {
             r.mic_on = false;
             r.sound_lost = {Cause::microphone_off, ""};
         }),
         sound_ru,
         "Видео сохранено без звука: микрофон выключен. Звук записи сохранён до закрытия "
         "программы — включите микрофон и соберите видео снова, чтобы добавить его.",
         sound_en,
         "The video was saved without sound: the microphone is switched off. The recording's "
         "sound is kept until the program is closed: switch the microphone on and build the video "
         "again to add it."},
        {"samples lost in the ring", result([](auto& r) { r.sound_lost_seconds = 1.3; }), sound_ru,
         "1.3 с звука не успели записаться: на их месте в видео тишина.", sound_en,
         "1.3 s of sound could not be taken in time: the video is silent in their place."},
        {"breaks in the microphone's input", result([](auto& r) {
             // The break count is quoted as it is, and the 2.44 seconds appear with one decimal as
             // 2.4 s.
             r.sound_breaks = 6;
             r.sound_break_seconds = 2.44;
         }),
         sound_ru,
         "Микрофон прерывался во время записи (перерывов: 6): 2.4 с звука заменены в видео "
         "тишиной.",
         sound_en,
         "The microphone broke off during the recording (6 breaks): 2.4 s of the video's sound "
         "are silence in their place."},
        {"no encoder, microphone on", result([](auto& r) {
             // A missing encoder outweighs the sound figures set with it. Neither the 0.5 s nor
             // the 2 breaks appear in the text, only the fallback and the path.
             r.encoder_failure = recorder::EncoderFailure{};
             r.sound_lost = {Cause::encoder_missing, ""};
             r.sound_lost_seconds = 0.5;  // the sound is not in the video at all
             r.sound_breaks = 2;
         }),
         build_ru,
         "ffmpeg не найден: видео не сжато в H.264.\n\nВидео сохранено без звука в запасном "
         "формате (MPEG-4) под именем:\n/tmp/out/v_1.mp4",
         build_en,
         "ffmpeg was not found: the video was not encoded as H.264.\n\nThe video was saved "
         "without sound in the fallback format (MPEG-4) as:\n/tmp/out/v_1.mp4"},
        {"encoder exit code, earlier file kept, microphone off", result([](auto& r) {
             // With the microphone off, the text says so and drops "without sound". The kept file
             // adds its own paragraph naming /tmp/out/v.mp4 after the written /tmp/out/v_2.mp4.
             r.mic_on = false;
             r.path = "/tmp/out/v_2.mp4";
             r.kept = "/tmp/out/v.mp4";
             r.encoder_failure = recorder::EncoderFailure{Kind::exit_code, 234, ""};
         }),
         build_ru,
         "ffmpeg не смог сжать видео в H.264 (микрофон был выключен):\nffmpeg завершился с "
         "кодом выхода 234\n\nВидео сохранено в запасном формате (MPEG-4) под именем:\n"
         "/tmp/out/v_2.mp4\n\nПрежний файл с этим именем сохранён без изменений:\n/tmp/out/v.mp4",
         build_en,
         "ffmpeg could not encode the video as H.264 (the microphone was off):\nffmpeg ended "
         "with exit code 234\n\nThe video was saved in the fallback format (MPEG-4) as:\n"
         "/tmp/out/v_2.mp4\n\nThe earlier file of that name was kept unchanged:\n/tmp/out/v.mp4"},
        {"encoder damaged its file, its last line an error", result([](auto& r) {
             // The encoder's last line is quoted on its own line after the sentence for the
             // failure kind.
             r.encoder_failure = recorder::EncoderFailure{
                 Kind::unplayable, 0, "[h264 @ 0x1] error while decoding MB 3 4"};
             r.sound_lost = {Cause::encoder_failed, "[h264 @ 0x1] error while decoding MB 3 4"};
         }),
         build_ru,
         "ffmpeg не смог сжать видео в H.264 (микрофон был включён):\nffmpeg оставил файл, "
         "который не воспроизводится целиком\n[h264 @ 0x1] error while decoding MB 3 4\n\nВидео "
         "сохранено без звука в запасном формате (MPEG-4) под именем:\n/tmp/out/v_1.mp4",
         build_en,
         "ffmpeg could not encode the video as H.264 (the microphone was on):\nffmpeg left a "
         "file that does not play in full\n[h264 @ 0x1] error while decoding MB 3 4\n\nThe "
         "video was saved without sound in the fallback format (MPEG-4) as:\n/tmp/out/v_1.mp4"},
        {"encoder not started", result([](auto& r) {
             r.encoder_failure =
                 recorder::EncoderFailure{Kind::not_started, 0, "Permission denied"};
             r.sound_lost = {Cause::encoder_failed, "Permission denied"};
         }),
         build_ru,
         "ffmpeg не смог сжать видео в H.264 (микрофон был включён):\nffmpeg не запустился\n"
         "Permission denied\n\nВидео сохранено без звука в запасном формате (MPEG-4) под "
         "именем:\n/tmp/out/v_1.mp4",
         build_en,
         "ffmpeg could not encode the video as H.264 (the microphone was on):\nffmpeg could not "
         "be started\nPermission denied\n\nThe video was saved without sound in the fallback "
         "format (MPEG-4) as:\n/tmp/out/v_1.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The language is read when build_report runs, so switching it between the two calls is
        // enough.
        lang::set_language("ru");
        auto ru = castwick::build_report(c.result);
        ASSERT_TRUE(ru);
        EXPECT_EQ(ru->title, c.ru_title);
        EXPECT_EQ(ru->message, c.ru);
        lang::set_language("en");
        auto en = castwick::build_report(c.result);
        ASSERT_TRUE(en);
        EXPECT_EQ(en->title, c.en_title);
        EXPECT_EQ(en->message, c.en);
    }
    lang::set_language("ru");
    // The base result, with nothing lost, yields no report at all.
    EXPECT_FALSE(castwick::build_report(result([](auto&) {})));

    // A build that kept its sound, or one whose box says something else already, adds no box.
    app->recorder->frames_recorded = 40;
    app->_start_compiling_ui();
    settle();
    // Armed before the result arrives, so a box, if one came, would be answered and marked as
    // seen.
    auto box = answer_next_box(tk(), "ok");
    finish_build_from_another_thread(*app, {"/tmp/out/v_4.mp4", true, "", {}});
    // A box would be open and answered inside the result's own handling, before this returns.
    ASSERT_TRUE(tk().run_until([&] { return !app->is_compiling; }));
    EXPECT_FALSE(box->seen);
}
