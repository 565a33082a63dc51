#pragma once
// What a build reads back of a video it wrote before the video may take a name: its picture's
// packets counted without decoding them, and only its last second decoded. A file cut off by a
// full disk loses its last packets, or their bytes, and its last second does not decode whole.
#include <cstddef>
#include <filesystem>

namespace recorder::video_build {

struct ReadBack {
    // The picture's packets whose bytes are all in the file, counted up to the first that is
    // not; 0 when the file does not open as a video.
    std::size_t packets = 0;
    // Every picture packet of the last second decoded to a frame, and its sound, when the file
    // has sound, decoded without an error.
    bool tail_decodes = false;
    // The frames that play: every packet, or, when the last second does not decode whole, the
    // packets before that second.
    std::size_t plays = 0;
};

// Reads `video` back as above; never throws.
ReadBack read_back(const std::filesystem::path& video);

// The picture's frames that `video` holds according to its container's index, each with all its
// bytes in the file, read without touching the frames themselves; 0 when the file does not open
// or has no index. For a video just written by a writer that reports no failed write.
std::size_t indexed_frames(const std::filesystem::path& video);

}  // namespace recorder::video_build
