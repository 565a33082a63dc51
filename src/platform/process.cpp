#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// Spawn attributes and file actions as RAII, so every error path destroys them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;

    explicit SpawnSetup(const std::filesystem::path& stderr_file) {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        // The child sees no console: its standard streams are the null device, standard error
        // a file when the caller wants to read why it failed.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (stderr_file.empty())
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Descriptors other threads opened without close-on-exec (X connections, frame files)
        // stay ours.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
        // We ignore SIGPIPE and may block signals on this thread; the child starts clean.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigdefault(&attr, &all);
        // Its own process group: a Ctrl+C meant for us does not cut the encoder off mid-file,
        // and ending the child on purpose (killpg) also ends whatever it started.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

ProcessOutcome outcome_of(int status) {
    ProcessOutcome out;
    if (WIFEXITED(status)) {
        out.state = ProcessOutcome::State::exited;
        out.exit_code = WEXITSTATUS(status);
    } else {
        out.state = ProcessOutcome::State::signalled;
        out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return out;
}

// waitpid that survives signals; returns the pid, 0 (still running, with WNOHANG) or -1.
pid_t wait_for_pid(pid_t pid, int* status, int flags) {
    for (;;) {
        pid_t r = waitpid(pid, status, flags);
        if (r >= 0 || errno != EINTR) return r;
    }
}

bool is_executable_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The child leads its own group; the group may outlive it through the child's own children.
void kill_group(pid_t leader) {
    if (::killpg(leader, SIGKILL) != 0) ::kill(leader, SIGKILL);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& stderr_file) {
    if (argv.empty() || argv[0].empty()) throw std::runtime_error("no program to start");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    SpawnSetup setup(stderr_file);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    pid_ = pid;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !outcome_) {
        kill_group(pid_);
        int status = 0;
        wait_for_pid(pid_, &status, 0);
    }
}

ProcessOutcome ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (outcome_) return *outcome_;
    int status = 0;
    if (!timeout) {
        if (wait_for_pid(pid_, &status, 0) == pid_) {
            outcome_ = outcome_of(status);
        } else {
            ProcessOutcome lost;
            lost.error = std::string("waitpid: ") + std::strerror(errno);
            outcome_ = lost;
        }
        return *outcome_;
    }
    // Poll with a growing pause: quick children are seen at once, slow ones cost little.
    const auto deadline = std::chrono::steady_clock::now() + *timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        pid_t r = wait_for_pid(pid_, &status, WNOHANG);
        if (r == pid_) {
            outcome_ = outcome_of(status);
            return *outcome_;
        }
        if (r < 0) {
            ProcessOutcome lost;
            lost.error = std::string("waitpid: ") + std::strerror(errno);
            outcome_ = lost;
            return *outcome_;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    kill_group(pid_);
    wait_for_pid(pid_, &status, 0);
    ProcessOutcome out;
    out.state = ProcessOutcome::State::timed_out;
    out.error = "still running after the time limit; killed";
    outcome_ = out;
    return *outcome_;
}

ProcessOutcome run_process(const std::vector<std::string>& argv,
                           std::optional<std::chrono::milliseconds> timeout,
                           const std::filesystem::path& stderr_file) {
    try {
        ChildProcess child(argv, stderr_file);
        return child.wait(timeout);
    } catch (const std::exception& e) {
        ProcessOutcome out;
        out.error = e.what();
        return out;
    }
}

std::filesystem::path executable_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

std::optional<std::filesystem::path> find_program(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    auto dir = executable_dir();
    if (!dir.empty() && is_executable_file(dir / name)) return dir / name;

    std::string path_list;
    if (const char* env = std::getenv("PATH")) {
        path_list = env;
    } else {
        // The C library's own default when PATH is unset.
        size_t n = confstr(_CS_PATH, nullptr, 0);
        if (n > 0) {
            path_list.resize(n);
            confstr(_CS_PATH, path_list.data(), n);
            path_list.resize(n - 1);
        }
    }
    size_t begin = 0;
    while (begin <= path_list.size()) {
        size_t end = path_list.find(':', begin);
        if (end == std::string::npos) end = path_list.size();
        std::string entry = path_list.substr(begin, end - begin);
        begin = end + 1;
        if (entry.empty() || entry[0] != '/') continue;
        std::filesystem::path candidate = std::filesystem::path(entry) / name;
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace platform
