#pragma once
// The microphone's samples on their way from the audio system's real-time thread to memory: a
// ring of interleaved floats allocated before the stream starts. The real-time thread only copies
// into it (no allocation, no lock, no wait); a normal thread empties it into the recording.
#include <atomic>
#include <cstddef>
#include <vector>

namespace recorder {

class AudioRing {
  public:
    // Room for `frames` sample frames of `channels` channels, empty. Allocates: call it only
    // while no writer and no reader runs.
    void reset(std::size_t frames, int channels);

    // The writer (one thread): copies as many of the frames as there is room for; the rest are
    // lost and stand as silence of their length after what is waiting, so that the sound after
    // them keeps its time. Until the reader has taken that silence every later frame joins it.
    // Blocks of another channel count are lost whole. Returns the frames kept.
    std::size_t write(const float* samples, std::size_t frames, int channels) noexcept;

    // The reader (one thread): the frames waiting now, as one or two stretches of the buffer
    // (the second one when they wrap around its end), then the frames of silence that follow
    // them. `consume` frees both for the writer.
    struct Span {
        const float* first = nullptr;
        std::size_t first_frames = 0;
        const float* second = nullptr;
        std::size_t second_frames = 0;
        std::size_t silence_after = 0;
        std::size_t frames() const { return first_frames + second_frames; }
    };
    Span readable() const noexcept;
    void consume(std::size_t frames, std::size_t silence = 0) noexcept;

    int channels() const { return channels_; }
    std::size_t capacity() const { return capacity_; }
    // Frames that found the ring full (or of the wrong width) since the last reset.
    unsigned long long lost_frames() const { return lost_.load(std::memory_order_relaxed); }

  private:
    void lose(std::size_t frames) noexcept;

    std::vector<float> buffer_;
    std::size_t capacity_ = 0;  // in frames
    int channels_ = 0;
    // Frames ever written and ever read; their difference is what waits in the ring.
    std::atomic<std::size_t> written_{0};
    std::atomic<std::size_t> read_{0};
    std::atomic<unsigned long long> lost_{0};
    // Lost frames the reader has not taken yet. While it is not 0 the writer writes nothing, so
    // they always lie right after the last frame written.
    std::atomic<std::size_t> gap_{0};
};

}  // namespace recorder
