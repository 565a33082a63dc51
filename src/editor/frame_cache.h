#pragma once
// The frame editor's work on the frame cache folder: the listing, deleting frame files and the
// dense renumbering. Plain functions over a folder path, so each step can be called on its own.
#include <cstddef>
#include <string>
#include <vector>

namespace editor {

// The names (not paths) of the ".png" files in `dir`, in plain sorted order (by character
// codes). The suffix test is case-sensitive; folders are left out whatever their name. Throws
// std::filesystem::filesystem_error when the folder cannot be listed.
std::vector<std::string> list_frames(const std::string& dir);

// "frame_" + index zero-padded to at least six digits + ".png".
std::string frame_file_name(std::size_t index);

struct DeleteResult {
    int deleted = 0;  // files removed
    int failed = 0;   // files still there (no permission, a folder in the way...)
};

// Deletes `dir`/name for every position of `names` whose `doomed[position]` is true. A file that
// is already gone counts as neither deleted nor failed.
DeleteResult delete_frames(const std::string& dir, const std::vector<std::string>& names,
                           const std::vector<bool>& doomed);

struct ReindexResult {
    int listed = 0;         // ".png" names found
    int left_unnamed = 0;   // files that should have been renamed and were not
    std::string stopped_at{};  // the name that could not take its new one; empty: all done
    std::string error{};       // why
    bool ok() const { return stopped_at.empty(); }
};

// Renames the ".png" files of `dir`, in sorted order, to frame_file_name(0), (1), ... A rename
// never replaces a file: when a new name is taken (a stray ".png" or a seven-digit frame number
// breaks the order) or a rename fails, it stops there and every file keeps its content.
ReindexResult reindex_frames(const std::string& dir);

}  // namespace editor
