#pragma once
// The bytes of a frame cache folder, kept up to date by what changes in it instead of a walk of
// the folder at each question: the system reports every name created, written, linked, removed
// or renamed there, by this program or any other, and only those names are looked at again. An
// hour of recording is 72,000 frame files, and the status line asks every second. The folder is
// walked when it is first watched, when it was removed or replaced, and when the system dropped
// reports; where it cannot be watched at all, at every question.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

class FrameCacheSize {
  public:
    explicit FrameCacheSize(std::string dir);
    ~FrameCacheSize();
    FrameCacheSize(const FrameCacheSize&) = delete;
    FrameCacheSize& operator=(const FrameCacheSize&) = delete;

    // Bytes of the regular files directly inside (subfolders do not count), a file under several
    // names once; 0 without a folder. Safe from any thread.
    std::uint64_t bytes();

  private:
    struct FileId {
        dev_t dev;
        ino_t ino;
        bool operator==(const FileId&) const = default;
    };
    struct FileIdHash {
        std::size_t operator()(const FileId& id) const {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 31u +
                                              static_cast<std::uint64_t>(id.dev));
        }
    };
    struct File {
        std::uint64_t size = 0;
        int names = 0;
    };
    friend struct FrameCacheSizeWatches;

    // All called with the watches' lock held.
    bool _watch();
    void _unwatched();
    void _rebuild();
    void _look(const std::string& name);
    void _forget(const std::string& name);
    std::uint64_t _walk_unwatched() const;

    const std::string dir_;
    int watch_ = -1;     // the folder's watch; -1: none
    bool stale_ = true;  // the names below are not the folder's: walk it again
    std::unordered_set<std::string> changed_;  // names reported since the last question
    std::unordered_map<std::string, FileId> names_;
    std::unordered_map<FileId, File, FileIdHash> files_;
    std::uint64_t total_ = 0;
};
