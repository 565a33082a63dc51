#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {
namespace {

// What the child could not do before its program ran, sent back over a close-on-exec pipe: an
// exec that works closes the pipe unread.
struct StartFailure {
    int step = 0;  // Step
    int error = 0;
};
enum Step : int { step_streams = 1, step_exec = 2 };

// Blocks every signal on this thread while it forks, so no handler of ours runs in the child
// before the child has put the defaults back.
struct SignalsBlocked {
    sigset_t old;
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
};

// Puts `path` opened with `flags` at descriptor `target`; false on failure (errno set).
bool open_at(int target, const char* path, int flags) {
    int fd = ::open(path, flags, 0600);
    if (fd < 0) return false;
    if (fd == target) return true;
    int r = ::dup2(fd, target);
    ::close(fd);
    return r == target;
}

// Closes every descriptor from 3 on but `keep` (close-on-exec already).
void close_from_3(int keep) {
    if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
    if (::close_range(static_cast<unsigned>(keep + 1), ~0u, 0) == 0) return;
    // Kernels before close_range: each one up to the limit.
    struct rlimit lim {};
    long top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                   ? static_cast<long>(lim.rlim_cur)
                   : 65536;
    for (long fd = 3; fd < top; ++fd)
        if (fd != keep) ::close(static_cast<int>(fd));
}

// The child before its exec: only async-signal-safe calls, since other threads of ours
// may have held locks when it was made. Never returns.
[[noreturn]] void become_child(char* const* args, const char* stderr_path, int stderr_fd,
                               pid_t parent, int report) {
    auto fail = [report](int step) {
        StartFailure f{step, errno};
        ssize_t ignored = ::write(report, &f, sizeof f);
        (void)ignored;
        ::_exit(127);
    };
    if (detail::before_parent_death_signal) detail::before_parent_death_signal();
    // The child ends with us, also when we are killed (SIGKILL leaves no destructor to run),
    // so no encoder runs on at full load for a program that is gone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before that call sent no signal: the child is orphaned already.
    if (::getppid() != parent) ::_exit(127);
    // Its own process group: a Ctrl+C meant for us does not cut the encoder off mid-file,
    // and ending the child on purpose (killpg) also ends whatever it started.
    ::setpgid(0, 0);
    // The child sees no console: its standard streams are the null device, standard error
    // a file or a pipe when the caller wants to read why it failed.
    if (!open_at(0, "/dev/null", O_RDONLY) || !open_at(1, "/dev/null", O_WRONLY))
        fail(step_streams);
    if (stderr_fd >= 0 ? ::dup2(stderr_fd, 2) != 2
                       : !open_at(2, stderr_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW))
        fail(step_streams);
    // Descriptors other threads opened without close-on-exec (X connections, frame files)
    // stay ours.
    close_from_3(report);
    // We ignore SIGPIPE and may block signals on this thread; the child starts clean.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(args[0], args, environ);
    fail(step_exec);
    ::_exit(127);
}

struct ChildStart {
    char* const* args;
    const char* stderr_path;
    int stderr_fd;  // the pipe's write end, or -1 for stderr_path
    pid_t parent;
    int report;
};

int child_main(void* start) {
    const auto* s = static_cast<const ChildStart*>(start);
    become_child(s->args, s->stderr_path, s->stderr_fd, s->parent, s->report);
}

// The child's own stack while it shares our memory; what it runs before exec is small.
constexpr std::size_t kChildStackBytes = 256 * 1024;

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

namespace detail {
void (*before_parent_death_signal)() = nullptr;
}  // namespace detail

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& stderr_file) {
    start(argv, stderr_file, false);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, StderrToMemory capture)
    : keep_bytes_(capture.keep_bytes) {
    start(argv, {}, true);
}

void ChildProcess::start(const std::vector<std::string>& argv,
                         const std::filesystem::path& stderr_file, bool stderr_to_pipe) {
    if (argv.empty() || argv[0].empty()) throw std::runtime_error("no program to start");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* stderr_path = stderr_file.empty() ? "/dev/null" : stderr_file.c_str();
    int errors[2] = {-1, -1};
    if (stderr_to_pipe && ::pipe2(errors, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(errno));
    auto close_errors = [&errors] {
        for (int& fd : errors)
            if (fd >= 0) ::close(std::exchange(fd, -1));
    };
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int why = errno;
        close_errors();
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(why));
    }
    // Taken before the fork: the child compares it with its parent after asking for the
    // parent-death signal.
    const pid_t parent = ::getpid();
    pid_t pid = -1;
    int fork_error = 0;
    {
        // Not fork(): that runs every library's fork handlers in the child (Tcl's allocates),
        // and an allocator lock another thread held at that moment stays locked there for ever.
        // Like posix_spawn, the child shares our memory on a stack of its own, and this thread
        // waits until it has called exec or given up.
        std::unique_ptr<char[]> stack(new char[kChildStackBytes]);
        ChildStart start{args.data(), stderr_path, errors[1], parent, report[1]};
        SignalsBlocked blocked;
        pid = ::clone(child_main, stack.get() + kChildStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD,
                      &start);
        fork_error = errno;
    }
    ::close(report[1]);
    if (errors[1] >= 0) ::close(std::exchange(errors[1], -1));
    if (pid < 0) {
        ::close(report[0]);
        close_errors();
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(fork_error));
    }
    // Both sides set the group, so a kill right after this finds it either way.
    ::setpgid(pid, pid);
    StartFailure failure;
    ssize_t got;
    do {
        got = ::read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        close_errors();
        int status = 0;
        wait_for_pid(pid, &status, 0);
        std::string what = "cannot start " + argv[0] + ": ";
        if (failure.step == step_streams) what += "cannot open " + std::string(stderr_path) + ": ";
        throw std::runtime_error(what + std::strerror(failure.error));
    }
    pid_ = pid;
    stderr_pipe_ = errors[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !outcome_) {
        kill_group(pid_);
        int status = 0;
        wait_for_pid(pid_, &status, 0);
    }
    if (stderr_pipe_ >= 0) ::close(stderr_pipe_);
}

