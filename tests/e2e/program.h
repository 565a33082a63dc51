#pragma once
// The real castwick binary as a child under the test display, and what a user does with it:
// find its windows, click, press keys, read what it shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/wait_until.h"

// Xlib after gtest: its None macro would break gtest's headers.
#include <X11/Xlib.h>

extern char** environ;

namespace e2e {

using testsupport::run_command;

inline const std::string kTitle = "Castwick - 2.0.2611.12";

// Waits for a condition that the program makes true: a whole program's start gets a wide limit
// (the sanitizer build starts slowly while the other slots' tests run beside it), and a slower
// pace since a check may run a command.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return testsupport::wait_until(pred, limit, std::chrono::milliseconds(20));
}

// Where the program's standard streams go.
enum class Streams {
    LogFile,     // stdout and stderr into a file the test reads
    Closed,      // no descriptors 0-2 at all
    BrokenPipe,  // stdout into a pipe whose reader has gone
};

struct ProgramOptions {
    Streams streams = Streams::LogFile;
    // Put before PATH: fake helper programs.
    std::optional<std::filesystem::path> path_first{};
    // A name for the output file of this instance (several instances may share one folder).
    std::string log_name = "output.txt";
    // NAME=VALUE pairs added to (or replacing) the environment.
    std::vector<std::string> env{};
};

// The program as a child with its own data and home folders under `dir`; "Videos" exists in
// the home, so the frame cache is home/Videos/Castwick/temp_recording and the default output
// home/Videos/video_record.mp4.
class Program {
  public:
    explicit Program(const testsupport::TempDir& dir, ProgramOptions options = {})
        : log_(dir / options.log_name), home_(dir / "home") {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (kv.rfind("LOCALAPPDATA=", 0) == 0 || kv.rfind("HOME=", 0) == 0 ||
                kv.rfind("USERPROFILE=", 0) == 0 ||
                (options.path_first && kv.rfind("PATH=", 0) == 0))
                continue;
            env.push_back(kv);
        }
        std::filesystem::create_directories(home_ / "Videos");
        env.push_back("LOCALAPPDATA=" + (dir / "data").string());
        env.push_back("HOME=" + home_.string());
        if (options.path_first) {
            const char* path = std::getenv("PATH");
            env.push_back("PATH=" + options.path_first->string() + ":" + (path ? path : ""));
        }
        env.insert(env.end(), options.env.begin(), options.env.end());
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string exe = std::string(CASTWICK_BINARY_DIR) + "/castwick";
        char* argv[] = {exe.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipe_fds[2] = {-1, -1};
        if (options.streams == Streams::Closed) {
            for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (options.streams == Streams::BrokenPipe && pipe(pipe_fds) == 0) {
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
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the program has ended by itself.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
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
    // Ends the program at once, as a crash or `kill -9` would.
    void kill_now() {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        exit_status_ = 128 + SIGKILL;
    }
    std::string output() const { return testsupport::read_file(log_); }
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path frame_cache() const {
        return home_ / "Videos" / "Castwick" / "temp_recording";
    }

  private:
    std::filesystem::path log_;
    std::filesystem::path home_;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
};

// A window of the list may be gone by the time it is read: not an error of the test (Xlib's
// default handler would end the process, and leave the program it runs behind).
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The top-level windows whose title is exactly `title`, bottom first. Titles are read as a
// window manager shows them (_NET_WM_NAME, UTF-8): Tk's WM_NAME is not UTF-8.
inline std::vector<unsigned long> find_windows(const std::string& title) {
    std::vector<unsigned long> found;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return found;
    auto* previous = XSetErrorHandler(ignore_x_error);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, children[i], net_name, 0, 1024, False, utf8, &type, &format,
                                   &items, &after, &data) == Success &&
                data) {
                if (std::string(reinterpret_cast<char*>(data), items) == title)
                    found.push_back(children[i]);
                XFree(data);
            }
        }
    }
    if (children) XFree(children);
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return found;
}

// The program's main window, found by its title.
inline std::optional<unsigned long> find_window(const std::string& title = kTitle) {
    auto ids = find_windows(title);
    if (ids.empty()) return std::nullopt;
    return ids.back();  // the top one
}

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool viewable = false;
};

inline Geometry window_geometry(unsigned long id) {
    std::string info = run_command({"xwininfo", "-id", std::to_string(id)}).output;
    auto field = [&](const char* name) {
        std::smatch m;
        std::regex re(std::string(name) + ":\\s+(-?\\d+)");
        return std::regex_search(info, m, re) ? std::stoi(m[1]) : -1;
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height"), info.find("IsViewable") != std::string::npos};
}

inline void click_at(int x, int y) {
    ASSERT_EQ(
        run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"})
            .exit_code,
        0);
    // Away again, so no hover or tooltip stays on what the test looks at next.
    run_command({"xdotool", "mousemove", "0", "0"});
}

// A key combination through the X server, as from the keyboard ("ctrl+space").
inline void press(const std::string& keys) {
    ASSERT_EQ(run_command({"xdotool", "key", keys}).exit_code, 0);
}

// Gives a window the keyboard and presses keys there.
inline void press_in(unsigned long window, const std::string& keys) {
    run_command({"xdotool", "windowfocus", "--sync", std::to_string(window)});
    press(keys);
}

// The number of frame files in the cache.
inline std::size_t frame_count(const std::filesystem::path& cache) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(cache, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".png") ++n;
    return n;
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

}  // namespace e2e
