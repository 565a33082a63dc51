// The output file on the real window: numbered names, the format box, the save dialog, and the
// file manager called with fake programs that record their arguments.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/app_fixture.h"
#include "app/dialog_helpers.h"
#include "support/wait_until.h"

using apptest::AppTest;
using OutputFile = AppTest;
namespace fs = std::filesystem;

namespace {

// Concatenates `text` `times` times; zero gives an empty string. The cases use it for multi-byte
// names: "ж" takes 2 bytes in UTF-8, so repeat("ж", 127) is 254 bytes.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Makes the parent folders first so nested names such as "v/video_record_1.mp4" can be made. It
// writes one byte, so the file exists and is not empty.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

}  // namespace

TEST_F(OutputFile, UniqueNames) {
    testsupport::TempDir work;
    testsupport::ScopedCwd cwd(work.path());
    // Expected names are built on this absolute folder. A relative base such as "demo.mp4" comes
    // back relative, while a missing or empty base resolves against the current folder set just
    // above.
    const std::string d = work.path().string();
    struct Case {
        std::vector<std::string> present;  // files, or folders when ending in "/"
        std::optional<std::string> base;
        std::string format;
        std::string want;
    };
    // The cases show the numbering rules. A trailing "_<digits>" counts as a number and is
    // replaced, so "clip_2024_05" gives "clip_2024_1". Digits with no underscore before them stay,
    // so "take7" gives "take7_1". A dot in a folder name is not an extension. The format box
    // decides the extension only when no base is given. Byte example: 250 'a' plus ".mp4" is 254
    // bytes, and "_1" would make 256, so the stem drops to 249 (249+2+4=255). With "ж", 125
    // letters would give 256 bytes, so 124 remain and the name is 254 bytes.
    const Case cases[] = {
        {{"v/video_record_1.mp4", "v/video_record_2.mp4"},
         d + "/v/video_record.mp4",
         "MP4",
         d + "/v/video_record_3.mp4"},
        // The gap left by a deleted file is filled first.
        {{"v/video_record_2.mp4", "v/video_record_3.mp4"},
         d + "/v/video_record_3.mp4",
         "MP4",
         d + "/v/video_record_1.mp4"},
        {{}, d + "/clip_2024_05.avi", "MP4", d + "/clip_2024_1.avi"},
        {{}, d + "/rec_.mp4", "MP4", d + "/rec__1.mp4"},
        {{}, d + "/take7.mp4", "MP4", d + "/take7_1.mp4"},
        {{}, d + "/data/notes", "AVI", d + "/data/notes_1"},
        {{}, d + "/my.folder/rec", "MP4", d + "/my.folder/rec_1"},
        {{}, d + "/Demo.AVI", "MP4", d + "/Demo_1.AVI"},
        // A name that is all extension has none.
        {{}, d + "/.avi", "MP4", d + "/.avi_1"},
        {{"demo_1.mp4"}, "demo.mp4", "MP4", "demo_2.mp4"},
        {{"video_rec_1.mp4/"}, std::nullopt, "MP4", d + "/video_rec_2.mp4"},
        {{}, "", "AVI", d + "/video_rec_1.avi"},
        {{}, std::nullopt, "AVI", d + "/video_rec_1.avi"},
        // Trailing separators of the folder go; the rest of it stays as written.
        {{}, "//srv//out.mp4", "MP4", "//srv/out_1.mp4"},
        // The number never makes a name longer than the folder's 255 bytes: the stem gives way,
        // never inside a character.
        {{},
         d + "/" + std::string(250, 'a') + ".mp4",
         "MP4",
         d + "/" + std::string(249, 'a') + "_1.mp4"},
        {{}, d + "/" + repeat("ж", 127) + ".mp4", "MP4", d + "/" + repeat("ж", 124) + "_1.mp4"},
    };
    // Each case makes its own files and removes them afterwards, so a case sees only what it
    // lists. A folder named "video_rec_1.mp4/" counts as taken, which is why the case with no base
    // expects _2.
    for (const Case& c : cases) {
        std::vector<fs::path> made;
        for (const std::string& p : c.present) {
            fs::path full = work.path() / p;
            if (p.back() == '/')
                fs::create_directories(full);
            else
                touch(full);
            made.push_back(full);
        }
        // Set before asking, because cases with no base take their extension from this box.
        app->combo_format->set(c.format);
        // The streamed base names the failing case; "(none)" marks nullopt.
        EXPECT_EQ(app->_get_unique_filename(c.base), c.want) << c.base.value_or("(none)");
        for (const fs::path& p : made) fs::remove_all(p);
    }
}