namespace {

// Readable once the child has ended (close-on-exec); -1 where the kernel has no pidfd.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Whether the child has ended, without reaping it.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid;
        if (errno != EINTR) return true;  // nothing left to wait for
    }
}

// Without a pidfd the child's end is looked for this often while its pipe is quiet.
constexpr int kEndPollMs = 20;
// What is read from the pipe after the child has ended, at most: a process it left behind may
// go on writing.
constexpr std::size_t kAfterEndBytes = 1 << 20;

}  // namespace

void ChildProcess::keep_stderr(const char* data, std::size_t bytes) {
    stderr_tail_.append(data, bytes);
    // Trimmed by whole chunks, so the text is not moved for every read.
    if (stderr_tail_.size() > 2 * keep_bytes_ + kReadChunk)
        stderr_tail_.erase(0, stderr_tail_.size() - keep_bytes_);
}

void ChildProcess::drain_stderr(std::optional<std::chrono::steady_clock::time_point> deadline) {
    char buf[kReadChunk];
    const int pidfd = open_pidfd(pid_);
    bool ended = false;
    // Read while the child runs. Its end ends this, not the pipe's: a process it started and left
    // behind may hold the pipe open for as long as it likes.
    while (!ended) {
        int wait_ms = pidfd >= 0 ? -1 : kEndPollMs;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            const int cap = static_cast<int>(std::min<long long>(left.count(), 60'000));
            wait_ms = wait_ms < 0 ? cap : std::min(wait_ms, cap);
        }
        pollfd p[2] = {{stderr_pipe_, POLLIN, 0}, {pidfd, POLLIN, 0}};
        const int ready = ::poll(p, pidfd >= 0 ? 2 : 1, wait_ms);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && p[0].revents != 0) {
            const ssize_t got = ::read(stderr_pipe_, buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) break;  // every writer has closed it
            keep_stderr(buf, static_cast<std::size_t>(got));
            continue;
        }
        ended = has_ended(pid_);
    }
    if (pidfd >= 0) ::close(pidfd);
    // What the child wrote before it ended is in the pipe by now: taken without waiting, and
    // whatever comes later is dropped.
    if (ended) {
        ::fcntl(stderr_pipe_, F_SETFL, ::fcntl(stderr_pipe_, F_GETFL) | O_NONBLOCK);
        for (std::size_t taken = 0; taken < kAfterEndBytes;) {
            const ssize_t got = ::read(stderr_pipe_, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            keep_stderr(buf, static_cast<std::size_t>(got));
            taken += static_cast<std::size_t>(got);
        }
    }
    if (stderr_tail_.size() > keep_bytes_) stderr_tail_.erase(0, stderr_tail_.size() - keep_bytes_);
    ::close(std::exchange(stderr_pipe_, -1));
}

ProcessOutcome ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (outcome_) return *outcome_;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
    // The pipe is read while the child runs: a child whose pipe is full waits for us.
    if (stderr_pipe_ >= 0) drain_stderr(deadline);
    outcome_ = wait_for_end(deadline);
    outcome_->stderr_tail = stderr_tail_;
    return *outcome_;
}

ProcessOutcome ChildProcess::wait_for_end(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    int status = 0;
    auto lost = [] {
        ProcessOutcome out;
        out.error = std::string("waitpid: ") + std::strerror(errno);
        return out;
    };
    if (!deadline) return wait_for_pid(pid_, &status, 0) == pid_ ? outcome_of(status) : lost();
    // Poll with a growing pause: quick children are seen at once, slow ones cost little.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        pid_t r = wait_for_pid(pid_, &status, WNOHANG);
        if (r == pid_) return outcome_of(status);
        if (r < 0) return lost();
        auto now = std::chrono::steady_clock::now();
        if (now >= *deadline) break;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, *deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    kill_group(pid_);
    wait_for_pid(pid_, &status, 0);
    ProcessOutcome out;
    out.state = ProcessOutcome::State::timed_out;
    out.error = "still running after the time limit; killed";
    return out;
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

ProcessOutcome run_process(const std::vector<std::string>& argv,
                           std::optional<std::chrono::milliseconds> timeout,
                           StderrToMemory capture) {
    try {
        ChildProcess child(argv, capture);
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
