#include "capture/frame_writer_pool.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "capture/frame_png_writer.h"
#include "platform/thread_priority.h"

namespace recorder {

namespace {

// The name a frame file has while it is written. It does not end in ".png", so the build, the
// editor and the status line never take a half-written frame for one; the next start's emptying
// of the cache removes what a crash left.
constexpr const char* kPartialSuffix = ".part";

// A failed write must leave no file behind: a half-written PNG would be taken for a frame.
void remove_regular_file(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
}

// Encodes the frame as PNG with the default settings, writes it under the partial name and
// renames it into place once it is whole. False on any failure, with nothing left behind.
bool write_png(const std::string& path, const cv::Mat& frame, FramePngWriter& png) {
    const std::string partial = path + kPartialSuffix;
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = false;
    try {
        ok = png.write(frame, fd);
    } catch (...) {
        ::close(fd);
        ::unlink(partial.c_str());
        throw;
    }
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(partial.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(partial.c_str());
    return ok;
}

// From this size on (a little over a 1080p frame) a new frame buffer asks for huge pages.
constexpr std::size_t kHugePageBufferBytes = 4 << 20;

// Each page of a new frame buffer faults at its first touch: about six thousand for a 4K frame,
// which on a virtual machine cost more CPU time than encoding it. In 2 MiB pages, where the
// system grants them on request, a dozen faults do. Advice only: refused, nothing changes.
void advise_huge_pages(const cv::Mat& buffer) {
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.datastart);
    const auto end = reinterpret_cast<std::uintptr_t>(buffer.dataend);
    if (end - begin < kHugePageBufferBytes) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = end / page * page;
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::string write_failure(const std::string& path) { return "Не удалось сохранить кадр: " + path; }

}  // namespace

bool write_frame_copy(const std::string& from, const std::string& to, bool try_link) {
    if (try_link) {
        if (::link(from.c_str(), to.c_str()) == 0) return true;
        // Something left under the name by an earlier attempt: it is not this frame.
        if (errno == EEXIST && ::unlink(to.c_str()) == 0 && ::link(from.c_str(), to.c_str()) == 0)
            return true;
    }
    const std::string partial = to + kPartialSuffix;
    std::error_code ec;
    std::filesystem::copy_file(from, partial, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (!ec && ::rename(partial.c_str(), to.c_str()) == 0) return true;
    ::unlink(partial.c_str());
    return false;
}

int FrameWriterPool::default_workers() {
    // The cores this process may run on (a CPU mask or a container limits them), not all of the
    // machine's. One PNG of a 4K frame takes about six frame periods; more than 8 buys nothing.
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    return std::clamp(cores, 2, 8);
}

FrameWriterPool::FrameWriterPool(int workers, std::size_t max_pending, int nicer_by)
    : max_pending_(std::max<std::size_t>(1, max_pending)) {
    workers = std::max(1, workers);
    workers_.reserve(static_cast<std::size_t>(workers));
    try {
        for (int i = 0; i < workers; ++i)
            workers_.emplace_back([this, nicer_by] { _work(nicer_by); });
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
    cv::Mat fresh(rows, cols, type);
    advise_huge_pages(fresh);
    return fresh;
}

bool FrameWriterPool::has_room() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_held_ < max_pending_;
}

void FrameWriterPool::submit(long long index, std::string path, cv::Mat frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return frames_held_ < max_pending_; });
    auto job = std::make_unique<Job>();
    job->index = index;
    job->paths.push_back(std::move(path));
    job->frame = std::move(frame);
    jobs_.push_back(std::move(job));
    ++frames_held_;
    ++queued_;
    lock.unlock();
    changed_.notify_all();
}

bool FrameWriterPool::fill(long long index, std::string path) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string source;
    if (!jobs_.empty()) {
        Job& last = *jobs_.back();
        if (last.end() != index) return false;
        if (last.state != Job::State::done) {
            // Its worker links every name it finds before it calls the frame done.
            last.paths.push_back(std::move(path));
            return true;
        }
        if (last.error) return false;
        source = last.paths.front();
    } else {
        if (settled_end_ != index) return false;
        source = settled_path_;
    }
    auto job = std::make_unique<Job>();
    job->index = index;
    job->paths.push_back(std::move(path));
    job->source = std::move(source);
    jobs_.push_back(std::move(job));
    ++queued_;
    lock.unlock();
    changed_.notify_all();
    return true;
}

