#pragma once
// Child processes started from an argument vector (never through a shell), and the lookup of
// helper programs. Children get stdin and stdout on /dev/null; stderr too, unless the caller asks
// for it in a file or in memory.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// How a child ended, as seen by its waiter.
struct ProcessOutcome {
    enum class State {
        not_started,  // spawning failed; see error
        exited,       // ended on its own with exit_code
        signalled,    // ended by a signal (signal)
        timed_out,    // still running at the time limit: it was killed and reaped
    };
    State state = State::not_started;
    int exit_code = -1;
    int signal = 0;
    std::string error;
    // The end of its standard error, when it was read into memory (StderrToMemory).
    std::string stderr_tail;

    // The child ran to its end by itself, whatever its exit code.
    bool ran_to_end() const { return state == State::exited || state == State::signalled; }
    bool succeeded() const { return state == State::exited && exit_code == 0; }
};

// A running child, the leader of a process group of its own. The destructor kills (SIGKILL) that
// group and reaps a child that nobody waited for, so no error path leaves a zombie or a stray
// encoder behind; a time limit ends the group the same way. The child also gets SIGKILL when the
// program ends without running the destructor (killed, or ended by a signal). The kernel sends it
// when the thread that made the handle ends, not the process: make, wait for and drop a handle on
// one thread, as run_process does, so a worker that ends never cuts a child short.
namespace detail {
// For tests only: runs in a new child before it asks for the parent-death signal.
extern void (*before_parent_death_signal)();
}  // namespace detail

// Standard error through a pipe into memory, of which the last `keep_bytes` are kept: it needs no
// disk, so a child that fails on a full disk can still say why.
struct StderrToMemory {
    std::size_t keep_bytes = 64 * 1024;
};

class ChildProcess {
  public:
    // Starts argv[0] exactly as given (no PATH search: resolve it with find_program first).
    // A non-empty `stderr_file` takes the child's standard error (created or emptied, mode 0600)
    // in place of the null device. Throws std::runtime_error when argv is empty or the program
    // cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::filesystem::path& stderr_file = {});
    // The same with standard error read into memory by wait(), into the outcome's stderr_tail.
    ChildProcess(const std::vector<std::string>& argv, StderrToMemory capture);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Waits for the end of the child, not of its standard error's other holders (what it started
    // and left behind); with a timeout, a child still running then is killed and
    // reaped and the outcome is timed_out. Waiting again returns the same outcome.
    ProcessOutcome wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  private:
    void start(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file,
               bool stderr_to_pipe);
    // Reads the pipe until the child ends (then what is in it without waiting), the pipe ends or
    // `deadline` passes, and closes it. The child is not reaped.
    void drain_stderr(std::optional<std::chrono::steady_clock::time_point> deadline);
    void keep_stderr(const char* data, std::size_t bytes);
    static constexpr std::size_t kReadChunk = 4096;
    ProcessOutcome wait_for_end(std::optional<std::chrono::steady_clock::time_point> deadline);

    pid_t pid_ = -1;
    int stderr_pipe_ = -1;  // our end, while the child may still write
    std::size_t keep_bytes_ = 0;
    std::string stderr_tail_;
    std::optional<ProcessOutcome> outcome_;
};

// Starts argv and waits as ChildProcess::wait does; a failure to start gives not_started.
ProcessOutcome run_process(const std::vector<std::string>& argv,
                           std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                           const std::filesystem::path& stderr_file = {});
ProcessOutcome run_process(const std::vector<std::string>& argv,
                           std::optional<std::chrono::milliseconds> timeout,
                           StderrToMemory capture);

// The running executable (from /proc/self/exe) and its folder; empty when unknown.
std::filesystem::path executable_path();
std::filesystem::path executable_dir();

// A program by bare name: the executable file beside the running executable, else the first one
// in an absolute folder of PATH. Empty and relative PATH entries are skipped, because they name
// the working directory, where a planted program must never run. Gives an absolute path or none.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace platform
