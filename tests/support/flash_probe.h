#pragma once
// Picture against sound from outside: the screen turns white and a 1 kHz burst starts in the
// same instant, from a pipe microphone or played into the sound server's sink; the built video is
// decoded again, and each flash's first white frame against its burst's onset gives the sound's
// offset (positive: late).
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "capture/frame_pacer.h"
#include "platform/process.h"
#include "settings/config.h"
#include "support/pipe_microphone.h"
#include "support/sound_probe.h"

namespace testsupport {

struct Flash {
    double at = 0;         // steady clock: when to paint
    double deadline = 0;   // the grab it is meant for
    double painted = 0;    // when the server had painted it (0: not yet)
    long long burst = -1;  // the microphone's first sample of its burst
};

// The screen and the microphone's sound, both driven from the microphone's feeding thread: give
// `tick` and `sample` to the PipeMicrophone.
class FlashAndBurst {
  public:
    static constexpr double kFlashLength = 0.5;
    static constexpr double kBurstLength = 0.3;
    static constexpr double kBurstLevel = 0.5;

    FlashAndBurst(Display* display, double mic_rate) : display_(display), rate_(mic_rate) {
        root_ = DefaultRootWindow(display_);
        gc_ = XCreateGC(display_, root_, 0, nullptr);
        width_ = DisplayWidth(display_, DefaultScreen(display_));
        height_ = DisplayHeight(display_, DefaultScreen(display_));
        paint(false);
    }
    ~FlashAndBurst() { XFreeGC(display_, gc_); }
    FlashAndBurst(const FlashAndBurst&) = delete;
    FlashAndBurst& operator=(const FlashAndBurst&) = delete;

    // Flashes come in the order of their times, each before its moment.
    void schedule(const Flash& flash) {
        std::lock_guard<std::mutex> lock(mutex_);
        flashes_.push_back(flash);
    }
    std::vector<Flash> flashes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return flashes_;
    }

    // `mic`: what plays the sound (PipeMicrophone, SinkPlayer): its index_at says which sample
    // belongs to a moment.
    template <typename Source>
    void tick(double t, const Source& mic) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (white_ && t >= flashes_[next_ - 1].painted + kFlashLength) paint(false);
        if (next_ < flashes_.size() && t >= flashes_[next_].at) {
            paint(true);
            Flash& f = flashes_[next_++];
            f.painted = recorder::SteadyPaceClock().now();
            f.burst = mic.index_at(f.painted);
            burst_from_ = f.burst;
        }
    }

    float sample(long long index) const {
        if (burst_from_ < 0 || index < burst_from_ ||
            index >= burst_from_ + static_cast<long long>(kBurstLength * rate_))
            return 0.0f;
        const double t = static_cast<double>(index - burst_from_) / rate_;
        return static_cast<float>(kBurstLevel * std::sin(2 * M_PI * 1000.0 * t));
    }

  private:
    void paint(bool white) {
        XSetForeground(display_, gc_,
                       white ? WhitePixel(display_, DefaultScreen(display_))
                             : BlackPixel(display_, DefaultScreen(display_)));
        XFillRectangle(display_, root_, gc_, 0, 0, static_cast<unsigned>(width_),
                       static_cast<unsigned>(height_));
        XSync(display_, False);
        white_ = white;
    }

    Display* display_;
    const double rate_;
    Window root_;
    GC gc_;
    int width_ = 0, height_ = 0;
    mutable std::mutex mutex_;
    std::vector<Flash> flashes_;
    std::size_t next_ = 0;
    bool white_ = false;
    long long burst_from_ = -1;
};

// Media times of the frames of `video` that turn white after a dark one.
inline std::vector<double> flash_onsets(const std::filesystem::path& video,
                                        const std::filesystem::path& scratch) {
    const auto ffmpeg = platform::find_program("ffmpeg").value_or("ffmpeg").string();
    const std::filesystem::path gray = scratch / "frames.gray";
    constexpr int kW = 16, kH = 9;
    const auto run = platform::run_process(
        {ffmpeg, "-v", "error", "-y", "-i", video.string(), "-map", "0:v:0", "-vf",
         "scale=" + std::to_string(kW) + ":" + std::to_string(kH) + ",format=gray", "-f",
         "rawvideo", gray.string()});
    std::vector<double> onsets;
    if (!run.succeeded()) return onsets;
    const double start = stream_start(video, "v:0", scratch);
    std::ifstream in(gray, std::ios::binary);
    std::vector<unsigned char> frame(kW * kH);
    bool was_white = false;
    for (long i = 0; in.read(reinterpret_cast<char*>(frame.data()), frame.size()); ++i) {
        const double mean = std::accumulate(frame.begin(), frame.end(), 0.0) / frame.size();
        const bool white = mean > 128;
        if (white && !was_white) onsets.push_back(start + static_cast<double>(i) / config::FPS);
        was_white = white;
    }
    return onsets;
}

// One flash seen in the picture and the burst heard nearest to it.
struct FlashOffset {
    double picture = 0;  // media seconds
    double offset = 0;   // the burst's onset less the flash's, seconds
};

// Each flash of `video` with the burst nearest to it, within `window` seconds; flashes with no
// burst that near are left out.
inline std::vector<FlashOffset> flash_offsets(const std::filesystem::path& video,
                                              const std::filesystem::path& scratch, double window) {
    std::vector<FlashOffset> out;
    const auto sound = decode_sound(video, scratch);
    if (!sound) return out;
    const auto bursts = burst_onsets(*sound);
    for (double picture : flash_onsets(video, scratch)) {
        auto best = std::min_element(bursts.begin(), bursts.end(), [&](double a, double b) {
            return std::fabs(a - picture) < std::fabs(b - picture);
        });
        if (best == bursts.end() || std::fabs(*best - picture) > window) continue;
        out.push_back({picture, *best - picture});
    }
    return out;
}

}  // namespace testsupport
