#include "settings/config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::ScopedCwd;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// One environment variable for a case: a value with "@" standing for the case's temporary
// folder, or nullopt for unset.
struct Var {
    const char* name;
    std::optional<std::string> value;
};

// Sets every variable the paths read, so the developer's own environment never leaks in.
class Environment {
  public:
    Environment(const fs::path& root, const std::vector<Var>& vars) {
        for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME", "USERPROFILE"}) {
            std::optional<std::string> value;
            for (const Var& v : vars)
                if (std::string(v.name) == name) value = v.value;
            if (value) {
                auto at = value->find('@');
                if (at != std::string::npos) value->replace(at, 1, root.string());
            }
            set_.push_back(std::make_unique<ScopedEnv>(name, value ? value->c_str() : nullptr));
        }
    }

  private:
    std::vector<std::unique_ptr<ScopedEnv>> set_;
};

std::string passwd_home() { return getpwuid(getuid())->pw_dir; }

std::string expand(const std::string& pattern, const fs::path& root) {
    std::string out = pattern;
    if (auto at = out.find('@'); at != std::string::npos) out.replace(at, 1, root.string());
    if (auto at = out.find('~'); at != std::string::npos && at == 0)
        out.replace(0, 1, passwd_home());
    return out;
}

// Makes writes past `bytes` fail with EFBIG instead of killing the process.
class ScopedFileSizeLimit {
  public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

}  // namespace

TEST(ConfigConstants, FixedValues) {
    EXPECT_DOUBLE_EQ(config::FPS, 20.0);
    EXPECT_EQ(config::AUDIO_FS, 44100);
    EXPECT_STREQ(config::VERSION, "2.0.2611.12");
    // Resolved at start from the unchanged environment of this process.
    EXPECT_EQ(config::TEMP_DIR, config::_resolve_temp_dir());
    EXPECT_TRUE(fs::path(config::TEMP_DIR).is_absolute());
}

TEST(ConfigPaths, SettingsAndLogFolder) {
    struct Case {
        const char* what;
        std::vector<Var> vars;
        const char* folder;  // "@" the temp folder, a leading "~" the passwd home
    };
    const Case cases[] = {
        {"LOCALAPPDATA wins",
         {{"LOCALAPPDATA", "@/local"}, {"XDG_DATA_HOME", "@/xdg"}, {"HOME", "@"}},
         "@/local/Castwick"},
        {"trailing slash adds none",
         {{"LOCALAPPDATA", "@/local/"}, {"HOME", "@"}},
         "@/local/Castwick"},
        {"empty LOCALAPPDATA falls to XDG",
         {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "@/xdg"}},
         "@/xdg/Castwick"},
        {"empty XDG falls to home",
         {{"XDG_DATA_HOME", ""}, {"HOME", "@/h"}},
         "@/h/.local/share/Castwick"},
        {"relative XDG is ignored",
         {{"XDG_DATA_HOME", "rel/xdg"}, {"HOME", "@/h"}},
         "@/h/.local/share/Castwick"},
        {"nothing set: passwd home", {}, "~/.local/share/Castwick"},
        {"empty HOME: passwd home", {{"HOME", ""}}, "~/.local/share/Castwick"},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Environment env(tmp.path(), c.vars);
        const std::string folder = expand(c.folder, tmp.path());
        EXPECT_EQ(config::data_dir(), folder);
        EXPECT_EQ(config::_settings_path(), folder + "/settings.json");
        EXPECT_EQ(config::log_path(), folder + "/recorder.log");
    }
}

TEST(ConfigPaths, FrameCacheAndDefaultOutput) {
    enum class Entry { none, folder, file };
    struct Case {
        const char* what;
        Entry videos;          // what "Videos" is in the home/profile folder
        bool profile_is_home;  // USERPROFILE unset, so the profile is HOME
        const char* cache;
        const char* output;
    };
    const Case cases[] = {
        {"Videos folder", Entry::folder, false, "@/home/Videos/Castwick/temp_recording",
         "@/profile/Videos/video_record.mp4"},
        {"no Videos", Entry::none, false, "@/home/Documents/Castwick/temp_recording",
         "@/profile/Documents/video_record.mp4"},
        // The cache needs a folder; the output is content with any entry of that name.
        {"Videos is a file", Entry::file, true, "@/home/Documents/Castwick/temp_recording",
         "@/home/Videos/video_record.mp4"},
        {"profile from HOME", Entry::folder, true, "@/home/Videos/Castwick/temp_recording",
         "@/home/Videos/video_record.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        for (const char* dir : {"home", "profile"}) {
            fs::create_directories(tmp / dir);
            if (c.videos == Entry::folder) fs::create_directories(tmp / dir / "Videos");
            if (c.videos == Entry::file) write_file(tmp / dir / "Videos", "not a folder");
        }
        Environment env(
            tmp.path(),
            {{"HOME", "@/home"},
             {"USERPROFILE",
              c.profile_is_home ? std::nullopt : std::optional<std::string>("@/profile")}});
        EXPECT_EQ(config::_resolve_temp_dir(), expand(c.cache, tmp.path()));
        EXPECT_EQ(config::get_default_output_path(), expand(c.output, tmp.path()));
        EXPECT_FALSE(fs::exists(tmp / "home/Documents")) << "nothing is created";
    }
}

