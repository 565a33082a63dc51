#pragma once
// Free space of a file system, for the status line.
#include <string>

namespace platform {

struct DiskSpace {
    std::string mount_point;  // the folder the file system is mounted on, e.g. "/" or "/home"
    unsigned long long free_bytes = 0;  // what an unprivileged user may still write
};

// Of the file system that holds `path`. Throws std::system_error when it cannot be queried.
DiskSpace disk_space(const std::string& path);

}  // namespace platform
