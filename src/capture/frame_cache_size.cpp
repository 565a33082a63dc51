/*
 * Follows the bytes of the regular files directly inside one folder without walking it on every
 * ask: one inotify descriptor for the whole process collects reports for every watched folder, and
 * bytes() drains them under the shared mutex, then re-examines only the names reported since. Each
 * name maps to a file identity (device, inode), and each identity keeps its size and its count of
 * names, so hard links add their bytes once. A dropped queue or a first watch marks the folder
 * stale and forces one full walk; where no watch can be had, each ask walks the folder instead.
 */
#include "capture/frame_cache_size.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace {

// What makes a name worth a new look; and the folder's own end (removed, moved, unmounted).
constexpr std::uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR;
// Any of these ends the watch; IN_IGNORED means the kernel has already removed it.
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

}  // namespace

// One set of watches for the process, whatever the number of folders: the system allows a
// user only a few of them.
struct FrameCacheSizeWatches {
    std::mutex mutex;
    int fd = -2;  // -2: not tried yet; -1: the system gives none
    // Watch descriptor to the folder that owns it; read and changed only with `mutex` held.
    std::unordered_map<int, FrameCacheSize*> folders;

    // Never destroyed: a folder's owner may outlive any static object.
    static FrameCacheSizeWatches& get() {
        static FrameCacheSizeWatches* const watches = new FrameCacheSizeWatches;
        return *watches;
    }

    int descriptor() {
        // Tried only once: a failure stays -1, so later calls neither retry nor open a second
        // descriptor.
        if (fd == -2) fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return fd;
    }

    // Hands every report queued so far to its folder.
    void drain() {
        if (fd < 0) return;
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            // The descriptor is non-blocking, so an empty queue ends the loop with -1 rather than
            // waiting.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Each record is its header plus `len` bytes of padded name; with len 16 the next
                // record starts sizeof(inotify_event) + 16 bytes on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    // Reports were dropped: no folder knows what it missed.
                    for (auto& [watch, folder] : folders) folder->stale_ = true;
                    continue;
                }
                const auto it = folders.find(event->wd);
                if (it == folders.end()) continue;
                FrameCacheSize& folder = *it->second;
                if (event->mask & kFolderGone) {
                    // Once erased and unwatched, the folder's next bytes() tries a new watch,
                    // which starts with a full walk.
                    if (!(event->mask & IN_IGNORED)) ::inotify_rm_watch(fd, event->wd);
                    folders.erase(it);
                    folder._unwatched();
                    continue;
                }
                // Only the name is kept; reports about the folder itself carry no name and change
                // nothing.
                if (event->len > 0) folder.changed_.insert(event->name);
            }
        }
    }
};

FrameCacheSize::FrameCacheSize(std::string dir) : dir_(std::move(dir)) {}

FrameCacheSize::~FrameCacheSize() {
    FrameCacheSizeWatches& watches = FrameCacheSizeWatches::get();
    std::lock_guard<std::mutex> lock(watches.mutex);
    // Removing under the mutex keeps drain() from reaching an owner being destroyed.
    if (watch_ < 0) return;
    watches.folders.erase(watch_);
    ::inotify_rm_watch(watches.fd, watch_);
}

std::uint64_t FrameCacheSize::bytes() {
    FrameCacheSizeWatches& watches = FrameCacheSizeWatches::get();
    std::lock_guard<std::mutex> lock(watches.mutex);
    watches.drain();
    if (watch_ < 0 && !_watch()) return _walk_unwatched();
    // A rebuild empties changed_ itself, so the loop below then has nothing left to re-examine.
    if (stale_) _rebuild();
    for (const std::string& name : changed_) _look(name);
    changed_.clear();
    return total_;
}

bool FrameCacheSize::_watch() {
    FrameCacheSizeWatches& watches = FrameCacheSizeWatches::get();
    const int fd = watches.descriptor();
    if (fd < 0) return false;
    const int watch = ::inotify_add_watch(fd, dir_.c_str(), kWatched);
    // The same folder under another name has its watch already; that one gets its reports.
    if (watch < 0 || watches.folders.count(watch)) return false;
    watches.folders[watch] = this;
    watch_ = watch;
    stale_ = true;
    return true;
}

void FrameCacheSize::_unwatched() {
    watch_ = -1;
    stale_ = true;
    changed_.clear();
}

void FrameCacheSize::_rebuild() {
    stale_ = false;
    changed_.clear();
    names_.clear();
    files_.clear();
    total_ = 0;
    // Watched before the walk: whatever changes during it is reported and looked at again.
    DIR* folder = ::opendir(dir_.c_str());
    if (!folder) return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") _look(name);
    }
    ::closedir(folder);
}

void FrameCacheSize::_look(const std::string& name) {
    struct stat st {};
    const std::string path = dir_ + "/" + name;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        _forget(name);
        return;
    }
    const FileId id{st.st_dev, st.st_ino};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto known = names_.find(name);
    // The name now leads to another file: its old file loses this name before the new one gains
    // it.
    if (known != names_.end() && !(known->second == id)) _forget(name);
    auto [it, added] = names_.emplace(name, id);
    File& file = files_[id];
    // A known name keeps its count. Two links to one 100-byte file: the second name gives total -
    // 100 + 100 and names = 2.
    if (added) ++file.names;
    total_ = total_ - file.size + size;
    file.size = size;
}

void FrameCacheSize::_forget(const std::string& name) {
    const auto known = names_.find(name);
    if (known == names_.end()) return;
    const auto file = files_.find(known->second);
    names_.erase(known);
    // Bytes leave the total only with a file's last name.
    if (file == files_.end() || --file->second.names > 0) return;
    total_ -= file->second.size;
    files_.erase(file);
}

std::uint64_t FrameCacheSize::_walk_unwatched() const {
    std::uint64_t total = 0;
    // Identities already counted, so that a file under several names adds its bytes once.
    std::set<std::pair<dev_t, ino_t>> counted;
    DIR* folder = ::opendir(dir_.c_str());
    if (!folder) return 0;
    while (const dirent* entry = ::readdir(folder)) {
        struct stat st {};
        const std::string path = dir_ + "/" + entry->d_name;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (counted.emplace(st.st_dev, st.st_ino).second)
            total += static_cast<std::uint64_t>(st.st_size);
    }
    ::closedir(folder);
    return total;
}