TEST(ConfigPaths, DefaultOutputWithoutProfileIsRelative) {
    TempDir tmp;
    ScopedCwd cwd(tmp.path());
    Environment env(tmp.path(), {});
    EXPECT_EQ(config::get_default_output_path(), "Documents/video_record.mp4");
    write_file(tmp / "Videos", "");
    EXPECT_EQ(config::get_default_output_path(), "Videos/video_record.mp4");
    // Set but empty is not unset: the profile is the empty text, not HOME.
    Environment empty_profile(tmp.path(), {{"USERPROFILE", ""}, {"HOME", "/nonexistent"}});
    EXPECT_EQ(config::get_default_output_path(), "Videos/video_record.mp4");
}

TEST(ConfigResources, AlwaysBesideTheExecutableNeverTheWorkingDirectory) {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    const std::string name = exe.filename().string();
    EXPECT_EQ(config::resource_path(name), (exe.parent_path() / name).string());
    // A file of the name in the working directory but not beside the executable: the path still
    // names the executable's folder, so nobody loads the planted file.
    TempDir tmp;
    ScopedCwd cwd(tmp.path());
    write_file(tmp / "planted-icon.png", "planted");
    EXPECT_EQ(config::resource_path("planted-icon.png"),
              (exe.parent_path() / "planted-icon.png").string());
}

class SettingsFile : public ::testing::Test {
  protected:
    TempDir tmp;
    Environment env{tmp.path(), {{"LOCALAPPDATA", "@/a/b"}, {"HOME", "@"}}};
    fs::path path() const { return tmp / "a/b/Castwick/settings.json"; }
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path().parent_path()))
            names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(SettingsFile, SaveCreatesFolderAndWritesPrettyUtf8) {
    ASSERT_EQ(config::_settings_path(), path().string());
    config::save_settings({{"lang", "en"}});
    EXPECT_EQ(read_file(path()), "{\n  \"lang\": \"en\"\n}\n");
    EXPECT_EQ(config::load_settings(), config::Settings({{"lang", "en"}}));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"}) << "no temporary left";
}

TEST_F(SettingsFile, UnknownMembersSurviveALanguageChange) {
    fs::create_directories(path().parent_path());
    write_file(path(),
               R"({"window": {"x": 10, "y": [1, 2]}, "lang": "ru", "note": "Привет 🎙"})");
    config::Settings settings = config::load_settings();
    settings["lang"] = "en";
    config::save_settings(settings);
    EXPECT_EQ(read_file(path()),
              "{\n  \"window\": {\n    \"x\": 10,\n    \"y\": [\n      1,\n      2\n    ]\n  },\n"
              "  \"lang\": \"en\",\n  \"note\": \"Привет 🎙\"\n}\n");
}

TEST_F(SettingsFile, BadFilesReadAsEmpty) {
    struct Case {
        const char* what;
        std::optional<std::string> content;  // nullopt: no file at all
    };
    const Case cases[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"not JSON", "lang = en"},
        {"cut short", "{\n  \"lang\": \"e"},
        {"bytes that are not UTF-8", "{\"lang\": \"\xff\xfe\"}"},
        {"an array", R"(["lang", "en"])"},
        {"a text", R"("en")"},
        {"null", "null"},
        {"lang a number", R"({"lang": 5})"},
        {"lang null", R"({"lang": null, "other": 1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path().parent_path());
        if (c.content) {
            fs::create_directories(path().parent_path());
            write_file(path(), *c.content);
        }
        config::Settings loaded = config::load_settings();
        EXPECT_TRUE(loaded.is_object());
        EXPECT_TRUE(loaded.empty());
    }
    // A folder in the file's place cannot be read either (root reads any file, so no chmod).
    fs::remove(path());
    fs::create_directories(path());
    EXPECT_TRUE(config::load_settings().empty());
}

TEST_F(SettingsFile, FailedSaveKeepsTheOldFileWhole) {
    config::save_settings({{"lang", "ru"}, {"keep", "me"}});
    const std::string before = read_file(path());
    // A text that is not UTF-8 cannot be written as JSON: the old file must stay as it was.
    config::save_settings({{"lang", "en"}, {"keep", "\xff"}});
    EXPECT_EQ(read_file(path()), before);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});

    {
        // The disk fills up midway through the write: files may not grow past 16 bytes.
        ScopedFileSizeLimit limit(16);
        config::save_settings({{"lang", "en"}, {"keep", std::string(200, 'x')}});
    }
    EXPECT_EQ(read_file(path()), before);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});

    // A folder in the file's place: the rename fails, the temporary goes, nothing is thrown.
    fs::remove(path());
    fs::create_directories(path() / "inside");
    config::save_settings({{"lang", "en"}});
    EXPECT_TRUE(fs::is_directory(path() / "inside"));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, UnwritableFolderIsIgnored) {
    // A file where the folder must go: creating the folder fails, the call returns quietly.
    fs::create_directories(tmp / "a/b");
    write_file(tmp / "a/b/Castwick", "a file");
    EXPECT_NO_THROW(config::save_settings({{"lang", "en"}}));
    EXPECT_EQ(read_file(tmp / "a/b/Castwick"), "a file");
    EXPECT_TRUE(config::load_settings().empty());
}