TEST_F(OutputFile, TheChooserRefusesANameTheFolderCannotHold) {
    testsupport::TempDir work;
    const std::string d = work.path().string();
    // The expected byte counts and messages assume a 255-byte name limit on the temporary folder,
    // so the test stops where that limit differs.
    ASSERT_EQ(::pathconf(d.c_str(), _PC_NAME_MAX), 255);
    struct Case {
        const char* what;
        std::string name;
        const char* language;
        std::string box;  // "" when the name is taken
        std::string want;
    };
    const std::string too_long_ru =
        "Имя файла слишком длинное для этой папки: с номером в нём {bytes} байт, а папка "
        "принимает не больше 255.\nВыберите имя покороче.";
    const std::string too_long_en =
        "The file name is too long for this folder: with its number it takes {bytes} bytes, and "
        "the folder takes no more than 255.\nChoose a shorter name.";
    // Replaces the 7-character "{bytes}" mark. Both texts contain it, so find never returns npos
    // here.
    auto with_bytes = [](std::string text, int bytes) {
        return text.replace(text.find("{bytes}"), 7, std::to_string(bytes));
    };
    // Unlike _get_unique_filename, the chooser refuses rather than trims. The counts include the
    // "_1" it adds: 251+4+2=257, 250+4+2=256, and 128 "ж" give 256+4+2=262. The last case gives
    // 249+4+2=255, which fits.
    const Case cases[] = {
        {"255 bytes", std::string(251, 'a') + ".mp4", "ru", with_bytes(too_long_ru, 257), ""},
        {"254 bytes, 256 with its number", std::string(250, 'b') + ".mp4", "en",
         with_bytes(too_long_en, 256), ""},
        {"130 Cyrillic letters, 260 bytes", repeat("ж", 128) + ".mp4", "ru",
         with_bytes(too_long_ru, 262), ""},
        {"253 bytes, 255 with its number", std::string(249, 'c') + ".mp4", "ru", "",
         d + "/" + std::string(249, 'c') + "_1.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set per case because the box title and text are checked in that case's language.
        lang::set_language(c.language);
        // A known earlier path, so a refusal can be shown to leave it untouched.
        app->recorder->output_path = "/keep/video_record.mp4";
        // The chooser asks again after its box; the second answer cancels.
        std::vector<std::string> answers = {d + "/" + c.name, ""};
        std::size_t asked = 0;
        // Hands out the answers in order, then empty strings; `asked` counts how often the chooser
        // opened the dialog.
        app->save_file_dialog = [&](const kit::Args&) {
            return asked < answers.size() ? answers[asked++] : std::string();
        };
        auto box = apptest::answer_next_box(tk(), "ok");
        app->btn_path->invoke();
        // An empty expected box means the name fits: no box, one dialog, and the path is stored
        // with its number.
        if (c.box.empty()) {
            EXPECT_FALSE(box->seen);
            EXPECT_EQ(asked, 1u);
            EXPECT_EQ(app->recorder->output_path.get(), c.want);
            // size() counts bytes, the same unit as the folder's limit.
            EXPECT_TRUE(fs::path(c.want).filename().string().size() <= 255);
            continue;
        }
        ASSERT_TRUE(box->seen);
        EXPECT_EQ(box->title,
                  std::string(c.language) == "ru" ? "Слишком длинное имя" : "Name too long");
        EXPECT_EQ(box->message, c.box);
        // Two dialogs show the chooser reopened after the box; the empty second answer cancels, so
        // the old path stays.
        EXPECT_EQ(asked, 2u);
        EXPECT_EQ(app->recorder->output_path.get(), "/keep/video_record.mp4");
    }
}

// Choosing a format rewrites only the extension. A case-insensitive ".avi" is replaced by a
// lowercase one, a name without an extension gains one, a bare ".avi" is not treated as an
// extension, and an empty path stays empty.
TEST_F(OutputFile, FormatBoxRewritesTheExtension) {
    struct Case {
        std::string path, choice, want;
    };
    const Case cases[] = {
        {"/v/video_record_3.mp4", "AVI", "/v/video_record_3.avi"},
        {"/data/my.folder/rec", "AVI", "/data/my.folder/rec.avi"},
        {"/v/clip.mkv", "AVI", "/v/clip.avi"},
        {"/v/Clip.AVI", "MP4", "/v/Clip.mp4"},
        {"/v/.avi", "AVI", "/v/.avi.avi"},
        {"", "AVI", ""},
    };
    for (const Case& c : cases) {
        app->recorder->output_path = c.path;
        app->combo_format->choose(c.choice);
        EXPECT_EQ(app->recorder->output_path.get(), c.want) << c.path;
    }
}

TEST_F(OutputFile, FormatBoxAfterALanguageSwitchFollowsTheBuildsRule) {
    // The box shows what the build will write: ".avi" in any case is AVI, a bare ".avi" is not.
    const std::pair<std::string, std::string> cases[] = {
        {"/v/a.AVI", "AVI"}, {"/v/a.avi", "AVI"}, {"/v/.avi", "MP4"}, {"/v/a.mkv", "MP4"}};
    for (const auto& [path, want] : cases) {
        app->recorder->output_path = path;
        // Flips the language on every case, so each one goes through a switch whatever language
        // the fixture starts in.
        app->change_language(lang::get_language() == "ru" ? "EN" : "RU");
        // Lets the work posted by the switch run before the box is read.
        settle();
        EXPECT_EQ(app->combo_format->get(), want) << path;
    }
}

TEST_F(OutputFile, SaveDialog) {
    testsupport::TempDir work;
    // The suggestion "video_rec_1" is numbered against this empty folder, not against output_path.
    testsupport::ScopedCwd cwd(work.path());
    std::vector<kit::Args> asked;
    std::string answer;
    // Records every argument list the button passes and returns whatever `answer` holds at that
    // moment.
    app->save_file_dialog = [&](const kit::Args& words) {
        asked.push_back(words);
        return answer;
    };
    app->recorder->output_path = "/keep/video_record.mp4";

    // Cancelled: nothing changes.
    answer = "";
    app->btn_path->invoke();
    ASSERT_EQ(asked.size(), 1u);
    // The suggested name and default extension come from the box (MP4 here), and the file types
    // list MP4 first.
    EXPECT_EQ(asked[0], (kit::Args{"-initialfile", "video_rec_1.mp4", "-defaultextension", ".mp4",
                                   "-filetypes", "{{MP4 Video} {*.mp4}} {{AVI Video} {*.avi}}"}));
    EXPECT_EQ(app->recorder->output_path.get(), "/keep/video_record.mp4");
    EXPECT_EQ(app->combo_format->get(), "MP4");

    // A chosen name always gets a number; its extension picks the box's entry.
    testing::internal::CaptureStdout();
    answer = "/out/Demo.AVI";
    app->btn_path->invoke();
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(app->recorder->output_path.get(), "/out/Demo_1.AVI");
    EXPECT_EQ(app->combo_format->get(), "AVI");
    EXPECT_EQ(console, "📁 Выбран путь сохранения: /out/Demo_1.AVI\n");

    // ".mkv" matches no entry, so the box keeps AVI from the previous answer, and the next
    // suggestion is built from it.
    answer = "/out/clip.mkv";
    app->btn_path->invoke();
    // The suggestion follows the box.
    EXPECT_EQ(asked.back()[1], "video_rec_1.avi");
    EXPECT_EQ(asked.back()[3], ".avi");
    EXPECT_EQ(app->recorder->output_path.get(), "/out/clip_1.mkv");
    EXPECT_EQ(app->combo_format->get(), "AVI");

    // While a build runs the dialog does not open.
    app->is_compiling = true;
    app->btn_path->invoke();
    app->is_compiling = false;
    EXPECT_EQ(asked.size(), 3u);
}

namespace {

// gdbus and xdg-open that write their arguments to files, one per line.
class FakeDesktop {
  public:
    // Members are built in declaration order, so bin_ exists before path_ puts it first on PATH,
    // where these fakes shadow any real gdbus or xdg-open.
    FakeDesktop() : path_("PATH", (bin_.path().string() + ":" + getenv("PATH")).c_str()) {
        write_fake("gdbus", "gdbus.args");
        write_fake("xdg-open", "xdg-open.args");
    }
    // The script exits with the code in "<name>.rc", or 0 when that file is absent, so "1" makes
    // gdbus fail.
    void gdbus_fails() { testsupport::write_file(bin_ / "gdbus.rc", "1"); }
    void no_xdg_open() { fs::remove(bin_ / "xdg-open"); }
    // The arguments of the program's call, once it has made one within 5 s.
    std::optional<std::vector<std::string>> args(const std::string& program) {
        fs::path file = bin_ / (program + ".args");
        // Polls every 10 ms for up to 5 s and waits for content, not just for the file; nullopt
        // means no call arrived in time.
        if (!testsupport::wait_until([&] { return fs::exists(file) && fs::file_size(file) > 0; },
                                     std::chrono::seconds(5), std::chrono::milliseconds(10)))
            return std::nullopt;
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Does not wait, so callers give the program time first.
    bool called(const std::string& program) { return fs::exists(bin_ / (program + ".args")); }

  private:
    void write_fake(const std::string& name, const std::string& out) {
        fs::path script = bin_ / name;
        // printf writes each argument on its own line into a .tmp file, then mv moves it into
        // place, so args() never reads a half-written list.
        testsupport::write_file(
            script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (bin_ / out).string() + ".tmp\"\n" +
                        "mv \"" + (bin_ / out).string() + ".tmp\" \"" + (bin_ / out).string() +
                        "\"\nexit $(cat \"" + (bin_ / (name + ".rc")).string() +
                        "\" 2>/dev/null || echo 0)\n");
        // Owner read, write and execute, so the fake can run.
        fs::permissions(script, fs::perms::owner_all);
    }
    testsupport::TempDir bin_;
    testsupport::ScopedEnv path_;
};

}  // namespace

TEST_F(OutputFile, FileManagerShowsTheFileElseOpensTheFolder) {
    testsupport::TempDir work;
    testsupport::ScopedCwd cwd(work.path());
    // The space and the apostrophe check escaping: the URI must carry %20 and %27.
    fs::path video = work.path() / "out dir" / "it's_1.mp4";
    touch(video);
    const std::string folder = work.path().string();

    {  // The file itself is only ever shown, never opened.
        FakeDesktop desk;
        app->entry_link->set(video.string());
        app->btn_open_dir->invoke();
        auto args = desk.args("gdbus");
        ASSERT_TRUE(args);
        std::string uri = "file://" + (work.path() / "out%20dir" / "it%27s_1.mp4").string();
        // This is the FileManager1 ShowItems call with its URI list; the last empty line is the
        // empty startup-id argument.
        EXPECT_EQ(*args, (std::vector<std::string>{"call", "--session", "--timeout", "5", "--dest",
                                                   "org.freedesktop.FileManager1", "--object-path",
                                                   "/org/freedesktop/FileManager1", "--method",
                                                   "org.freedesktop.FileManager1.ShowItems",
                                                   "['" + uri + "']", ""}));
        // Gives a fallback time to happen before checking that xdg-open stayed uncalled.
        tk().run_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(desk.called("xdg-open"));
    }
    {  // No file manager answers: its folder opens.
        // entry_link still holds the video from the block above; once gdbus exits with 1, the
        // file's own folder opens.
        FakeDesktop desk;
        desk.gdbus_fails();
        app->btn_open_dir->invoke();
        auto args = desk.args("xdg-open");
        ASSERT_TRUE(args);
        EXPECT_EQ(*args, std::vector<std::string>{(work.path() / "out dir").string()});
    }
    struct Case {
        std::string field;
        const char* what;
    };
    // Each of these skips gdbus and opens the current folder instead.
    const Case fallbacks[] = {
        {"", "empty field"},
        {"📁 Локальный путь к файлу...", "placeholder-like text"},
        {(work.path() / "gone_1.mp4").string(), "deleted file"},
    };
    for (const Case& c : fallbacks) {
        // A new FakeDesktop per case, so argument files from earlier cases cannot count.
        FakeDesktop desk;
        app->entry_link->set(c.field);
        app->btn_open_dir->invoke();
        auto args = desk.args("xdg-open");
        ASSERT_TRUE(args) << c.what;
        EXPECT_EQ(*args, std::vector<std::string>{folder}) << c.what;
        EXPECT_FALSE(desk.called("gdbus")) << c.what;
    }
}

TEST_F(OutputFile, MissingXdgOpenIsReported) {
    testsupport::TempDir work;
    testsupport::ScopedCwd cwd(work.path());
    // Only the fake folder on PATH: no xdg-open anywhere.
    testsupport::TempDir bin;
    // PATH holds only this empty folder, so neither xdg-open nor any other program can be found.
    testsupport::ScopedEnv path("PATH", bin.path().c_str());
    testing::internal::CaptureStdout();
    app->entry_link->set("");
    // Nothing can open folders: an info box says so.
    auto box = apptest::answer_next_box(tk(), "ok");
    app->btn_open_dir->invoke();
    // Waits with run_until because the box only shows up after the button handler has returned.
    ASSERT_TRUE(tk().run_until([&] { return box->seen; }));
    EXPECT_EQ(box->title, "Инфо");
    EXPECT_EQ(box->message, lang::tr("dlg_no_folder_opener",
                                     {{"folder", std::filesystem::current_path().string()}}));
    // The message names the missing program and the folder.
    EXPECT_NE(box->message.find("xdg-open"), std::string::npos);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        console.find("⚠️ Не удалось открыть папку: xdg-open not found"),
        std::string::npos)
        << console;
    // A failed open leaves the main window shown.
    EXPECT_TRUE(app->winfo_ismapped());
}
