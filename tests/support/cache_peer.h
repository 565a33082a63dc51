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

// Another program holds the cache while it records or builds, until the object goes.
class PeerHold {
  public:
    // `as`: "recording" or "building".
    PeerHold(const std::string& cache_dir, const std::string& as) {
        std::vector<std::string> argv = {cache_peer_program(), "hold", cache_dir, as};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // It says "held" once it holds the cache as asked.
        int out[2] = {-1, -1};
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        EXPECT_EQ(posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string said;
        held_ = wait_until(
            [&] {
                pollfd p{out[0], POLLIN, 0};
                char buf[16];
                if (poll(&p, 1, 0) > 0) {
                    const ssize_t n = read(out[0], buf, sizeof buf);
                    if (n > 0) said.append(buf, static_cast<std::size_t>(n));
                }
                return said.find("held\n") != std::string::npos;
            },
            std::chrono::seconds(10));
        close(out[0]);
        EXPECT_TRUE(held_) << "the other program never held " << cache_dir << " as " << as;
    }
    ~PeerHold() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PeerHold(const PeerHold&) = delete;
    PeerHold& operator=(const PeerHold&) = delete;
    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

}  // namespace testsupport
