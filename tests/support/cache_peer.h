#pragma once
// Another program on a frame cache (tests/peer/cache_peer.cpp): the same owner and lock as
// Castwick's, in a process of its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/wait_until.h"

extern char** environ;

namespace testsupport {

inline std::string cache_peer_program() {
    return std::string(CASTWICK_BINARY_DIR) + "/castwick_cache_peer";
}

// Another program records `count` frames of `shade` into the cache, under the names this
// program's frames have: it takes the lock, empties the cache, writes and lets go. Its exit
// code: 0 when it recorded.
inline int peer_records(const std::string& cache_dir, int count, int shade) {
    return run_command({cache_peer_program(), "record", cache_dir, std::to_string(count),
                        std::to_string(shade)})
        .exit_code;
}

// Another program's editor trims the first `count` frames and renumbers the rest. Its exit
// code: 0 when it did.
inline int peer_trims(const std::string& cache_dir, int count) {
    return run_command({cache_peer_program(), "trim", cache_dir, std::to_string(count)}).exit_code;
}

// The same, but the other program is killed after `renames` renames. True when it was.
inline bool peer_trims_killed(const std::string& cache_dir, int count, int renames) {
    const auto r = run_command({cache_peer_program(), "trim", cache_dir, std::to_string(count),
                                std::to_string(renames)});
    return r.exit_code == 128 + SIGKILL;
}

// Another program started with `args` (its program first), ended when the object goes. It is
// ready once it has said `word` on a line of its standard output, within 30 s: a program under
// the sanitizers starts slowly on a busy machine.
class PeerProcess {
  public:
    PeerProcess(std::vector<std::string> args, const std::string& word) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2] = {-1, -1};
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string said;
        ready_ = wait_until(
            [&] {
                pollfd p{out[0], POLLIN, 0};
                char buf[16];
                if (poll(&p, 1, 0) > 0) {
                    const ssize_t n = read(out[0], buf, sizeof buf);
                    if (n > 0) said.append(buf, static_cast<std::size_t>(n));
                }
                return said.find(word + "\n") != std::string::npos;
            },
            std::chrono::seconds(30));
        close(out[0]);
    }
    ~PeerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Another program holds the cache while it records or builds, until the object goes.
class PeerHold : public PeerProcess {
  public:
    // `as`: "recording" or "building".
    PeerHold(const std::string& cache_dir, const std::string& as)
        : PeerProcess({cache_peer_program(), "hold", cache_dir, as}, "held") {
        EXPECT_TRUE(ready()) << "the other program never held " << cache_dir << " as " << as;
    }
    bool held() const { return ready(); }
};

// Another program with a frame cache of its own and `output` as its output file: whenever
// anything changes in the output's folder it removes the leftovers of killed builds there, as a
// program does at its start, until the object goes.
class PeerClearsLeftovers : public PeerProcess {
  public:
    PeerClearsLeftovers(const std::string& cache_dir, const std::string& output)
        : PeerProcess({cache_peer_program(), "clear-leftovers", cache_dir, output}, "watching") {
        EXPECT_TRUE(ready()) << "the other program never watched the folder of " << output;
    }
};

}  // namespace testsupport
