// The real castwick binary under the test display: its window, its identity, its scale, its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/close_request.h"
#include "support/test_support.h"
#include "support/wait_until.h"

extern char** environ;

namespace {

using testsupport::run_command;
using testsupport::send_close_request;

const std::string kTitle = "Castwick - 2.0.2611.12";

// Waits for a condition that the program makes true: a whole program's start gets a wide limit,
// and a slower pace since a check may run a command.
template <typename Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return testsupport::wait_until(pred, limit, std::chrono::milliseconds(20));
}

// Where the program's standard streams go.
enum class Streams {
    LogFile,     // stdout and stderr into a file the test reads
    Closed,      // no descriptors 0-2 at all
    BrokenPipe,  // stdout into a pipe whose reader has gone
};

// The program as a child with its own data and home folders.
class Program {
  public:
    explicit Program(const testsupport::TempDir& dir, Streams streams = Streams::LogFile)
        : log_(dir / "output.txt") {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (kv.rfind("LOCALAPPDATA=", 0) == 0 || kv.rfind("HOME=", 0) == 0 ||
                kv.rfind("USERPROFILE=", 0) == 0)
                continue;
            env.push_back(kv);
        }
        std::filesystem::create_directories(dir / "home");
        env.push_back("LOCALAPPDATA=" + (dir / "data").string());
        env.push_back("HOME=" + (dir / "home").string());
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string exe = std::string(CASTWICK_BINARY_DIR) + "/castwick";
        char* argv[] = {exe.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipe_fds[2] = {-1, -1};
        if (streams == Streams::Closed) {
            for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (streams == Streams::BrokenPipe && pipe(pipe_fds) == 0) {
                posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
                posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
                posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
                // No reader from the start: the first write to stdout meets a broken pipe.
                close(pipe_fds[0]);
            } else {
                posix_spawn_file_actions_adddup2(&actions, 2, 1);
            }
        }
        int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (pipe_fds[1] >= 0) close(pipe_fds[1]);
        if (rc != 0) pid_ = -1;
    }
    ~Program() {
        if (pid_ > 0 && !exit_status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status once the program has ended by itself.
    std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(20)) {
        eventually(
            [&] {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_)
                    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exit_status_.has_value();
            },
            limit);
        return exit_status_;
    }
    std::string output() const { return testsupport::read_file(log_); }

  private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
};

// The program's top-level window, found by its title.
std::optional<unsigned long> find_window() {
    auto r = run_command({"xdotool", "search", "--name", "^" + kTitle + "$"});
    if (r.exit_code != 0 || r.output.empty()) return std::nullopt;
    return std::stoul(r.output);
}

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

Geometry window_geometry(unsigned long id) {
    std::string info = run_command({"xwininfo", "-id", std::to_string(id)}).output;
    auto field = [&](const char* name) {
        std::smatch m;
        std::regex re(std::string(name) + ":\\s+(-?\\d+)");
        return std::regex_search(info, m, re) ? std::stoi(m[1]) : -1;
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height")};
}

// Sets Xft.dpi on the test display for the life of the object, then puts the old resources back.
class ScopedXftDpi {
  public:
    ScopedXftDpi(const testsupport::TempDir& dir, int dpi) : saved_(dir / "saved.Xresources") {
        old_ = run_command({"xrdb", "-query"}).output;
        auto wanted = dir / "dpi.Xresources";
        testsupport::write_file(wanted, "Xft.dpi: " + std::to_string(dpi) + "\n");
        run_command({"xrdb", "-nocpp", "-merge", wanted.string()});
    }
    ~ScopedXftDpi() {
        if (old_.empty()) {
            run_command({"xrdb", "-remove"});
        } else {
            testsupport::write_file(saved_, old_);
            run_command({"xrdb", "-nocpp", "-load", saved_.string()});
        }
    }

  private:
    std::filesystem::path saved_;
    std::string old_;
};

class E2EStartup : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::have_display()) << "no test display (scripts/test starts one)";
        ASSERT_FALSE(find_window()) << "another castwick window is open";
    }
    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(E2EStartup, OpensItsWindowAndEndsCleanlyOnClose) {
    Program program(dir_);
    ASSERT_GT(program.pid(), 0);
    std::optional<unsigned long> window;
    ASSERT_TRUE(eventually([&] { return (window = find_window()).has_value(); }))
        << program.output();
    ASSERT_TRUE(eventually([&] { return window_geometry(*window).width == 520; }));

    Geometry g = window_geometry(*window);
    EXPECT_EQ(g.x, 700);
    EXPECT_EQ(g.y, 795);
    EXPECT_EQ(g.height, 210);
    std::string wm_class =
        run_command({"xprop", "-id", std::to_string(*window), "WM_CLASS"}).output;
    EXPECT_NE(wm_class.find("\"Castwick\""), std::string::npos) << wm_class;

    send_close_request(*window);
    EXPECT_EQ(program.wait_exit(), 0) << program.output();
    EXPECT_FALSE(find_window());
    std::string out = program.output();
    EXPECT_EQ(out.find("ERROR: AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
}

TEST_F(E2EStartup, WindowSizeFollowsXftDpi) {
    struct Case {
        int dpi;
        int width, height;
        int y;
    };
    // At 150 % the window is moved up so that its bottom row stays 75 pixels above the bottom.
    for (const Case& c : {Case{96, 520, 210, 795}, Case{144, 780, 315, 690}}) {
        SCOPED_TRACE(c.dpi);
        ScopedXftDpi dpi(dir_, c.dpi);
        Program program(dir_);
        std::optional<unsigned long> window;
        ASSERT_TRUE(eventually([&] { return (window = find_window()).has_value(); }))
            << program.output();
        ASSERT_TRUE(eventually([&] { return window_geometry(*window).width > 1; }));
        Geometry g = window_geometry(*window);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        // The position is in physical pixels; x is computed from the unscaled width.
        EXPECT_EQ(g.x, 700);
        EXPECT_EQ(g.y, c.y);
        send_close_request(*window);
        EXPECT_EQ(program.wait_exit(), 0) << program.output();
    }
}

TEST_F(E2EStartup, RunsWithoutUsableStandardStreams) {
    // The tray warning goes to stdout at start-up: it must neither fail nor end the program.
    for (Streams streams : {Streams::Closed, Streams::BrokenPipe}) {
        SCOPED_TRACE(static_cast<int>(streams));
        Program program(dir_, streams);
        std::optional<unsigned long> window;
        ASSERT_TRUE(eventually([&] { return (window = find_window()).has_value(); }))
            << program.output();
        send_close_request(*window);
        EXPECT_EQ(program.wait_exit(), 0) << program.output();
    }
}
