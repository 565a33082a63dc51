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
      kernel_(static_cast<std::size_t>(kPhases + 1) * kTaps) {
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

void SoundStretch::produce(std::size_t upto, bool ended, const Sink& out) {
    const std::size_t total = ended ? output_frames(upto, step_) : static_cast<std::size_t>(-1);
    out_.clear();
    std::array<float, kTaps> coef{};
    for (; next_ < total; ++next_) {
        const double x = static_cast<double>(next_) * step_;
        const double whole = std::floor(x);
        const auto at = static_cast<long long>(whole);
        if (!ended && at + kHalfTaps >= static_cast<long long>(upto)) break;
        const double phase = (x - whole) * kPhases;
        const int p = static_cast<int>(phase);
        const float a = static_cast<float>(phase - p);
        const float* lo = kernel_.data() + static_cast<std::size_t>(p) * kTaps;
        const float* hi = lo + kTaps;
        for (int j = 0; j < kTaps; ++j) coef[j] = lo[j] + a * (hi[j] - lo[j]);
        const std::size_t first = out_.size();
        out_.resize(first + channels_, 0.0f);
        for (int j = 0; j < kTaps; ++j) {
            const long long i = at - kHalfTaps + 1 + j;
            if (i < static_cast<long long>(base_) || i >= static_cast<long long>(upto)) continue;
            const float* in = window_.data() + (static_cast<std::size_t>(i) - base_) * channels_;
            for (std::size_t c = 0; c < channels_; ++c) out_[first + c] += coef[j] * in[c];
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
