#pragma once
// Plays sound recorded by a clock that ran fast or slow at the true speed: a stream of sample
// frames is resampled by a constant factor with a windowed-sinc kernel, so the output has exactly
// the length the true clock gives it and every moment of it lands where it happened. The pitch
// changes by the clock's own error, a few hundred ppm at most: far below what an ear hears.
#include <cstddef>
#include <functional>
#include <vector>

namespace recorder {

class SoundStretch {
  public:
    // Receives output frames: `frames` x channels interleaved floats, valid during the call.
    using Sink = std::function<void(const float* samples, std::size_t frames)>;

    // `step`: input frames per output frame, the source's real rate over the rate it is played
    // at (above 1 for a clock that ran fast). Needs channels >= 1 and step > 0.
    SoundStretch(int channels, double step);

    // Takes the next input frames; hands on every output frame they complete.
    void push(const float* samples, std::size_t frames, const Sink& out);
    // The input has ended: hands on the output frames still due, reading silence past the end.
    void finish(const Sink& out);

    // The output length for `input` frames: input / step, rounded to a whole frame.
    static std::size_t output_frames(std::size_t input, double step);

  private:
    void produce(std::size_t upto, bool ended, const Sink& out);

    const std::size_t channels_;
    const double step_;
    std::vector<float> kernel_;  // the interpolation kernel's table, by phase (see the source)
    std::vector<float> delta_;   // each row's difference to the next one
    std::vector<float> window_;  // input frames from base_ on, interleaved
    std::size_t base_ = 0;       // the input index of window_'s first frame
    std::size_t input_ = 0;      // input frames taken so far
    std::size_t next_ = 0;       // the next output frame
    std::vector<float> out_;     // the output frames of one call
};

}  // namespace recorder
