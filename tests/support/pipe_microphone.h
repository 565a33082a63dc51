#pragma once
// A microphone with a clock of its own: a pipe source in the PulseAudio server that $PULSE_SERVER
// names, which says 44100 Hz but gets `rate` samples per second of the system's steady clock from
// a thread of this object, as a microphone whose crystal runs fast or slow delivers them. The
// process's streams record from it (PULSE_SOURCE) for as long as the object lives.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/frame_pacer.h"
#include "platform/process.h"

namespace testsupport {

class PipeMicrophone {
  public:
    // The value (-1 to 1) of sample `index`, asked in order on the feeding thread.
    using Sample = std::function<float(long long index)>;
    // Runs on the feeding thread before each write, with the steady clock's reading: what the
    // source hears from that moment on may depend on what it does.
    using Tick = std::function<void(double now, const PipeMicrophone& mic)>;

    PipeMicrophone(double rate, Sample sample, Tick tick = nullptr)
        : rate_(rate), sample_(std::move(sample)), tick_(std::move(tick)) {
        char pattern[] = "/tmp/castwick-mic.XXXXXX";
        if (!mkdtemp(pattern)) {
            fail("mkdtemp");
            return;
        }
        dir_ = pattern;
        const std::string fifo = (dir_ / "feed").string();
        pactl_ = platform::find_program("pactl").value_or("pactl").string();
        const auto loaded = platform::run_process(
            {pactl_, "load-module", "module-pipe-source", "source_name=" + kSourceName,
             "file=" + fifo, "format=s16le", "rate=44100", "channels=1"},
            std::chrono::seconds(10));
        if (!loaded.succeeded()) {
            fail("pactl load-module module-pipe-source");
            return;
        }
        loaded_ = true;
        // An idle pipe source reads nothing, so the pipe would hold stale sound for the first
        // stream that opens; a listener of its own keeps it running, as a sound card runs.
        try {
            listener_ = std::make_unique<platform::ChildProcess>(
                std::vector<std::string>{platform::find_program("parec").value_or("parec").string(),
                                         "--device=" + kSourceName, "--raw"});
        } catch (const std::exception&) {
            fail("parec");
            return;
        }
        // The server makes the pipe and holds it open for reading and writing, so this does not
        // wait for it. Never blocking: what the pipe cannot take is lost, as a real source's is.
        fd_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            fail("open " + fifo);
            return;
        }
        // Until the listener runs, the pipe fills and would hand its stale sound to the first
        // stream: wait until the server takes more than the pipe holds.
        if (!drained()) {
            fail("the pipe source reads nothing");
            return;
        }
        const char* before = std::getenv("PULSE_SOURCE");
        if (before) source_before_ = before;
        had_source_ = before != nullptr;
        ::setenv("PULSE_SOURCE", kSourceName.c_str(), 1);
        started_at_ = recorder::SteadyPaceClock().now();
        feeder_ = std::thread([this] { feed(); });
    }

    ~PipeMicrophone() {
        stop_ = true;
        if (feeder_.joinable()) feeder_.join();
        if (fd_ >= 0) ::close(fd_);
        listener_.reset();
        if (loaded_)
            platform::run_process({pactl_, "unload-module", "module-pipe-source"},
                                  std::chrono::seconds(10));
        if (had_source_)
            ::setenv("PULSE_SOURCE", source_before_.c_str(), 1);
        else
            ::unsetenv("PULSE_SOURCE");
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    PipeMicrophone(const PipeMicrophone&) = delete;
    PipeMicrophone& operator=(const PipeMicrophone&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The steady-clock moment of sample 0; sample i belongs at started_at() + i / rate.
    double started_at() const { return started_at_; }
    double rate() const { return rate_; }
    // The first sample that belongs at `moment` or after it.
    long long index_at(double moment) const {
        return static_cast<long long>(std::ceil((moment - started_at_) * rate_));
    }
    // From steady time `from` to `to` the source delivers nothing, as a device that stalls. With
    // `lost`, the sound of that time is never delivered; else it comes at `to`, all at once. Set
    // before `from`.
    void stall(double from, double to, bool lost) {
        stall_lost_ = lost;
        stall_to_ = to;
        stall_from_ = from;
    }

  private:
    inline static const std::string kSourceName = "castwick_clock_test";
    // How often the thread writes what is due: a few milliseconds, like a sound card's period.
    static constexpr auto kWriteEvery = std::chrono::milliseconds(2);

    void fail(const std::string& what) { error_ = what + ": " + std::strerror(errno); }

    // Writes silence until the server has read twice what the pipe holds; false after 20 s.
    bool drained() {
        const std::vector<char> silence(4096, 0);
        const long long want = 2LL * ::fcntl(fd_, F_GETPIPE_SZ);
        long long taken = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (taken < want && std::chrono::steady_clock::now() < until) {
            const ssize_t n = ::write(fd_, silence.data(), silence.size());
            if (n > 0)
                taken += n;
            else
                std::this_thread::sleep_for(kWriteEvery);
        }
        return taken >= want;
    }

    void feed() {
        long long written = 0;
        std::vector<std::int16_t> chunk;
        while (!stop_) {
            const double now = recorder::SteadyPaceClock().now();
            if (now >= stall_from_ && now < stall_to_) {
                std::this_thread::sleep_for(kWriteEvery);
                continue;
            }
            if (stall_lost_ && now >= stall_to_ && stall_to_ > 0.0) {
                written = std::max(written, index_at(stall_to_));
                stall_lost_ = false;
            }
            if (tick_) tick_(now, *this);
            const long long due = static_cast<long long>((now - started_at_) * rate_);
            chunk.clear();
            for (; written < due; ++written) {
                const float v = std::clamp(sample_(written), -1.0f, 1.0f);
                chunk.push_back(static_cast<std::int16_t>(std::lround(v * 32767.0f)));
            }
            const char* data = reinterpret_cast<const char*>(chunk.data());
            std::size_t left = chunk.size() * sizeof(std::int16_t);
            while (left > 0) {
                const ssize_t n = ::write(fd_, data, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                data += n;
                left -= static_cast<std::size_t>(n);
            }
            std::this_thread::sleep_for(kWriteEvery);
        }
    }

    const double rate_;
    Sample sample_;
    Tick tick_;
    std::filesystem::path dir_;
    std::string pactl_;
    std::string error_;
    bool loaded_ = false;
    std::unique_ptr<platform::ChildProcess> listener_;
    int fd_ = -1;
    bool had_source_ = false;
    std::string source_before_;
    double started_at_ = 0.0;
    std::atomic<bool> stop_{false};
    std::atomic<double> stall_from_{0.0};
    std::atomic<double> stall_to_{0.0};
    std::atomic<bool> stall_lost_{false};
    std::thread feeder_;
};

}  // namespace testsupport
