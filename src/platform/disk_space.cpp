#include "platform/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

// The mount point is the highest folder above `path` on the same device.
std::string mount_point_of(const std::filesystem::path& path, dev_t device) {
    std::filesystem::path here = path;
    while (here.has_parent_path() && here.parent_path() != here) {
        struct stat st {};
        if (::stat(here.parent_path().c_str(), &st) != 0 || st.st_dev != device) break;
        here = here.parent_path();
    }
    return here.string();
}

}  // namespace

DiskSpace disk_space(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::canonical(path, ec);
    if (ec) throw std::system_error(ec, "disk space of " + path);
    struct statvfs fs {};
    if (::statvfs(absolute.c_str(), &fs) != 0)
        throw std::system_error(errno, std::generic_category(), "statvfs " + absolute.string());
    struct stat st {};
    if (::stat(absolute.c_str(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "stat " + absolute.string());
    return {mount_point_of(absolute, st.st_dev),
            static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize};
}

}  // namespace platform
