// The build's progress window and its result on the real main window.
#include <thread>

#include "app/app_fixture.h"
#include "app/dialog_helpers.h"
#include "app/screenshot.h"
#include "settings/config.h"
#include "support/close_request.h"

using apptest::answer_next_box;
using apptest::AppTest;
using apptest::click_at;
using BuildProgress = AppTest;

namespace {

const std::string kPlainTitle = "Castwick - 2.0.2611.12";

// The result of a build as the engine's thread delivers it.
void finish_build_from_another_thread(ZideVizuveviApp& app, recorder::BuildResult result) {
    std::thread([done = app._compile_callback(), result] { done(result); }).join();
}

// A screenshot of the main window's next message box (for a look by eye), taken once it is on
// the screen, before the box is answered as answer_next_box does.
void screenshot_next_box(kit::Tk& tk, const std::string& name) {
    tk.after(20, [&tk, name] {
        const std::string box = ".__tk__messagebox";
        if (tk.call({"winfo", "exists", box}) != "1" ||
            tk.call({"winfo", "ismapped", box}) != "1") {
            screenshot_next_box(tk, name);
            return;
        }
        tk.update();
        apptest::screenshot(name);
    });
}

}  // namespace

TEST_F(BuildProgress, ModalWhileBuildingThenShowsTheBuiltFile) {
    app->_start_compiling_ui();
    ASSERT_TRUE(app->_compiling_win);
    kit::Toplevel& progress = *app->_compiling_win->win;
    ASSERT_TRUE(tk().run_until([&] { return progress.winfo_ismapped(); }));
    settle();

    EXPECT_TRUE(app->is_compiling);
    EXPECT_EQ(app->title(), kPlainTitle + " | Идёт сборка видео...");
    EXPECT_EQ(progress.title(), "Идёт сборка видео...");
    EXPECT_EQ(tk().call({"wm", "transient", progress.path()}), ".");
    EXPECT_EQ(tk().call({"grab", "current"}), progress.path());
    // Centred by the unscaled size; the size itself is in kit units.
    EXPECT_EQ(progress.winfo_rootx(), (1920 - 340) / 2);
    EXPECT_EQ(progress.winfo_rooty(), (1080 - 120) / 2);
    EXPECT_EQ(progress.winfo_width(), 340);

    // Its close button does nothing.
    testsupport::send_close_request(
        std::stoul(tk().call({"wm", "frame", progress.path()}), nullptr, 0));
    settle();
    ASSERT_TRUE(progress.exists());
    EXPECT_TRUE(progress.winfo_ismapped());

    // The main window takes no click meanwhile: the theme button stays as it is.
    std::string before = kit::get_appearance_mode();
    click_at(app->btn_theme->winfo_rootx() + app->btn_theme->winfo_width() / 2,
             app->btn_theme->winfo_rooty() + app->btn_theme->winfo_height() / 2);
    settle();
    EXPECT_EQ(kit::get_appearance_mode(), before);

    // A second opening changes nothing.
    app->_start_compiling_ui();
    EXPECT_EQ(&*app->_compiling_win->win, &progress);

    app->recorder->frames_recorded = 40;
    finish_build_from_another_thread(*app, {"/tmp/out/video_record_3.mp4", true, "", {}});
    ASSERT_TRUE(tk().run_until([&] { return !app->is_compiling; }));
    settle();
    EXPECT_FALSE(app->_compiling_win);
    EXPECT_EQ(app->title(), kPlainTitle);
    EXPECT_EQ(tk().call({"grab", "current"}), "");
    EXPECT_EQ(app->entry_link->get(), "/tmp/out/video_record_3.mp4");
    EXPECT_EQ(app->entry_link->options().state, kit::State::Readonly);

    // And the main window takes clicks again.
    click_at(app->btn_theme->winfo_rootx() + app->btn_theme->winfo_width() / 2,
             app->btn_theme->winfo_rooty() + app->btn_theme->winfo_height() / 2);
    settle();
    EXPECT_NE(kit::get_appearance_mode(), before);
    EXPECT_TRUE(background_errors_.empty()) << background_errors_.front();
}

