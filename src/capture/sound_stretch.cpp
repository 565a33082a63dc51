#include "capture/sound_stretch.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace recorder {

namespace {

// Input frames on each side of an output frame that the kernel reaches: with the Kaiser window
// below, the pass band stays flat to about 19 kHz at 44.1 kHz and what folds back lies 60 dB down.
constexpr int kHalfTaps = 32;
constexpr int kTaps = 2 * kHalfTaps;
// Positions between two input frames that the kernel is tabled at; others are interpolated.
constexpr int kPhases = 256;
// The kernel's cut-off as a fraction of the lower of the two Nyquist frequencies, and the
// window's shape (a Kaiser beta for about 60 dB).
constexpr double kCutoff = 0.92;
constexpr double kKaiserBeta = 5.65;

double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

}  // namespace

// kTaps coefficients per phase: row p weighs the input frames floor(x) - kHalfTaps + 1 ..
// floor(x) + kHalfTaps for an output at x = floor(x) + p / kPhases. Each row sums to 1, so
// silence and steady levels pass unchanged.
SoundStretch::SoundStretch(int channels, double step)
    : channels_(static_cast<std::size_t>(channels > 0 ? channels : 1)),
      step_(step),
      kernel_(static_cast<std::size_t>(kPhases + 1) * kTaps),
      delta_(static_cast<std::size_t>(kPhases) * kTaps) {
    const double fc = kCutoff * (step > 1.0 ? 1.0 / step : 1.0);
    const double norm = bessel_i0(kKaiserBeta);
    for (int p = 0; p <= kPhases; ++p) {
        const double frac = static_cast<double>(p) / kPhases;
        double sum = 0.0;
        std::array<double, kTaps> row{};
        for (int j = 0; j < kTaps; ++j) {
            const double u = (j - kHalfTaps + 1) - frac;  // input frame minus output position
            const double r = u / kHalfTaps;
            const double w =
                std::fabs(r) >= 1.0 ? 0.0 : bessel_i0(kKaiserBeta * std::sqrt(1 - r * r)) / norm;
            const double z = M_PI * fc * u;
            const double sinc = std::fabs(z) < 1e-12 ? 1.0 : std::sin(z) / z;
            row[j] = fc * sinc * w;
            sum += row[j];
        }
        for (int j = 0; j < kTaps; ++j)
            kernel_[static_cast<std::size_t>(p) * kTaps + j] = static_cast<float>(row[j] / sum);
    }
    for (std::size_t i = 0; i < delta_.size(); ++i) delta_[i] = kernel_[i + kTaps] - kernel_[i];
}

std::size_t SoundStretch::output_frames(std::size_t input, double step) {
    return static_cast<std::size_t>(std::llround(static_cast<double>(input) / step));
}

void SoundStretch::push(const float* samples, std::size_t frames, const Sink& out) {
    window_.insert(window_.end(), samples, samples + frames * channels_);
    input_ += frames;
    // An output frame is complete once the last input frame its kernel reaches has come.
    produce(input_, false, out);
}

void SoundStretch::finish(const Sink& out) { produce(input_, true, out); }

namespace {

// One output sample of channel `c` from kTaps input frames at `in` (CH channels each): the row
// `lo` of the kernel plus `a` times the difference to the next row, `d`. Eight partial sums, so
// the compiler keeps them in vector registers.
template <std::size_t CH>
float weigh(const float* in, std::size_t c, const float* lo, const float* d, float a,
            std::size_t ch = CH) {
    constexpr int kLanes = 8;
    std::array<float, kLanes> s0{}, s1{};
    for (int j = 0; j < kTaps; j += kLanes)
        for (int l = 0; l < kLanes; ++l) {
            const float v = in[static_cast<std::size_t>(j + l) * (CH ? CH : ch) + c];
            s0[l] += lo[j + l] * v;
            s1[l] += d[j + l] * v;
        }
    float sum0 = 0.0f, sum1 = 0.0f;
    for (int l = 0; l < kLanes; ++l) {
        sum0 += s0[l];
        sum1 += s1[l];
    }
    return sum0 + a * sum1;
}

}  // namespace

void SoundStretch::produce(std::size_t upto, bool ended, const Sink& out) {
    const std::size_t total = ended ? output_frames(upto, step_) : static_cast<std::size_t>(-1);
    out_.clear();
    std::array<float, kTaps> edge{};
    for (; next_ < total; ++next_) {
        const double x = static_cast<double>(next_) * step_;
        const double whole = std::floor(x);
        const auto at = static_cast<long long>(whole);
        if (!ended && at + kHalfTaps >= static_cast<long long>(upto)) break;
        const double phase = (x - whole) * kPhases;
        const int p = std::min(static_cast<int>(phase), kPhases - 1);
        const float a = static_cast<float>(phase - p);
        const float* lo = kernel_.data() + static_cast<std::size_t>(p) * kTaps;
        const float* d = delta_.data() + static_cast<std::size_t>(p) * kTaps;
        const long long from = at - kHalfTaps + 1;
        const std::size_t first = out_.size();
        out_.resize(first + channels_, 0.0f);
        if (from >= static_cast<long long>(base_) &&
            at + kHalfTaps < static_cast<long long>(upto)) {
            const float* in = window_.data() + (static_cast<std::size_t>(from) - base_) * channels_;
            for (std::size_t c = 0; c < channels_; ++c)
                out_[first + c] = channels_ == 1   ? weigh<1>(in, c, lo, d, a)
                                  : channels_ == 2 ? weigh<2>(in, c, lo, d, a)
                                                   : weigh<0>(in, c, lo, d, a, channels_);
            continue;
        }
        // Near either end of the input: what lies beyond it is silence.
        for (std::size_t c = 0; c < channels_; ++c) {
            for (int j = 0; j < kTaps; ++j) {
                const long long i = from + j;
                const bool there =
                    i >= static_cast<long long>(base_) && i < static_cast<long long>(upto);
                edge[j] =
                    there ? window_[(static_cast<std::size_t>(i) - base_) * channels_ + c] : 0.0f;
            }
            out_[first + c] = weigh<1>(edge.data(), 0, lo, d, a);
        }
    }
    if (!out_.empty()) out(out_.data(), out_.size() / channels_);
    // Input frames no later output reaches go.
    const double x = static_cast<double>(next_) * step_;
    const long long keep_from = static_cast<long long>(std::floor(x)) - kHalfTaps + 1;
    if (keep_from > static_cast<long long>(base_)) {
        const std::size_t drop =
            std::min(static_cast<std::size_t>(keep_from) - base_, window_.size() / channels_);
        window_.erase(window_.begin(),
                      window_.begin() + static_cast<std::ptrdiff_t>(drop * channels_));
        base_ += drop;
    }
}

}  // namespace recorder
