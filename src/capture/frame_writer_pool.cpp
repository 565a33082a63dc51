#include "capture/frame_writer_pool.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>

namespace recorder {

namespace {

// How much nicer than the grabbing thread the writers run.
constexpr int kWriterNice = 3;

// The name a frame file has while it is written. It does not end in ".png", so the build, the
// editor and the status line never take a half-written frame for one; the next start's emptying
// of the cache removes what a crash left.
constexpr const char* kPartialSuffix = ".part";

// A failed write must leave no file behind: a half-written PNG would be taken for a frame.
void remove_regular_file(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Encodes the frame as PNG with the default settings, writes it under the partial name and
// renames it into place once it is whole. False on any failure, with nothing left behind.
bool write_png(const std::string& path, const cv::Mat& frame) {
    std::vector<std::uint8_t> png;
    if (!cv::imencode(".png", frame, png)) return false;
    const std::string partial = path + kPartialSuffix;
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, png.data(), png.size());
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(partial.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(partial.c_str());
    return ok;
}

}  // namespace

int FrameWriterPool::default_workers() {
    // The cores this process may run on (a CPU mask or a container limits them), not all of the
    // machine's. One PNG of a 4K frame takes about six frame periods; more than 8 buys nothing.
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    return std::clamp(cores, 2, 8);
}

FrameWriterPool::FrameWriterPool(int workers, std::size_t max_pending)
    : max_pending_(std::max<std::size_t>(1, max_pending)) {
    workers = std::max(1, workers);
    workers_.reserve(static_cast<std::size_t>(workers));
    try {
        for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { _work(); });
    } catch (...) {
        // Threads already running would end the process as joinable members of a half-built
        // object; the caller learns of the failure instead.
        _close();
        throw;
    }
}

FrameWriterPool::~FrameWriterPool() { _close(); }

void FrameWriterPool::_close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
}

cv::Mat FrameWriterPool::take_buffer(int rows, int cols, int type) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!free_buffers_.empty()) {
        cv::Mat m = std::move(free_buffers_.back());
        free_buffers_.pop_back();
        if (m.rows == rows && m.cols == cols && m.type() == type) return m;
    }
    return cv::Mat(rows, cols, type);
}

void FrameWriterPool::submit(long long index, std::string path, cv::Mat frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pending_ < max_pending_; });
    queue_.push_back(Job{index, std::move(path), std::move(frame)});
    ++pending_;
    lock.unlock();
    changed_.notify_all();
}

std::optional<FrameWriterPool::Outcome> FrameWriterPool::next_outcome(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait)
        changed_.wait(lock, [this] { return done_.count(next_expected_) > 0 || pending_ == 0; });
    auto it = done_.find(next_expected_);
    if (it == done_.end()) return std::nullopt;
    Outcome out = std::move(it->second);
    done_.erase(it);
    ++next_expected_;
    return out;
}

void FrameWriterPool::discard_from(long long index) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto dropped = std::remove_if(queue_.begin(), queue_.end(),
                                  [index](const Job& j) { return j.index >= index; });
    pending_ -= static_cast<std::size_t>(std::distance(dropped, queue_.end()));
    queue_.erase(dropped, queue_.end());
    changed_.notify_all();
    changed_.wait(lock, [this] { return writing_ == 0; });
    for (auto it = done_.lower_bound(index); it != done_.end();) {
        if (!it->second.error) remove_regular_file(it->second.path);
        it = done_.erase(it);
    }
    next_expected_ = index;
}

void FrameWriterPool::_work() {
    // Encoding may lag a little behind; the grab may not. A slightly lower priority lets the
    // pacing thread and the X server (which fills the grab) run at once when all cores encode.
    const id_t tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice_now = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0) ::setpriority(PRIO_PROCESS, tid, std::min(nice_now + kWriterNice, 19));

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closing, and everything queued is on disk
        Job job = std::move(queue_.front());
        queue_.pop_front();
        ++writing_;
        lock.unlock();

        Outcome out{job.index, job.path, std::nullopt};
        try {
            if (!write_png(job.path, job.frame))
                out.error = "Не удалось сохранить кадр: " + job.path;
        } catch (const std::exception& e) {
            out.error = e.what();
        }
        if (out.error) remove_regular_file(job.path);

        lock.lock();
        if (free_buffers_.size() < max_pending_) free_buffers_.push_back(std::move(job.frame));
        job.frame.release();
        --writing_;
        --pending_;
        done_[out.index] = std::move(out);
        changed_.notify_all();
    }
}

}  // namespace recorder
