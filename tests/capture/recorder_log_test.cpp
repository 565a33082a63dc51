// The diagnostic log: where it lies and how its lines look.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "capture/recorder.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Each case sets both variables afresh; an empty LOCALAPPDATA is passed over for XDG_DATA_HOME,
// and a relative XDG_DATA_HOME is passed over as well, falling back to HOME's .local/share.
TEST(RecorderLog, FolderFollowsLocalAppDataThenXdgThenHome) {
    testsupport::TempDir tmp;
    const std::string local_dir = (tmp / "local").string(), xdg_dir = (tmp / "xdg").string();
    struct Case {
        const char* local;
        const char* xdg;
        fs::path expected;
    };
    const std::vector<Case> cases{
        {local_dir.c_str(), xdg_dir.c_str(), tmp / "local/Castwick/recorder.log"},
        {"", xdg_dir.c_str(), tmp / "xdg/Castwick/recorder.log"},
        {nullptr, nullptr, tmp / "home/.local/share/Castwick/recorder.log"},
        {"", "relative/xdg", tmp / "home/.local/share/Castwick/recorder.log"},
    };
    const std::string home_dir = (tmp / "home").string();
    // HOME is set once for all cases, so the fallback path also lies inside the temporary folder.
    testsupport::ScopedEnv home("HOME", home_dir.c_str());
    for (const auto& c : cases) {
        // Scoped per pass, so each case's variables are restored before the next case sets its
        // own.
        testsupport::ScopedEnv local("LOCALAPPDATA", c.local);
        testsupport::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(recorder::diagnostic_log_path(), c.expected.string());
    }
}

TEST(RecorderLog, LinesAreStampedAppendedAndEndInCrLf) {
    testsupport::TempDir tmp;
    // The folders a/b do not exist yet; the test reads the log beneath them, so the first write
    // must create them.
    const std::string dir = (tmp / "a" / "b").string();
    testsupport::ScopedEnv local("LOCALAPPDATA", dir.c_str());
    ScreenRecorder rec;
    rec._log_error("первая строка");
    // An embedded newline becomes CR LF without a new stamp, as the second line of the pattern
    // shows.
    rec._log_error("two\nlines");
    const std::string text = testsupport::read_file(tmp / "a/b/Castwick/recorder.log");
    static const std::regex form(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d первая строка\r\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d two\r\nlines\r\n");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(RecorderLog, UnwritableLogIsSilentlyLost) {
    testsupport::TempDir tmp;
    // LOCALAPPDATA names a regular file, so no log folder can be made under it; _log_error must
    // not throw and must leave the file's content untouched.
    testsupport::write_file(tmp / "file", "x");  // a file where the folder should be
    const std::string file = (tmp / "file").string();
    testsupport::ScopedEnv local("LOCALAPPDATA", file.c_str());
    ScreenRecorder rec;
    EXPECT_NO_THROW(rec._log_error("lost"));
    EXPECT_EQ(testsupport::read_file(tmp / "file"), "x");
}

}  // namespace
