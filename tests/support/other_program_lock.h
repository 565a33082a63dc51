#pragma once
// Another program holding the recording lock of a frame cache, as a second Castwick does while it
// records: a child process (util-linux flock(1), the same kind of lock) that keeps it until the
// object goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "support/wait_until.h"

extern char** environ;

namespace testsupport {

class OtherProgramLock {
  public:
    explicit OtherProgramLock(const std::string& lock_path) {
        std::vector<std::string> argv = {"flock", "--no-fork", lock_path, "sleep", "600"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        EXPECT_EQ(posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ), 0);
        held_ = wait_until(
            [&] {
                platform::FileLock probe;
                return probe.try_take(lock_path) == platform::FileLock::Result::busy;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(held_) << "the child never took " << lock_path;
    }
    ~OtherProgramLock() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    OtherProgramLock(const OtherProgramLock&) = delete;
    OtherProgramLock& operator=(const OtherProgramLock&) = delete;
    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

}  // namespace testsupport
