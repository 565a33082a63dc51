/*
 * Lists, deletes and renumbers the ".png" frame files of one folder through plain functions over
 * its path. list_frames gives the sorted names that reindex_frames walks, renaming the k-th name
 * to frame_file_name(k). Each rename goes through rename_no_replace, so a name that is already
 * taken stops the walk rather than overwriting a frame. delete_frames unlinks the names flagged
 * true in a parallel vector of flags.
 */
#include "editor/frame_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace editor {

namespace {

bool ends_with_png(const std::string& name) {
    static const std::string kSuffix = ".png";
    return name.size() >= kSuffix.size() &&
           name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// rename(2) that fails with EEXIST instead of replacing `to`. Falls back to link + unlink where
// the file system has no RENAME_NOREPLACE. Returns 0 or an errno value.
int rename_no_replace(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE does the check and the rename in one step; EINVAL or ENOSYS mean it is not
    // supported, and the fallback's link also fails with EEXIST when `to` exists.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    if (unlink(from.c_str()) != 0) {
        err = errno;
        unlink(to.c_str());  // the file is still whole under its old name
        return err;
    }
    return 0;
}

}  // namespace

std::vector<std::string> list_frames(const std::string& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (!ends_with_png(name)) continue;
        std::error_code ec;
        // With an error code, an entry whose type cannot be read counts as not a folder and stays
        // in the list.
        if (e.is_directory(ec)) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string frame_file_name(std::size_t index) {
    char buf[40];
    // Indices past six digits simply grow: 1000000 gives "frame_1000000.png", which sorts before
    // "frame_999999.png".
    std::snprintf(buf, sizeof buf, "frame_%06zu.png", index);
    return buf;
}

DeleteResult delete_frames(const std::string& dir, const std::vector<std::string>& names,
                           const std::vector<bool>& doomed) {
    DeleteResult r;
    const fs::path folder(dir);
    // Only the positions present in both vectors are looked at; extra names or flags are ignored.
    for (std::size_t i = 0; i < names.size() && i < doomed.size(); ++i) {
        if (!doomed[i]) continue;
        std::string path = (folder / names[i]).string();
        if (unlink(path.c_str()) == 0)
            ++r.deleted;
        else if (errno != ENOENT)
            ++r.failed;
    }
    return r;
}

ReindexResult reindex_frames(const std::string& dir) {
    ReindexResult r;
    std::vector<std::string> names = list_frames(dir);
    r.listed = static_cast<int>(names.size());
    const fs::path folder(dir);
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::string wanted = frame_file_name(k);
        // For example, {"a.png", "frame_000005.png"} renames "a.png" to frame_000000.png and the
        // other to frame_000001.png.
        if (wanted == names[k]) continue;
        int err = rename_no_replace((folder / names[k]).string(), (folder / wanted).string());
        if (err == 0) continue;
        // Counts the failing name and every later name that still differs from its target.
        for (std::size_t j = k; j < names.size(); ++j)
            if (names[j] != frame_file_name(j)) ++r.left_unnamed;
        r.stopped_at = names[k];
        r.error = wanted + ": " + std::strerror(err);
        break;
    }
    return r;
}

}  // namespace editor
