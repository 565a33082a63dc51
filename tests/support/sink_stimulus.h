#pragma once
// Sound through the sound server's own road: samples played in real time into its default sink
// (pacat), and that sink's monitor heard by a recorder of its own (parec), which times where each
// burst arrived there by the monitor's sample count. What the stimulus's way into the sink takes
// is then known per burst.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/frame_pacer.h"
#include "platform/process.h"

extern char** environ;

namespace testsupport {

// A child whose standard input (`feed`) or output is a pipe to this process; ended with it.
class PipedChild {
  public:
    PipedChild(const std::vector<std::string>& argv, bool feed) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const int child_end = feed ? fds[0] : fds[1];
        fd_ = feed ? fds[1] : fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, child_end, feed ? 0 : 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(child_end);
        if (error != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ~PipedChild() {
        end();
        ::close(fd_);
    }
    // Ends the child; a read of its output then sees the end.
    void end() {
        if (pid_ < 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;
    int fd() const { return fd_; }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

inline std::vector<std::string> pulse_args(const char* program, const char* direction,
                                           int latency_ms) {
    return {platform::find_program(program).value_or(program).string(),
            direction,
            "--raw",
            "--format=s16le",
            "--rate=44100",
            "--channels=1",
            "--latency-msec=" + std::to_string(latency_ms)};
}

// Plays `sample(i)` into the default sink; `tick` runs before each write, as PipeMicrophone's
// does. The pipe to the player is kept all but empty and topped up as the player takes from it:
// what is written sounds in order, as soon as the sink takes it, so the sample that belongs to
// a moment is the next one written. A feed paced by the clock instead piles up in the pipe (a
// second before the player's stream first takes sound, more at every underrun under load) and
// stalls the tick while the pipe is full; here a player that falls behind loses silence.
class SinkPlayer {
  public:
    using Sample = std::function<float(long long index)>;
    using Tick = std::function<void(double now, const SinkPlayer& player)>;
    static constexpr double kRate = 44100.0;

    SinkPlayer(Sample sample, Tick tick)
        : sample_(std::move(sample)),
          tick_(std::move(tick)),
          child_(pulse_args("pacat", "--playback", 20), true) {
        feeder_ = std::thread([this] { feed(); });
        // The player's stream takes its first sound a second or more after it starts: until
        // then a burst would wait for it.
        const double until = recorder::SteadyPaceClock().now() + 10.0;
        while (taken_ < static_cast<long long>(0.1 * kRate))
            if (recorder::SteadyPaceClock().now() > until) {
                stop_ = true;
                feeder_.join();
                throw std::runtime_error("pacat takes no sound");
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
    }
    ~SinkPlayer() {
        stop_ = true;
        feeder_.join();
    }
    SinkPlayer(const SinkPlayer&) = delete;
    SinkPlayer& operator=(const SinkPlayer&) = delete;

    // On the feeding thread (in `tick`): the first sample that can sound from now on.
    long long index_at(double /*moment*/) const { return written_; }

  private:
    // Samples the pipe holds at most: the player reads it in blocks of a few milliseconds.
    static constexpr long long kQueued = 441;

    void feed() {
        std::vector<std::int16_t> chunk;
        while (!stop_) {
            if (tick_) tick_(recorder::SteadyPaceClock().now(), *this);
            int queued = 0;  // bytes
            if (::ioctl(child_.fd(), FIONREAD, &queued) != 0) return;
            const long long in_pipe = queued / static_cast<int>(sizeof(std::int16_t));
            taken_ = written_ - in_pipe;
            chunk.clear();
            for (long long k = in_pipe; k < kQueued; ++k) {
                const float v = std::clamp(sample_(written_++), -1.0f, 1.0f);
                chunk.push_back(static_cast<std::int16_t>(std::lround(v * 32767.0f)));
            }
            const char* data = reinterpret_cast<const char*>(chunk.data());
            std::size_t left = chunk.size() * sizeof(std::int16_t);
            while (left > 0) {
                const ssize_t n = ::write(child_.fd(), data, left);
                if (n <= 0) break;
                data += n;
                left -= static_cast<std::size_t>(n);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    Sample sample_;
    Tick tick_;
    PipedChild child_;
    long long written_ = 0;
    std::atomic<long long> taken_{0};
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

// Records the default source and times where each burst reached it by the stream's own sample
// count: sample i was captured at anchor + i / rate of the steady clock. No sample is read before
// it was captured, so every read bounds that line from above, and the earliest read of each
// second of sound lies on it but for a wakeup's delay; the line is fitted through those. When a
// read returns says little by itself: under load parec and this reader wake late and read what
// waited meanwhile. The rate is fitted too, and near each burst: a null sink's monitor runs a
// few hundred ppm fast of the steady clock, and wanders by tens of ppm over minutes with how the
// sound written into the sink falls into its blocks, some 3 ms off any one line over 10 minutes.
class MonitorListener {
  public:
    static constexpr double kRate = 44100.0;  // as the stream says
    static constexpr float kLevel = 0.2f;
    static constexpr double kQuiet = 0.2;  // seconds below kLevel before a burst
    // A burst is timed by the seconds of sound this far before and after it.
    static constexpr long long kNear = 10;

    // Where sample i of the stream was captured: anchor + i / rate. `spread`: how far the
    // earliest read of any second it was fitted to lies from it; samples lost, or a monitor
    // that began to deliver earlier or later, move it off by as much.
    struct Clock {
        double anchor = 0;
        double rate = kRate;
        double spread = 0;
        double at(long long sample) const { return anchor + static_cast<double>(sample) / rate; }
    };
    struct Arrival {
        double at = 0;  // steady clock
        Clock clock;    // that timed it
    };

    MonitorListener() : child_(pulse_args("parec", "--record", 5), false) {
        reader_ = std::thread([this] { read(); });
    }
    ~MonitorListener() {
        stop_ = true;
        child_.end();  // its end unblocks the read
        reader_.join();
    }
    MonitorListener(const MonitorListener&) = delete;
    MonitorListener& operator=(const MonitorListener&) = delete;

    // The line through the earliest reads of the stream's seconds `first` to `last`, or all.
    Clock clock(long long first = 0, long long last = -1) const {
        std::vector<Earliest> points;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto size = static_cast<long long>(earliest_.size());
            const long long to = last < 0 ? size - 1 : std::min(last, size - 1);
            for (long long i = std::max(first, 0LL); i <= to; ++i)
                points.push_back(earliest_[static_cast<std::size_t>(i)]);
        }
        return fit(points);
    }

    // Each burst, in order, by the clock of the seconds about it.
    std::vector<Arrival> arrivals() const {
        std::vector<long long> onsets;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            onsets = onsets_;
        }
        std::vector<Arrival> out;
        for (const long long i : onsets) {
            const long long second = i / static_cast<long long>(kRate);
            const Clock c = clock(second - kNear, second + kNear);
            out.push_back({c.at(i + 1), c});
        }
        return out;
    }
    // The first arrival at or after `moment`, within `window` seconds; -1 when none.
    double arrival_after(double moment, double window) const {
        for (const auto& a : arrivals())
            if (a.at >= moment && a.at <= moment + window) return a.at;
        return -1.0;
    }

  private:
    // A second of the stream's sound: its read that returned soonest after its samples could
    // be there, as the return time less the samples read by then at the stream's stated rate.
    struct Earliest {
        long long samples = 0;
        double lag = 0;
    };

    // Its slope is the median of the slopes between any two points, its offset the median of
    // theirs, so that a second whose reads all came late moves neither.
    static Clock fit(const std::vector<Earliest>& points) {
        Clock c;
        if (points.empty()) return c;
        std::vector<double> slopes;
        for (std::size_t i = 0; i < points.size(); ++i)
            for (std::size_t j = i + 1; j < points.size(); ++j)
                slopes.push_back((points[j].lag - points[i].lag) /
                                 static_cast<double>(points[j].samples - points[i].samples));
        const double slope = median(slopes);
        std::vector<double> offsets;
        for (const auto& p : points) offsets.push_back(p.lag - slope * p.samples);
        c.anchor = median(offsets);
        c.rate = 1.0 / (1.0 / kRate + slope);
        for (const double o : offsets) c.spread = std::max(c.spread, std::fabs(o - c.anchor));
        return c;
    }

    static double median(std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    }

    void read() {
        std::vector<std::int16_t> buffer(2048);
        long long quiet = 0;
        long long samples = 0;  // read so far
        while (!stop_) {
            const ssize_t n = ::read(child_.fd(), buffer.data(), buffer.size() * 2);
            if (n <= 0) return;
            const double now = recorder::SteadyPaceClock().now();
            const auto count = static_cast<std::size_t>(n) / 2;
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t k = 0; k < count; ++k) {
                if (std::abs(buffer[k]) < kLevel * 32767) {
                    ++quiet;
                    continue;
                }
                if (quiet >= static_cast<long long>(kQuiet * kRate))
                    onsets_.push_back(samples + static_cast<long long>(k));
                quiet = 0;
            }
            samples += static_cast<long long>(count);
            const Earliest e{samples, now - static_cast<double>(samples) / kRate};
            const auto second =
                static_cast<std::size_t>((samples - 1) / static_cast<long long>(kRate));
            if (second >= earliest_.size())
                earliest_.push_back(e);
            else if (e.lag < earliest_.back().lag)
                earliest_.back() = e;
        }
    }

    PipedChild child_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<long long> onsets_;   // the first loud sample of each burst
    std::vector<Earliest> earliest_;  // one a second of sound
    std::thread reader_;
};

}  // namespace testsupport
