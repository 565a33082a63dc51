#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {

FileLock::~FileLock() { release(); }

FileLock::Result FileLock::try_take(const std::string& path) {
    if (fd_ >= 0) return Result::taken;
    error_.clear();
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // Close-on-exec: a child (the encoder, the browser) must not keep the lock after we end.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = path + ": " + std::strerror(errno);
        return Result::failed;
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) return Result::busy;
        error_ = path + ": " + std::strerror(err);
        return Result::failed;
    }
    fd_ = fd;
    return Result::taken;
}

bool FileLock::overwrite(const std::string& bytes) {
    if (fd_ < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = std::strerror(n < 0 ? errno : ENOSPC);
            // Shrinking needs no free space.
            while (::ftruncate(fd_, 0) != 0 && errno == EINTR) {
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void FileLock::release() {
    if (fd_ < 0) return;
    // Closing drops the lock; the file stays, so a waiting taker never races its removal.
    close(fd_);
    fd_ = -1;
}

}  // namespace platform
