#include "app/app_output_cache.h"

#include <filesystem>

namespace castwick {

std::uint64_t folder_file_bytes(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::uint64_t total = 0;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return 0;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || entry_ec) continue;
        std::uintmax_t size = it->file_size(entry_ec);
        if (!entry_ec) total += size;
    }
    return total;
}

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
        lock.unlock();
        std::uint64_t bytes = folder_file_bytes(dir);
        lock.lock();
        busy_ = false;
        last_ = bytes;
    }
}

}  // namespace castwick
