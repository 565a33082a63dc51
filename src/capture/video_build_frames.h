#pragma once
// Reads the frame files of a build in their order while worker threads decode the next ones:
// PNG decoding, not the video writer, is the slow half of writing the intermediate video.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <thread>
#include <vector>

namespace recorder::video_build {

class FrameReader {
  public:
    // `workers` 0 picks a count from the machine. Throws std::runtime_error when a thread cannot
    // start, after ending the ones that did.
    FrameReader(std::filesystem::path dir, std::vector<std::string> names, unsigned workers = 0);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // The next frame in list order as a 3-channel BGR image; an empty image for a file that has
    // gone since it was listed or does not decode. False after the last one.
    bool next(cv::Mat& frame);

  private:
    struct Slot {
        bool ready = false;
        cv::Mat image;
    };
    void work();
    void stop_workers();

    const std::filesystem::path dir_;
    const std::vector<std::string> names_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;  // a ring: frame i waits in slots_[i % size] until it is taken
    size_t claimed_ = 0;       // frames handed to workers
    size_t taken_ = 0;         // frames handed to the caller
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The size the video writers get for frames of `frame`: odd sides grow by one, because the
// writers drop an odd last column or row and H.264 in yuv420p takes only even sizes.
cv::Size even_size(cv::Size frame);

// Writes every frame of `names` from `dir` to `writer` in order, skipping files that have gone
// or do not decode; returns the number written. Frames of an odd size get their last column or
// row repeated up to even_size, so every captured pixel reaches the video. `written`, when
// given, gets the names of the frames written, in order.
size_t copy_frames(const std::filesystem::path& dir, const std::vector<std::string>& names,
                   cv::VideoWriter& writer, std::vector<std::string>* written = nullptr);

// The frames `video` plays as the build reads it back (read_back): all its picture's packets when
// its last second decodes whole. A file given a video's name must hold every frame written into
// it.
size_t playable_frames(const std::filesystem::path& video);

}  // namespace recorder::video_build
