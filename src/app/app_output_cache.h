#pragma once
// The frame cache's size for the status line, summed away from the UI thread: an hour of
// recording is 72,000 frame files, and a stat of each every second would freeze the window.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace castwick {

class CacheSizeCounter {
  public:
    CacheSizeCounter();
    ~CacheSizeCounter();  // waits for a sum in flight
    CacheSizeCounter(const CacheSizeCounter&) = delete;
    CacheSizeCounter& operator=(const CacheSizeCounter&) = delete;

    // Asks for a new sum of the frame cache at `dir` (FrameCache::size_bytes) unless one is in
    // flight, and returns the last finished one (none before the first has finished).
    std::optional<std::uint64_t> request(const std::string& dir);

  private:
    void run();

    // Shared with the worker: the UI thread sets `pending_`; the worker clears it and writes
    // `last_` when a sum is done.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::string> pending_;
    bool busy_ = false;
    bool stop_ = false;
    std::optional<std::uint64_t> last_;
    std::thread worker_;
};

}  // namespace castwick
