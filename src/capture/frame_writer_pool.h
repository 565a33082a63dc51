#pragma once
// A small bounded pool that encodes and writes the PNG frame files off the video thread. One PNG
// at default settings takes about as long as a frame period at 1080p (several at 4K), so the
// grabbing thread hands frames over and keeps its pace; a full pool makes it wait.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace recorder {

class FrameWriterPool {
  public:
    struct Outcome {
        long long index = 0;
        std::string path;
        std::optional<std::string> error;  // no value: the file was written
    };

    // `max_pending` bounds the frames held in memory (queued or being written).
    FrameWriterPool(int workers, std::size_t max_pending);
    ~FrameWriterPool();  // writes whatever is still queued, then joins the workers
    FrameWriterPool(const FrameWriterPool&) = delete;
    FrameWriterPool& operator=(const FrameWriterPool&) = delete;

    // A frame buffer of that size and type, reused from a written frame when one is free: fresh
    // buffers of a 4K frame cost more in page faults than the conversion that fills them.
    cv::Mat take_buffer(int rows, int cols, int type);

    // Queues one frame; waits while `max_pending` frames are already queued or being written.
    void submit(long long index, std::string path, cv::Mat frame);

    // The outcome of the next index in submission order, once it is known. With `wait` it blocks
    // until that write has finished; without, it returns at once. No value when nothing is due.
    std::optional<Outcome> next_outcome(bool wait);

    // Gives up every frame from `index` on: queued ones are dropped, ones being written are waited
    // for, files already written for them are deleted. The next outcome expected is `index`.
    void discard_from(long long index);

    // The number of workers a machine of this size gets.
    static int default_workers();

  private:
    struct Job {
        long long index = 0;
        std::string path;
        cv::Mat frame;
    };
    void _work();
    void _close();  // writes what is queued, then joins the workers

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::map<long long, Outcome> done_;
    std::vector<cv::Mat> free_buffers_;
    std::size_t pending_ = 0;  // queued or being written
    std::size_t writing_ = 0;
    std::size_t max_pending_;
    long long next_expected_ = 0;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace recorder
