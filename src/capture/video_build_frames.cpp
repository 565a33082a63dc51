#include "capture/video_build_frames.h"

#include "capture/video_read_back.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace recorder::video_build {
namespace {

// Enough decoders to keep the writer busy on a 1080p screen; more only cost memory.
constexpr unsigned MAX_WORKERS = 6;
// Frames decoded ahead per worker: absorbs uneven decode times without holding many frames.
constexpr size_t SLOTS_PER_WORKER = 2;

// Never throws: it runs on a worker thread, and an unreadable frame is skipped like a gone one.
cv::Mat read_frame(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    try {
        return cv::imread(path.string(), cv::IMREAD_COLOR);
    } catch (...) {
        return {};
    }
}

}  // namespace

FrameReader::FrameReader(fs::path dir, std::vector<std::string> names, unsigned workers)
    : dir_(std::move(dir)), names_(std::move(names)) {
    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_WORKERS);
    workers = static_cast<unsigned>(std::min<size_t>(workers, std::max<size_t>(names_.size(), 1)));
    slots_.resize(workers * SLOTS_PER_WORKER);
    workers_.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
        // Threads already running would end the process as joinable members of a half-built
        // object; they are ended, and the build fails with the reason.
        stop_workers();
        throw std::runtime_error(std::string("cannot start the frame reader's threads: ") +
                                 e.what());
    }
}

FrameReader::~FrameReader() { stop_workers(); }

void FrameReader::stop_workers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
}

void FrameReader::work() {
    for (;;) {
        size_t index;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A frame may be claimed only when its ring slot has been emptied by the caller.
            changed_.wait(lock, [&] {
                return stopping_ || claimed_ >= names_.size() || claimed_ < taken_ + slots_.size();
            });
            if (stopping_ || claimed_ >= names_.size()) return;
            index = claimed_++;
        }
        cv::Mat image = read_frame(dir_ / names_[index]);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Slot& slot = slots_[index % slots_.size()];
            slot.image = std::move(image);
            slot.ready = true;
        }
        changed_.notify_all();
    }
}

bool FrameReader::next(cv::Mat& frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_ >= names_.size()) return false;
    Slot& slot = slots_[taken_ % slots_.size()];
    changed_.wait(lock, [&] { return slot.ready; });
    frame = std::move(slot.image);
    slot.image = cv::Mat();
    slot.ready = false;
    ++taken_;
    lock.unlock();
    changed_.notify_all();
    return true;
}

cv::Size even_size(cv::Size frame) {
    return {frame.width + frame.width % 2, frame.height + frame.height % 2};
}

size_t copy_frames(const fs::path& dir, const std::vector<std::string>& names,
                   cv::VideoWriter& writer, std::vector<std::string>* written_names) {
    FrameReader reader(dir, names);
    size_t written = 0;
    size_t at = 0;  // the position in `names` of the frame read
    cv::Mat frame, padded;
    if (written_names) written_names->clear();
    for (; reader.next(frame); ++at) {
        if (frame.empty()) continue;
        if (written_names) written_names->push_back(names[at]);
        const cv::Size even = even_size(frame.size());
        if (even != frame.size()) {
            cv::copyMakeBorder(frame, padded, 0, even.height - frame.rows, 0,
                               even.width - frame.cols, cv::BORDER_REPLICATE);
            writer.write(padded);
        } else {
            writer.write(frame);
        }
        ++written;
    }
    return written;
}

size_t playable_frames(const fs::path& video) { return read_back(video).plays; }

}  // namespace recorder::video_build
