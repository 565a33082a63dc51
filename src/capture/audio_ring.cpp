#include "capture/audio_ring.h"

#include <algorithm>
#include <cstring>

namespace recorder {

void AudioRing::reset(std::size_t frames, int channels) {
    channels_ = channels > 0 ? channels : 0;
    capacity_ = channels_ > 0 ? frames : 0;
    buffer_.assign(capacity_ * static_cast<std::size_t>(channels_), 0.0f);
    written_.store(0, std::memory_order_relaxed);
    read_.store(0, std::memory_order_relaxed);
    lost_.store(0, std::memory_order_relaxed);
    gap_.store(0, std::memory_order_relaxed);
}

std::size_t AudioRing::write(const float* samples, std::size_t frames, int channels) noexcept {
    if (channels != channels_ || capacity_ == 0 || !samples ||
        gap_.load(std::memory_order_acquire) != 0) {
        lose(frames);
        return 0;
    }
    const std::size_t written = written_.load(std::memory_order_relaxed);
    const std::size_t free = capacity_ - (written - read_.load(std::memory_order_acquire));
    const std::size_t n = std::min(frames, free);
    const std::size_t ch = static_cast<std::size_t>(channels_);
    const std::size_t at = written % capacity_;
    const std::size_t head = std::min(n, capacity_ - at);
    std::memcpy(buffer_.data() + at * ch, samples, head * ch * sizeof(float));
    std::memcpy(buffer_.data(), samples + head * ch, (n - head) * ch * sizeof(float));
    written_.store(written + n, std::memory_order_release);
    if (n < frames) lose(frames - n);
    return n;
}

void AudioRing::lose(std::size_t frames) noexcept {
    if (frames == 0) return;
    lost_.fetch_add(frames, std::memory_order_relaxed);
    // Released after the frames written before it, so a reader that sees the gap sees them.
    gap_.fetch_add(frames, std::memory_order_release);
}

AudioRing::Span AudioRing::readable() const noexcept {
    Span span;
    // The gap first: once it is seen, the writer has written nothing since it began, so it
    // follows exactly the frames waiting now.
    span.silence_after = gap_.load(std::memory_order_acquire);
    if (capacity_ == 0) return span;
    const std::size_t read = read_.load(std::memory_order_relaxed);
    const std::size_t waiting = written_.load(std::memory_order_acquire) - read;
    const std::size_t ch = static_cast<std::size_t>(channels_);
    const std::size_t at = read % capacity_;
    span.first = buffer_.data() + at * ch;
    span.first_frames = std::min(waiting, capacity_ - at);
    span.second = buffer_.data();
    span.second_frames = waiting - span.first_frames;
    return span;
}

void AudioRing::consume(std::size_t frames, std::size_t silence) noexcept {
    read_.store(read_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
    // Frames lost meanwhile stay in the gap, still right after the last frame written.
    if (silence != 0) gap_.fetch_sub(silence, std::memory_order_acq_rel);
}

}  // namespace recorder