TEST_F(BuildProgress, AFailedOrEmptyBuildTellsWhyAndOffersNoFile) {
    using recorder::BuildFailure;
    struct Case {
        const char* name;
        const char* language;
        long long frames_recorded;
        recorder::BuildResult result;
        std::string title, message_part;
    };
    const std::string log = config::log_path();
    // What happened in the window's language, then the build's own words on a line of their own.
    const Case cases[] = {
        {"encoder failed", "ru", 120,
         {"/tmp/out/v_2.mp4", false, "no space left on device", BuildFailure::write_failed},
         "Ошибка", "Видео не собрано: файл не удалось записать.\n\nno space left on device"},
        {"encoder failed, English", "en", 120,
         {"/tmp/out/v_2.mp4", false, "no space left on device", BuildFailure::write_failed},
         "Error", "No video was built: the file could not be written.\n\nno space left on device"},
        {"cache emptied", "ru", 120,
         {"/tmp/out/v_2.mp4", false, "no frames in /tmp/cache", BuildFailure::no_frames},
         "Ошибка", "Видео не собрано: в кэше нет ни одного кадра.\n\nno frames in /tmp/cache"},
        {"cache emptied, English", "en", 120,
         {"/tmp/out/v_2.mp4", false, "no frames in /tmp/cache", BuildFailure::no_frames},
         "Error", "No video was built: the frame cache holds no frames.\n\nno frames in /tmp/cache"},
        {"no frame decodes, English", "en", 120,
         {"/tmp/out/v_2.mp4", false, "no frame in /tmp/cache decodes",
          BuildFailure::unreadable_frames},
         "Error",
         "No video was built: none of the cached frames can be read.\n\n"
         "no frame in /tmp/cache decodes"},
        {"a folder at the output path", "ru", 120,
         {"/tmp/out", false, "/tmp/out is a folder", BuildFailure::bad_output}, "Ошибка",
         "Видео не собрано: по выбранному пути файл не записать. Выберите другой файл.\n\n"
         "/tmp/out is a folder"},
        {"nothing recorded", "ru", 0,
         {"/tmp/out/v_3.mp4", false, "no frames in /tmp/cache", BuildFailure::no_frames},
         "Видео не записалось",
         "Не удалось захватить ни одного кадра.\nПричина сохранена в журнале:\n" + log},
        {"nothing recorded, English", "en", 0,
         {"/tmp/out/v_3.mp4", false, "no frames in /tmp/cache", BuildFailure::no_frames},
         "Recording failed", "No frames could be captured.\nDetails were written to the log:\n" + log},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lang::set_language(c.language);
        app->entry_link->set("/tmp/out/an_older_video.mp4");
        app->recorder->frames_recorded = c.frames_recorded;
        app->_start_compiling_ui();
        settle();
        auto box = answer_next_box(tk(), "ok");
        finish_build_from_another_thread(*app, c.result);
        ASSERT_TRUE(tk().run_until([&] { return box->seen && !app->is_compiling; }));
        settle();
        EXPECT_EQ(box->title, c.title);
        EXPECT_EQ(box->message, c.message_part);
        EXPECT_FALSE(app->_compiling_win);
        EXPECT_EQ(app->title(), kPlainTitle);
        // Neither this build's missing file nor an older one is offered.
        EXPECT_EQ(app->entry_link->get(), "");
    }
}

TEST_F(BuildProgress, EditorRefusesWithoutFrames) {
    testsupport::TempDir dir;
    app->recorder->temp_dir = (dir / "temp_recording").string();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool refused;
    };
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

