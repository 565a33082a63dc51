/*
 * Sums the frame cache's size on one worker thread, so `request` never waits on the disk.
 * `request` hands a directory over only when no sum is pending or running, and returns the last
 * finished total. `run` sleeps on `wake_`, sums with the mutex released, then stores `last_`. The
 * destructor sets `stop_` and joins.
 */
#include "app/app_output_cache.h"

#include "capture/frame_cache.h"

namespace castwick {

CacheSizeCounter::CacheSizeCounter() : worker_([this] { run(); }) {}

CacheSizeCounter::~CacheSizeCounter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

std::optional<std::uint64_t> CacheSizeCounter::request(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!busy_ && !pending_) {
        pending_ = dir;
        wake_.notify_all();
    }
    return last_;
}

void CacheSizeCounter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || pending_; });
        if (stop_) return;
        std::string dir = std::move(*pending_);
        pending_.reset();
        busy_ = true;
        // Unlocked for the slow sum: `request` can take the mutex meanwhile, sees `busy_` and
        // keeps returning the old total.
        lock.unlock();
        std::uint64_t bytes = FrameCache::at(dir).size_bytes();
        lock.lock();
        busy_ = false;
        last_ = bytes;
    }
}

}  // namespace castwick
