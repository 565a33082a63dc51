// Start-up steps before the window: standard streams, SIGPIPE, the tray probe, the saved language.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "app/app_fixture.h"
#include "app/castwick.h"
#include "support/desktop_hosts.h"
#include "support/wait_until.h"

// Xlib after gtest: its None macro would break gtest's headers.
#include <X11/Xlib.h>

// Checks start-up steps that run before the main window is built. The tray probe must report a
// tray only while some client owns the screen's tray selection, and it must print nothing. Stream
// binding runs in a forked child, so the test process keeps its own descriptors; the child reports
// only through its exit status. A settings file written before start must put the app in English.
extern char** environ;

namespace {

bool tray_selection_owned() { return testsupport::screen_selection_owned("_NET_SYSTEM_TRAY_S"); }

template <typename Pred>
bool eventually(Pred pred) {
    // Polls every 20 ms for up to 10 s and returns false if `pred` never holds.
    return testsupport::wait_until(pred, std::chrono::seconds(10), std::chrono::milliseconds(20));
}

}  // namespace

TEST(AppStartup, TrayProbeNeedsTheSelectionOwner) {
    if (!testsupport::have_display()) GTEST_SKIP() << "no test display";
    // With an owner already present, the first false expectation could not hold.
    ASSERT_FALSE(tray_selection_owned()) << "the test display has no tray host of its own";
    kit::Tk tk;
    // Captures stdout across all three probes; it is checked as empty at the end.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(castwick::_probe_tray(tk));
    {
        testsupport::TrayHost host;
        ASSERT_TRUE(host.ready());
        EXPECT_TRUE(castwick::_probe_tray(tk));
    }
    // The host's selection may still look owned briefly after its scope ends, hence the wait.
    ASSERT_TRUE(eventually([] { return !tray_selection_owned(); }));
    EXPECT_FALSE(castwick::_probe_tray(tk));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the probe prints nothing";
}

TEST(AppStartup, MissingStandardStreamsGoToDevNullAndOpenOnesStay) {
    // In a child: the streams of the test process must stay as they are.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Keeps a copy of stderr so its device and inode can be compared after the binding; 0 and
        // 1 are closed to be refilled.
        int kept = dup(2);
        close(0);
        close(1);
        castwick::_bind_standard_streams();
        char target[256] = {};
        auto points_at_null = [&](int fd) {
            std::string link = "/proc/self/fd/" + std::to_string(fd);
            // readlink writes no terminator, so the string is built from `n`; one byte is spared
            // in the buffer.
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            return n > 0 && std::string(target, static_cast<size_t>(n)) == "/dev/null";
        };
        struct sigaction current {};
        sigaction(SIGPIPE, nullptr, &current);
        struct stat before {
        }, after{};
        bool same_stderr = fstat(kept, &before) == 0 && fstat(2, &after) == 0 &&
                           before.st_dev == after.st_dev && before.st_ino == after.st_ino;
        bool ok =
            points_at_null(0) && points_at_null(1) && same_stderr && current.sa_handler == SIG_IGN;
        // _exit skips gtest's exit handlers and stdio flushing in the child; only the code 0 or 1
        // reaches the parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ------------------------------------------------------------------ the saved language

class AppSavedLanguage : public apptest::AppTest {
  protected:
    // Runs before the app starts, so the language is read from this file.
    void write_settings_before_start() override {
        std::filesystem::create_directories(settings_file().parent_path());
        testsupport::write_file(settings_file(), R"({"lang": "en"})");
    }
};

TEST_F(AppSavedLanguage, EnglishFromTheSettingsFile) {
    EXPECT_EQ(lang::get_language(), "en");
    EXPECT_EQ(app->combo_lang->get(), "EN");
    EXPECT_EQ(app->combo_area->get(), "Screen 1 (1920x1080)");
    EXPECT_EQ(app->monitor_options.back(), "🔲 Area...");
    EXPECT_EQ(app->title(), "Castwick - 2.0.2611.12");
}