TEST_F(BuildProgress, ARecordingThatLostItsSoundSaysWhyAfterTheBuild) {
    // A real recording and a real build: the microphone's stream through PortAudio, then the
    // encoder (the real one, or a stand-in that fails as ffmpeg does).
    testsupport::TempDir dir;
    const std::filesystem::path bin = dir / "bin";
    std::filesystem::create_directories(bin);
    testsupport::write_file(
        bin / "ffmpeg",
        "#!/bin/sh\n[ \"$1\" = -version ] && exit 0\necho 'ffmpeg version 5.1' >&2\n"
        "printf 'frame=   10 fps=0.0\\r' >&2\n"
        "echo 'Error while opening encoder for output stream #0:1' >&2\nexit 1\n");
    std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms(0755));
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    struct Case {
        const char* what;
        MicrophoneChoice mic;
        bool failing_encoder;
        std::string message;
    };
    const Case cases[] = {
        {"the stream cannot open", MicrophoneChoice{9999, 1}, false,
         "Микрофон не открылся, видео сохранено без звука: cannot open audio input: Invalid "
         "device"},
        {"the encoder fails", MicrophoneChoice{std::nullopt, 2}, true,
         "ffmpeg не смог добавить звук, видео сохранено без звука: Error while opening encoder "
         "for output stream #0:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScopedEnv encoder_path(
            "PATH", c.failing_encoder ? (bin.string() + ":" + path).c_str() : path.c_str());
        ScreenRecorder& rec = *app->recorder;
        rec.temp_dir = (dir / "Castwick" / "temp_recording").string();
        rec.output_path = (dir / (std::string(c.failing_encoder ? "e" : "s") + ".mp4")).string();
        rec.mic_enabled = true;
        ASSERT_TRUE(rec.start({0, 0, 160, 120}, c.mic));
        ASSERT_TRUE(tk().run_until(
            [&] {
                return rec.frames_recorded >= 10 &&
                       (c.mic.id || rec._audio_blocks_delivered > 10);
            },
            std::chrono::seconds(15)));
        app->_start_compiling_ui();
        screenshot_next_box(tk(), std::string("lost_sound_") + (c.failing_encoder ? "e" : "s"));
        auto box = answer_next_box(tk(), "ok");
        rec.stop(app->_compile_callback());
        ASSERT_TRUE(tk().run_until([&] { return box->seen && !app->is_compiling; },
                                   std::chrono::seconds(60)));
        settle();
        EXPECT_EQ(box->title, "Проблема со звуком");
        EXPECT_EQ(box->message, c.message);
        EXPECT_EQ(box->icon, "::tk::icons::warning");
        // The silent video is there and offered.
        EXPECT_EQ(app->entry_link->get(), rec.output_path.get());
        EXPECT_GT(std::filesystem::file_size(rec.output_path.get()), 0u);
    }
    EXPECT_TRUE(background_errors_.empty()) << background_errors_.front();
}

TEST_F(BuildProgress, LostSoundTextsInBothLanguages) {
    using Cause = recorder::SoundLoss::Cause;
    struct Case {
        recorder::SoundLoss loss;
        std::string ru, en;
    };
    const Case cases[] = {
        {{Cause::stream_failed, "Device unavailable"},
         "Микрофон не открылся, видео сохранено без звука: Device unavailable",
         "The microphone could not be opened, the video was saved without sound: Device "
         "unavailable"},
        {{Cause::stream_stopped, "audio input stopped"},
         "Микрофон перестал работать во время записи, звук в видео обрывается: audio input "
         "stopped",
         "The microphone stopped during the recording, the video's sound breaks off: audio input "
         "stopped"},
        {{Cause::no_sound, ""}, "Микрофон не передал звука, видео сохранено без звука.",
         "The microphone delivered no sound, the video was saved without sound."},
        {{Cause::encoder_failed, "Conversion failed!"},
         "ffmpeg не смог добавить звук, видео сохранено без звука: Conversion failed!",
         "ffmpeg could not add the sound, the video was saved without sound: Conversion failed!"},
        {{Cause::encoder_missing, ""}, "ffmpeg не найден, видео сохранено без звука.",
         "ffmpeg was not found, the video was saved without sound."},
    };
    for (const Case& c : cases) {
        lang::set_language("ru");
        EXPECT_EQ(castwick::sound_loss_message(c.loss), c.ru);
        lang::set_language("en");
        EXPECT_EQ(castwick::sound_loss_message(c.loss), c.en);
    }
    lang::set_language("ru");

    // A build that kept its sound, or one whose box says something else already, adds no box.
    app->recorder->frames_recorded = 40;
    app->_start_compiling_ui();
    settle();
    auto box = answer_next_box(tk(), "ok");
    finish_build_from_another_thread(*app, {"/tmp/out/v_4.mp4", true, "", {}});
    // A box would be open and answered inside the result's own handling, before this returns.
    ASSERT_TRUE(tk().run_until([&] { return !app->is_compiling; }));
    EXPECT_FALSE(box->seen);
}
