// Thread priorities as an ordinary user gets them: a raise that the system refuses is no error
// and changes nothing; going nicer needs no grant. Each case runs in a child process that has
// given up CAP_SYS_NICE and has no RLIMIT_NICE grant.
#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

bool drop_sys_nice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned bit = 1u << (CAP_SYS_NICE % 32);
    data[CAP_SYS_NICE / 32].effective &= ~bit;
    data[CAP_SYS_NICE / 32].permitted &= ~bit;
    data[CAP_SYS_NICE / 32].inheritable &= ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs `body` in a child without CAP_SYS_NICE, with RLIMIT_NICE `limit` and its thread at nice
// `start`; the nice value `body` returns, or a failure note.
std::string nice_in_child(rlim_t limit, int start, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (!drop_sys_nice()) _exit(100);
        const rlimit lim{limit, limit};
        if (::setrlimit(RLIMIT_NICE, &lim) != 0) _exit(101);
        // Nicer than now is always allowed, so the start value needs no grant.
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), start) != 0)
            _exit(102);
        const int got = body();
        if (got != platform::thread_nice()) _exit(103);
        _exit(got + 20);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "no child";
    const int code = WEXITSTATUS(status);
    if (code >= 100) return "child setup failed: " + std::to_string(code);
    return std::to_string(code - 20);
}

}  // namespace

TEST(ThreadPriority, RefusedRaiseKeepsTheNiceValue) {
    struct Case {
        std::string what;
        int start;
        std::string nice;  // what the thread runs at after asking for five levels
    };
    const std::vector<Case> cases{
        {"from the normal level", 0, "0"},
        {"from a nicer start", 10, "10"},
        {"from the nicest level", 19, "19"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nice_in_child(0, c.start, [] { return platform::raise_thread_priority(5); }),
                  c.nice);
    }
}

TEST(ThreadPriority, LoweringNeedsNoGrantAndStopsAt19) {
    EXPECT_EQ(nice_in_child(0, 0,
                            [] {
                                platform::lower_thread_priority(3);
                                return platform::thread_nice();
                            }),
              "3");
    EXPECT_EQ(nice_in_child(0, 17,
                            [] {
                                platform::lower_thread_priority(3);
                                return platform::thread_nice();
                            }),
              "19");
}
