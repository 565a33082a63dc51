#pragma once
// Sound through the sound server's own road: samples played in real time into its default sink
// (pacat), and that sink's monitor heard by a recorder of its own (parec), which times where each
// burst arrived there. What the stimulus's way into the sink takes is then known per burst.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

// Plays `sample(i)` into the default sink, sample i at started_at() + i / 44100 of the steady
// clock; `tick` runs before each write, as PipeMicrophone's does.
class SinkPlayer {
  public:
    using Sample = std::function<float(long long index)>;
    using Tick = std::function<void(double now, const SinkPlayer& player)>;
    static constexpr double kRate = 44100.0;

    // `latency_ms`: how much the player keeps ahead in the server. The feeding thread writes what
    // is due every few milliseconds; should it fall behind by more than that, the server skips
    // what came late, and the samples after it play early.
    SinkPlayer(Sample sample, Tick tick, int latency_ms = 20)
        : sample_(std::move(sample)),
          tick_(std::move(tick)),
          child_(pulse_args("pacat", "--playback", latency_ms), true) {
        // What is written before the player has its stream waits in the pipe and delays all
        // that follows: the sound starts once it is connected.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        started_at_ = recorder::SteadyPaceClock().now();
        feeder_ = std::thread([this] { feed(); });
    }
    ~SinkPlayer() {
        stop_ = true;
        feeder_.join();
    }
    SinkPlayer(const SinkPlayer&) = delete;
    SinkPlayer& operator=(const SinkPlayer&) = delete;

    long long index_at(double moment) const {
        return static_cast<long long>(std::ceil((moment - started_at_) * kRate));
    }
    // The steady-clock moment at which sample 0 is written.
    double started_at() const { return started_at_; }

  private:
    void feed() {
        long long written = 0;
        std::vector<std::int16_t> chunk;
        while (!stop_) {
            const double now = recorder::SteadyPaceClock().now();
            if (tick_) tick_(now, *this);
            const auto due = static_cast<long long>((now - started_at_) * kRate);
            chunk.clear();
            for (; written < due; ++written) {
                const float v = std::clamp(sample_(written), -1.0f, 1.0f);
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
    double started_at_ = 0.0;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

// Records the default source in small fragments and notes the steady-clock moment each burst
// reached it: the moment its first loud sample was read, less the samples read with it after it.
class MonitorListener {
  public:
    static constexpr double kRate = 44100.0;
    static constexpr float kLevel = 0.2f;
    static constexpr double kQuiet = 0.2;  // seconds below kLevel before a burst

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

    std::vector<double> arrivals() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }
    // The first arrival at or after `moment`, within `window` seconds; -1 when none.
    double arrival_after(double moment, double window) const {
        for (double a : arrivals())
            if (a >= moment && a <= moment + window) return a;
        return -1.0;
    }

  private:
    void read() {
        std::vector<std::int16_t> buffer(2048);
        long long quiet = 0;
        while (!stop_) {
            const ssize_t n = ::read(child_.fd(), buffer.data(), buffer.size() * 2);
            if (n <= 0) return;
            const double now = recorder::SteadyPaceClock().now();
            const auto count = static_cast<std::size_t>(n) / 2;
            for (std::size_t k = 0; k < count; ++k) {
                if (std::abs(buffer[k]) < kLevel * 32767) {
                    ++quiet;
                    continue;
                }
                if (quiet >= static_cast<long long>(kQuiet * kRate)) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    arrivals_.push_back(now - static_cast<double>(count - 1 - k) / kRate);
                }
                quiet = 0;
            }
        }
    }

    PipedChild child_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<double> arrivals_;
    std::thread reader_;
};

}  // namespace testsupport
