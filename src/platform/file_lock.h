#pragma once
// An advisory whole-file lock (flock) between processes. The kernel drops it when the holder's
// descriptor closes, so a killed holder never leaves a stale lock behind.
#include <string>

namespace platform {

class FileLock {
  public:
    enum class Result {
        taken,  // this object holds the lock now
        busy,   // another open descriptor (another process) holds it
        failed  // the lock file could not be made or locked; see error()
    };

    FileLock() = default;
    ~FileLock();  // releases
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens `path` (created when missing, its folder too) and takes the lock without waiting.
    // Taking a lock this object already holds is `taken` again.
    Result try_take(const std::string& path);
    // Unlocks and closes; nothing when not held.
    void release();
    bool held() const { return fd_ >= 0; }
    // Writes `bytes` over the start of the held file, in place (what lies beyond stays). A write
    // that fails empties the file instead, so that it never keeps the old bytes as if they were
    // new ones. False, with error(), when the write failed or nothing is held.
    bool overwrite(const std::string& bytes);
    const std::string& error() const { return error_; }

  private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace platform
