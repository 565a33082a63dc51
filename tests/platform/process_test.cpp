// Child processes from argument vectors, their time limit, and the program lookup.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/test_support.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;
using platform::ProcessOutcome;
using testsupport::ScopedCwd;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using State = ProcessOutcome::State;

namespace {

void write_script(const fs::path& path, const std::string& body, bool executable = true) {
    testsupport::write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

// While it lives, the orphans of this test's children come to the test, which can then see
// them end (and reaps them).
struct AdoptOrphans {
    AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    AdoptOrphans(const AdoptOrphans&) = delete;
    AdoptOrphans& operator=(const AdoptOrphans&) = delete;
};

// Whether an adopted process ends by itself; one still running at the limit is killed.
bool ends(pid_t pid) {
    int status = 0;
    const bool ended = testsupport::wait_until(
        [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    return ended;
}

// A pid written by another process into a pipe; 0 when it closed the pipe first.
pid_t read_pid(int fd) {
    pid_t pid = 0;
    ssize_t got;
    do {
        got = ::read(fd, &pid, sizeof pid);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    return got == static_cast<ssize_t>(sizeof pid) ? pid : 0;
}

// The program's end of the pipe, for the child it is starting (before its exec).
int g_report_fd = -1;

// Runs in that child before anything else: it tells its pid, then kills the program and waits
// until it is orphaned.
void kill_the_parent_first() {
    const pid_t self = ::getpid();
    ssize_t ignored = ::write(g_report_fd, &self, sizeof self);
    (void)ignored;
    const pid_t parent = ::getppid();
    ::kill(parent, SIGKILL);
    while (::getppid() == parent) ::sched_yield();
}

}  // namespace

TEST(ProcessRun, ReportsHowTheChildEnded) {
    struct Case {
        std::vector<std::string> argv;
        State state;
        int exit_code;
        int signal;
    };
    const Case cases[] = {
        {{"/bin/true"}, State::exited, 0, 0},
        {{"/bin/sh", "-c", "exit 3"}, State::exited, 3, 0},
        {{"/bin/sh", "-c", "kill -TERM $$"}, State::signalled, -1, SIGTERM},
        {{"/nonexistent/program"}, State::not_started, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.back());
        auto out = platform::run_process(c.argv);
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(out.exit_code, c.exit_code);
        EXPECT_EQ(out.signal, c.signal);
        EXPECT_EQ(out.succeeded(), c.state == State::exited && c.exit_code == 0);
        EXPECT_EQ(out.ran_to_end(), c.state == State::exited || c.state == State::signalled);
        if (c.state == State::not_started) {
            EXPECT_NE(out.error.find("/nonexistent/program"), std::string::npos);
        }
    }
}

TEST(ProcessRun, ArgumentsReachTheChildVerbatimWithoutAShell) {
    TempDir dir;
    auto log = dir / "argv.txt";
    auto prog = dir / "record";
    write_script(prog, "printf '%s\\n' \"$@\" > \"$CASTWICK_ARGV_LOG\"");
    ScopedEnv env("CASTWICK_ARGV_LOG", log.c_str());
    std::vector<std::string> args = {prog.string(), "two words", "$HOME", "a;touch x",
                                     "*",           "-",         ""};
    auto out = platform::run_process(args);
    ASSERT_TRUE(out.succeeded()) << out.error;
    std::string expected;
    for (size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
    EXPECT_EQ(testsupport::read_file(log), expected);
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(ProcessRun, ChildSeesNullStreamsAndNoInheritedDescriptors) {
    TempDir dir;
    auto log = dir / "fds.txt";
    // A descriptor opened without close-on-exec, as another thread might hold one.
    // A high number, so the shell does not reuse it for its own pipe.
    int opened = ::open(log.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(opened, 3);
    int stray = ::dup2(opened, 57);
    ::close(opened);
    ASSERT_EQ(stray, 57);
    // $$ is the shell itself, whose descriptors the substitution leaves alone.
    std::string script = "r=$(for fd in 0 1 2 " + std::to_string(stray) +
                         "; do readlink /proc/$$/fd/$fd || echo none; done); echo \"$r\" > \"$1\"";
    auto out = platform::run_process({"/bin/sh", "-c", script, "sh", log.string()});
    ::close(stray);
    ASSERT_TRUE(out.succeeded()) << out.error;
    EXPECT_EQ(testsupport::read_file(log), "/dev/null\n/dev/null\n/dev/null\nnone\n");
}

TEST(ProcessRun, StandardErrorGoesToTheFileAskedFor) {
    TempDir dir;
    auto errors = dir / "errors.txt";
    testsupport::write_file(errors, "an older, longer text that must go");
    auto out = platform::run_process(
        {"/bin/sh", "-c", "echo to-stdout; echo first >&2; echo last >&2; exit 3"}, std::nullopt,
        errors);
    EXPECT_EQ(out.state, State::exited);
    EXPECT_EQ(out.exit_code, 3);
    EXPECT_EQ(testsupport::read_file(errors), "first\nlast\n");
    // A file that cannot be made: the child does not start, and says why.
    auto failed = platform::run_process({"/bin/sh", "-c", "exit 0"}, std::nullopt,
                                        dir / "missing" / "errors.txt");
    EXPECT_EQ(failed.state, State::not_started);
    EXPECT_FALSE(failed.error.empty());
}

TEST(ProcessRun, StandardErrorIntoMemoryKeepsItsEnd) {
    // More than a pipe holds, so the child waits on us unless we read while it runs.
    auto out = platform::run_process(
        {"/bin/sh", "-c",
         "i=0; while [ $i -lt 20000 ]; do echo line $i >&2; i=$((i+1)); done; "
         "echo last >&2; exit 3"},
        std::chrono::seconds(60), platform::StderrToMemory{16});
    EXPECT_EQ(out.state, State::exited);
    EXPECT_EQ(out.exit_code, 3);
    EXPECT_EQ(out.stderr_tail, "line 19999\nlast\n");
    // A child that keeps the pipe open past its limit is still killed.
    auto hung = platform::run_process({"/bin/sh", "-c", "echo started >&2; exec sleep 60"},
                                      std::chrono::milliseconds(1500), platform::StderrToMemory{});
    EXPECT_EQ(hung.state, State::timed_out);
    EXPECT_EQ(hung.stderr_tail, "started\n");
}

TEST(ProcessRun, WaitEndsWithTheChildNotWithWhatItLeftBehind) {
    // The child's helper keeps the error pipe open long after the child has ended.
    TempDir tmp;
    const fs::path pid_file = tmp / "helper";
    auto run = std::async(std::launch::async, [&] {
        return platform::run_process({"/bin/sh", "-c",
                                      "echo started >&2; sleep 600 & echo $! > '" +
                                          pid_file.string() + "'; echo last words >&2; exit 4"},
                                     std::nullopt, platform::StderrToMemory{});
    });
    const bool ended = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    pid_t helper = 0;
    std::ifstream(pid_file) >> helper;
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(::kill(helper, 0), 0) << "the helper still runs: the wait did not wait for it";
    ::kill(helper, SIGKILL);
    const auto out = run.get();
    EXPECT_EQ(out.state, State::exited);
    EXPECT_EQ(out.exit_code, 4);
    // What it wrote before it ended is kept.
    EXPECT_EQ(out.stderr_tail, "started\nlast words\n");
}

TEST(ProcessRun, TimeLimitKillsAndReapsAHungChild) {
    platform::ChildProcess child({"/bin/sleep", "60"});
    pid_t pid = child.pid();
    auto out = child.wait(std::chrono::milliseconds(200));
    EXPECT_EQ(out.state, State::timed_out);
    EXPECT_FALSE(out.ran_to_end());
    // Reaped, not a zombie: the pid no longer exists for us.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // Waiting again gives the same answer.
    EXPECT_EQ(child.wait().state, State::timed_out);
}

TEST(ProcessRun, QuickChildEndsWithinItsLimit) {
    auto out = platform::run_process({"/bin/sh", "-c", "exit 7"}, std::chrono::seconds(10));
    EXPECT_EQ(out.state, State::exited);
    EXPECT_EQ(out.exit_code, 7);
}

TEST(ProcessRun, AbandonedChildIsKilledWithItsHandle) {
    pid_t pid;
    {
        platform::ChildProcess child({"/bin/sleep", "60"});
        pid = child.pid();
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ProcessRun, ChildLeadsItsOwnGroupWhichItsHandleEnds) {
    testsupport::TempDir tmp;
    const fs::path pid_file = tmp / "grandchild";
    pid_t grandchild = 0;
    {
        // The shell starts a program of its own and waits for it, as an encoder's helper would.
        platform::ChildProcess child(
            {"/bin/sh", "-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; wait"});
        EXPECT_EQ(::getpgid(child.pid()), child.pid());
        EXPECT_NE(::getpgid(child.pid()), ::getpgid(0));  // not ours: a Ctrl+C meant for us
        ASSERT_TRUE(testsupport::wait_until([&] {
            std::ifstream in(pid_file);
            return static_cast<bool>(in >> grandchild);
        }));
    }
    // Killed with the group: gone, or at most a zombie waiting for its new parent.
    ASSERT_TRUE(testsupport::wait_until([&] {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    }));
}

TEST(ProcessRun, ChildEndsWithTheProgramThatWasEndedFromOutside) {
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        AdoptOrphans adopt;
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t program = ::fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            // The program: a worker thread starts the child and waits for it, as a build waits
            // for its encoder; the program is ended while it waits.
            ::close(report[0]);
            std::thread build([&] {
                platform::ChildProcess encoder({"/bin/sleep", "60"});
                const pid_t pid = encoder.pid();
                ssize_t ignored = ::write(report[1], &pid, sizeof pid);
                (void)ignored;
                encoder.wait();
            });
            build.join();
            ::_exit(0);
        }
        ::close(report[1]);
        const pid_t encoder = read_pid(report[0]);
        ASSERT_GT(encoder, 0);
        ::kill(program, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(program, &status, 0), program);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        EXPECT_TRUE(ends(encoder));
    }
}

TEST(ProcessRun, ChildWhoseProgramDiedBeforeItStartedNeverRuns) {
    AdoptOrphans adopt;
    TempDir dir;
    const fs::path ran = dir / "ran";
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(report[0]);
        g_report_fd = report[1];
        platform::detail::before_parent_death_signal = kill_the_parent_first;
        try {
            platform::ChildProcess child(
                {"/bin/sh", "-c", "touch \"$0\"; exec sleep 60", ran.string()});
        } catch (...) {
        }
        ::_exit(0);
    }
    ::close(report[1]);
    const pid_t child = read_pid(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(ends(child));
    EXPECT_FALSE(fs::exists(ran));
}

TEST(ProcessRun, StartFailureThrowsFromTheHandle) {
    EXPECT_THROW(platform::ChildProcess({"/nonexistent/program"}), std::runtime_error);
    EXPECT_THROW(platform::ChildProcess(std::vector<std::string>{}), std::runtime_error);
}

TEST(ProcessLookup, ExecutableDirIsTheTestBinarysFolder) {
    EXPECT_TRUE(fs::equivalent(platform::executable_dir(), CASTWICK_BINARY_DIR));
}

TEST(ProcessLookup, PathSearchSkipsTheWorkingDirectoryAndNonPrograms) {
    TempDir dir;
    const std::string name = "castwick-probe-" + std::to_string(::getpid());
    fs::create_directories(dir / "cwd" / "bin");
    fs::create_directories(dir / "plain");
    fs::create_directories(dir / "folder" / name);  // a directory of that name is no program
    fs::create_directories(dir / "real");
    write_script(dir / "cwd" / name, "exit 0");           // planted in the working directory
    write_script(dir / "cwd" / "bin" / name, "exit 0");   // reachable by a relative entry
    write_script(dir / "plain" / name, "exit 0", false);  // not executable
    write_script(dir / "real" / name, "exit 0");
    ScopedCwd cwd(dir / "cwd");

    struct Case {
        std::string path;
        std::optional<fs::path> found;
    };
    const std::string plain = (dir / "plain").string(), folder = (dir / "folder").string(),
                      real = (dir / "real").string();
    const Case cases[] = {
        {":.:bin:./bin", std::nullopt},
        {"::" + plain + ":" + folder, std::nullopt},
        {".:" + plain + ":" + folder + "::bin:" + real, dir / "real" / name},
        {real + ":.", dir / "real" / name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ScopedEnv env("PATH", c.path.c_str());
        EXPECT_EQ(platform::find_program(name), c.found);
    }
    ScopedEnv env("PATH", real.c_str());
    EXPECT_EQ(platform::find_program("./" + name), std::nullopt);
    EXPECT_EQ(platform::find_program(""), std::nullopt);
}

TEST(ProcessLookup, ProgramBesideTheExecutableComesFirst) {
    TempDir dir;
    const std::string name = "castwick-beside-" + std::to_string(::getpid());
    auto beside = platform::executable_dir() / name;
    write_script(beside, "exit 0");
    write_script(dir / name, "exit 0");
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove(p); }
    } cleanup{beside};
    ScopedEnv env("PATH", dir.path().c_str());
    EXPECT_EQ(platform::find_program(name), beside);
    fs::remove(beside);
    EXPECT_EQ(platform::find_program(name), dir / name);
}
