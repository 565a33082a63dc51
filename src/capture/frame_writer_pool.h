#pragma once
// A small bounded pool that encodes and writes the PNG frame files off the video thread. One PNG
// at default settings takes about as long as a frame period at 1080p (several at 4K), so the
// grabbing thread hands frames over and keeps its pace; when the pool holds as many frames as it
// may, the grabbing thread fills its slot from the last frame instead of waiting. Each writer
// keeps its encoder's memory for as long as the pool lives, so a frame costs no fresh pages.
//
// A frame may stand for several slots of the frame cache: its PNG is written under the first name
// and every further name becomes a hard link to that file (a copy where the file system refuses
// links), each whole or not at all.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace recorder {

class FramePngWriter;

// Makes `to` a second name of the whole frame file `from`: a hard link, or (when the file system
// refuses one, or without `try_link`) a copy written under a partial name and renamed into place.
// False when neither worked; nothing is left under `to` then.
bool write_frame_copy(const std::string& from, const std::string& to, bool try_link = true);

class FrameWriterPool {
  public:
    struct Outcome {
        long long index = 0;  // the first slot of the frame
        long long count = 0;  // slots from `index` on that are on disk
        std::string path;     // the first slot's file
        // No value: every slot of the frame was written. Else why slot index + count was not;
        // the slots after it were not tried.
        std::optional<std::string> error;
    };

    // How much nicer than the thread that makes the pool its writers run, unless told otherwise.
    static constexpr int kWriterNice = 3;

    // `max_pending` bounds the frames held in memory (queued or being written). The writers run
    // `nicer_by` nice levels below the thread that makes the pool.
    FrameWriterPool(int workers, std::size_t max_pending, int nicer_by = kWriterNice);
    ~FrameWriterPool();  // writes whatever is still queued, then joins the workers
    FrameWriterPool(const FrameWriterPool&) = delete;
    FrameWriterPool& operator=(const FrameWriterPool&) = delete;

    // A frame buffer of that size and type, reused from a written frame when one is free: fresh
    // buffers of a 4K frame cost more in page faults than the conversion that fills them.
    cv::Mat take_buffer(int rows, int cols, int type);

    // Whether a frame can be queued now without waiting.
    bool has_room();

    // Queues one frame for the slot `index`; waits while `max_pending` frames are already queued
    // or being written.
    void submit(long long index, std::string path, cv::Mat frame);

    // Slot `index` gets the file of slot index - 1, which must be the last slot handed over (and
    // not failed). Never waits and holds no frame. False when there is no such slot.
    bool fill(long long index, std::string path);

    // The outcome of the next frame in submission order, once it is known. With `wait` it blocks
    // until that frame and its fills are written; without, it returns at once. No value when
    // nothing is due.
    std::optional<Outcome> next_outcome(bool wait);

    // Gives up every slot from `index` on: queued frames are dropped, ones being written are
    // waited for, files already written for them are deleted. The next outcome expected is the
    // frame at `index`.
    void discard_from(long long index);

    // The number of workers a machine of this size gets.
    static int default_workers();

  private:
    struct Job {
        long long index = 0;
        std::vector<std::string> paths;  // slot index + i is paths[i]; paths[0] gets the PNG
        cv::Mat frame;                   // empty for a fill whose first slot links to `source`
        std::string source;
        enum class State { queued, writing, done } state = State::queued;
        long long written = 0;  // slots of `paths` on disk
        std::optional<std::string> error;
        long long end() const { return index + static_cast<long long>(paths.size()); }
    };
    void _work(int nicer_by);
    void _write(Job& job, std::unique_lock<std::mutex>& lock, FramePngWriter& png);
    // Marks the job failed with `cause` after _write threw; takes the lock back if needed.
    void _fail_job(Job& job, std::unique_lock<std::mutex>& lock, const char* cause) noexcept;
    void _close();  // writes what is queued, then joins the workers

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Job>> jobs_;  // not yet taken by next_outcome, in slot order
    std::vector<cv::Mat> free_buffers_;
    std::size_t frames_held_ = 0;  // frames queued or being written
    std::size_t queued_ = 0;       // jobs no worker has taken yet
    std::size_t max_pending_;
    // The file and end of the last frame that next_outcome gave out whole: a fill after it links
    // to that file.
    std::string settled_path_;
    long long settled_end_ = -1;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace recorder
