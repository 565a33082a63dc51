// The build's progress window and its result on the real main window.
#include <thread>

#include "app/app_fixture.h"
#include "app/dialog_helpers.h"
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
    finish_build_from_another_thread(*app, {"/tmp/out/video_record_3.mp4", true, ""});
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
