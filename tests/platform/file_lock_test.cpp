// The advisory lock between programs: one holder at a time, gone with its holder, never passed
// on to a child.
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"
#include "support/wait_until.h"

extern char** environ;

using platform::FileLock;

namespace {

pid_t spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    // No file actions: the child gets every descriptor that is not close-on-exec.
    EXPECT_EQ(posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
    return pid;
}

void end(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

TEST(FileLock, OneHolderAtATime) {
    testsupport::TempDir dir;
    std::string path = (dir / "sub" / "cache.lock").string();
    FileLock first, second;
    ASSERT_EQ(first.try_take(path), FileLock::Result::taken) << first.error();
    EXPECT_TRUE(first.held());
    EXPECT_EQ(first.try_take(path), FileLock::Result::taken);
    EXPECT_EQ(second.try_take(path), FileLock::Result::busy);
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_EQ(second.try_take(path), FileLock::Result::taken);
}

TEST(FileLock, EndsWithAKilledHolder) {
    testsupport::TempDir dir;
    std::string path = (dir / "cache.lock").string();
    // util-linux flock(1) takes the same kind of lock; without a fork, one process holds it.
    pid_t holder = spawn({"flock", "--no-fork", path, "sleep", "60"});
    FileLock mine;
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            FileLock probe;
            return probe.try_take(path) == FileLock::Result::busy;
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(mine.try_take(path), FileLock::Result::busy);
    end(holder);
    EXPECT_EQ(mine.try_take(path), FileLock::Result::taken);
}

TEST(FileLock, AChildDoesNotKeepIt) {
    testsupport::TempDir dir;
    std::string path = (dir / "cache.lock").string();
    FileLock mine;
    ASSERT_EQ(mine.try_take(path), FileLock::Result::taken);
    pid_t child = spawn({"sleep", "60"});
    mine.release();
    FileLock next;
    EXPECT_EQ(next.try_take(path), FileLock::Result::taken);
    end(child);
}

TEST(FileLock, UnusableLockFileIsAFailureWithItsReason) {
    testsupport::TempDir dir;
    // A folder stands where the lock file would be.
    std::filesystem::create_directories(dir / "cache.lock");
    FileLock lock;
    EXPECT_EQ(lock.try_take((dir / "cache.lock").string()), FileLock::Result::failed);
    EXPECT_NE(lock.error().find("cache.lock"), std::string::npos) << lock.error();
    EXPECT_FALSE(lock.held());
}