std::optional<FrameWriterPool::Outcome> FrameWriterPool::next_outcome(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto due = [this] { return !jobs_.empty() && jobs_.front()->state == Job::State::done; };
    if (wait) changed_.wait(lock, [&] { return jobs_.empty() || due(); });
    if (!due()) return std::nullopt;
    std::unique_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    if (job->error) {
        settled_end_ = -1;
    } else {
        settled_path_ = job->paths.front();
        settled_end_ = job->end();
    }
    return Outcome{job->index, job->written, job->paths.front(), std::move(job->error)};
}

void FrameWriterPool::discard_from(long long index) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto given_up = [index](const std::unique_ptr<Job>& j) { return j->index >= index; };
    // A frame being written is its worker's until it is done.
    changed_.wait(lock, [&] {
        return std::none_of(jobs_.begin(), jobs_.end(), [&](const std::unique_ptr<Job>& j) {
            return given_up(j) && j->state == Job::State::writing;
        });
    });
    for (const auto& j : jobs_) {
        if (!given_up(j)) continue;
        if (j->state == Job::State::queued) {
            --queued_;
            if (!j->frame.empty()) --frames_held_;
        } else {
            for (long long i = 0; i < j->written; ++i)
                remove_regular_file(j->paths[static_cast<std::size_t>(i)]);
        }
    }
    jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), given_up), jobs_.end());
    if (settled_end_ != index) settled_end_ = -1;
    lock.unlock();
    changed_.notify_all();
}

void FrameWriterPool::_write(Job& job, std::unique_lock<std::mutex>& lock, FramePngWriter& png) {
    const std::string first = job.paths.front();
    lock.unlock();
    bool ok = false;
    std::optional<std::string> error;
    try {
        ok = job.frame.empty() ? write_frame_copy(job.source, first)
                               : write_png(first, job.frame, png);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!ok) {
        remove_regular_file(first);
        if (!error) error = write_failure(first);
    }
    lock.lock();
    if (!ok) {
        job.error = std::move(error);
        return;
    }
    job.written = 1;
    // The video thread may add names while the earlier ones are linked.
    while (job.written < static_cast<long long>(job.paths.size())) {
        const std::string to = job.paths[static_cast<std::size_t>(job.written)];
        lock.unlock();
        ok = write_frame_copy(first, to);
        lock.lock();
        if (!ok) {
            job.error = write_failure(to);
            return;
        }
        ++job.written;
    }
}

void FrameWriterPool::_fail_job(Job& job, std::unique_lock<std::mutex>& lock,
                                const char* cause) noexcept {
    if (!lock.owns_lock()) lock.lock();
    try {
        job.error = std::string(cause);
    } catch (...) {
        job.error.emplace();  // no memory even for the cause: failed all the same
    }
}

void FrameWriterPool::_work(int nicer_by) {
    // Encoding may lag a little behind; the grab may not. A lower priority than the grabbing
    // thread lets it run at once when all cores encode.
    platform::lower_thread_priority(nicer_by);

    // Made once: its memory serves every frame this writer encodes.
    FramePngWriter png;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || queued_ > 0; });
        if (queued_ == 0) return;  // closing, and everything queued is on disk
        auto it = std::find_if(jobs_.begin(), jobs_.end(), [](const std::unique_ptr<Job>& j) {
            return j->state == Job::State::queued;
        });
        Job& job = **it;
        job.state = Job::State::writing;
        --queued_;
        try {
            _write(job, lock, png);
        } catch (const std::exception& e) {
            // Nothing may leave a writer (it would end the program): the slot fails as a
            // failed write does, and the video thread decides.
            _fail_job(job, lock, e.what());
        } catch (...) {
            _fail_job(job, lock, "");
        }
        job.state = Job::State::done;
        if (!job.frame.empty()) {
            --frames_held_;
            try {
                if (free_buffers_.size() < max_pending_)
                    free_buffers_.push_back(std::move(job.frame));
            } catch (...) {
                // The buffer is not kept for reuse; the next grab makes one.
            }
            job.frame.release();
        }
        lock.unlock();
        changed_.notify_all();
        lock.lock();
    }
}

}  // namespace recorder
