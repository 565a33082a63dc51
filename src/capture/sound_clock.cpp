#include "capture/sound_clock.h"

#include <algorithm>
#include <cmath>

namespace recorder {

namespace {

// Readings are looked at in bins of this much arrival time: one value each, so a burst of late
// blocks weighs as much as any other moment, whatever their number.
constexpr double kBinSeconds = 0.1;
// A step in the arrivals' level may show a few bins off where the loss began.
constexpr std::size_t kStepSlack = 3;
// A reading takes part in its stretch's line first when its delay lies this close to the
// stretch's usual one...
constexpr double kUsualDelaySeconds = 0.02;
// ...then when its capture time lies no more than this older than the stretch's level there (the
// tail of a passing error stays several milliseconds too old for a while; a block that the
// audio library hands on in two parts tells the second part's time a part too old), or this
// younger.
constexpr double kOlderSeconds = 0.01;
constexpr double kYoungerSeconds = 0.02;
// The server's capture times err far towards the past (too old) while it changes course, for up
// to a few seconds, and only a little towards the future: a stretch's level is where its upper
// readings lie.
constexpr double kUpper = 0.8;

// The `q` quantile of `v` (reordered): always one of its values.
double quantile(std::vector<double>& v, double q) {
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(std::floor(q * (v.size() - 1)));
    std::nth_element(v.begin(), at, v.end());
    return *at;
}
double median_of(std::vector<double>& v) { return quantile(v, 0.5); }

// The `q` quantile of v[from, to), a copy.
double quantile_in(const std::vector<double>& v, std::size_t from, std::size_t to, double q) {
    std::vector<double> w(v.begin() + static_cast<std::ptrdiff_t>(from),
                          v.begin() + static_cast<std::ptrdiff_t>(to));
    return quantile(w, q);
}

// Each value's median over the values up to `half` either side of it within [from, to), the
// window shrunk alike on both sides near the ends: a lasting step stays where it is, sharp, and
// whatever lasts less than `half` values is gone.
std::vector<double> levels(const std::vector<double>& v, std::size_t from, std::size_t to,
                           std::size_t half) {
    std::vector<double> out(to - from);
    for (std::size_t j = from; j < to; ++j) {
        const std::size_t h = std::min({half, j - from, to - 1 - j});
        out[j - from] = quantile_in(v, j - h, j + h + 1, 0.5);
    }
    return out;
}

// Sums of the points of one stretch's line.
struct LineSums {
    double n = 0, t = 0, s = 0, tt = 0, ts = 0;
    double t0 = 0, t1 = 0;  // the first and last point's time
    void add(double time, double frames) {
        if (n == 0) t0 = time;
        const double dt = time - t0;
        n += 1;
        t += dt;
        s += frames;
        tt += dt * dt;
        ts += dt * frames;
        t1 = time;
    }
    double cov() const { return n >= 2 ? ts - t * s / n : 0.0; }
    double var() const { return n >= 2 ? tt - t * t / n : 0.0; }
};

}  // namespace

SoundClock::~SoundClock() { delete spare_.exchange(nullptr); }

void SoundClock::reset(double nominal) {
    first_ = std::make_unique<Chunk>();
    last_ = first_.get();
    keep_room();
    nominal_ = nominal > 0 ? nominal : 44100.0;
    delivered_ = 0;
    fit_.reset();
    stale_ = true;
}

void SoundClock::keep_room() {
    if (spare_.load(std::memory_order_acquire)) return;
    spare_.store(new Chunk, std::memory_order_release);
}

void SoundClock::delivered(double captured, std::size_t frames, bool overflow,
                           double arrival) noexcept {
    const unsigned long long before = delivered_;
    delivered_ += frames;
    if (!first_) return;  // never reset
    stale_.store(true, std::memory_order_relaxed);
    if (std::isnan(arrival)) arrival = captured;
    if (last_->used == kChunk) {
        if (Chunk* room = spare_.exchange(nullptr, std::memory_order_acq_rel)) {
            last_->next.reset(room);  // storage made elsewhere: no allocation here
            last_ = room;
        } else {
            // No room: this block's reading stands for the one before it too.
            Reading& merged = last_->readings[kChunk - 1];
            merged = {captured, arrival, merged.before, delivered_, merged.overflow || overflow};
            return;
        }
    }
    last_->readings[last_->used++] = {captured, arrival, before, delivered_, overflow};
}

const SoundClock::Fit& SoundClock::fit() const {
    const bool stale = stale_.exchange(false);
    if (!fit_ || stale) fit_ = work_out();
    return *fit_;
}

SoundClock::Fit SoundClock::work_out() const {
    Fit fit;
    std::vector<Reading> all;
    for (const Chunk* c = first_.get(); c; c = c->next.get())
        all.insert(all.end(), c->readings, c->readings + c->used);
    if (all.empty()) return fit;
    {
        std::vector<double> delays;
        delays.reserve(all.size());
        for (const Reading& r : all) delays.push_back(r.arrival - r.captured);
        fit.delay = median_of(delays);
    }

    // Where each reading lies against the samples at a rate: its capture time or its arrival,
    // less the time its frames take. Both stay level while nothing is lost.
    const auto on = [](double time, const Reading& r, double rate) {
        return time - static_cast<double>(r.after) / rate;
    };
    const double nominal = nominal_;

    // Bins of arrival time; a block after lost input begins one of its own. Each bin's capture
    // level is its readings' median; its arrival level their floor, since a block never comes
    // before its sound, only after it.
    std::vector<std::size_t> bin_first;
    for (std::size_t k = 0; k < all.size(); ++k)
        if (bin_first.empty() || all[k].overflow ||
            all[k].arrival - all[bin_first.back()].arrival >= kBinSeconds)
            bin_first.push_back(k);
    const std::size_t count = bin_first.size();
    const auto first_of = [&](std::size_t j) { return j < count ? bin_first[j] : all.size(); };
    std::vector<double> captured_bins(count), arrival_bins(count), values;
    for (std::size_t j = 0; j < count; ++j) {
        values.clear();
        arrival_bins[j] = on(all[first_of(j)].arrival, all[first_of(j)], nominal);
        for (std::size_t k = first_of(j); k < first_of(j + 1); ++k) {
            values.push_back(on(all[k].captured, all[k], nominal));
            arrival_bins[j] = std::min(arrival_bins[j], on(all[k].arrival, all[k], nominal));
        }
        captured_bins[j] = median_of(values);
    }
    const auto half = static_cast<std::size_t>(std::lround(kLevelSeconds / kBinSeconds));

    // Stretches of bins. One begins where the audio system says input was lost, and where the
    // stream delivered less sound than its time by more than any delay explains: the arrivals
    // step back for good against the samples, and the capture times, which take the delay out,
    // follow them within a few seconds. A latency that changes moves only the arrivals.
    std::vector<std::size_t> starts;
    for (std::size_t run = 0; run < count;) {
        std::size_t end = run + 1;
        while (end < count && !all[bin_first[end]].overflow) ++end;
        starts.push_back(run);
        const auto arrivals = levels(arrival_bins, run, end, half);
        std::vector<std::size_t> steps;
        for (std::size_t j = 1; j < arrivals.size(); ++j) {
            const std::size_t lo = j - 1 - std::min(j - 1, kStepSlack);
            if (arrivals[j] - arrivals[j - 1] > kGapSeconds / 2 &&
                arrivals[std::min(arrivals.size() - 1, j + kStepSlack)] - arrivals[lo] >
                    kGapSeconds &&
                (steps.empty() || steps.back() + kStepSlack < run + j))
                steps.push_back(run + j);
        }
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::size_t j = steps[i];
            const std::size_t before =
                std::max(i > 0 ? steps[i - 1] : run, j - std::min(j, 2 * half));
            const std::size_t after =
                std::min(i + 1 < steps.size() ? steps[i + 1] : end, j + 2 * half);
            const double lost = quantile_in(captured_bins, j, after, kUpper) -
                                quantile_in(captured_bins, before, j, kUpper);
            if (lost > kGapSeconds) starts.push_back(j);
        }
        run = end;
    }
    std::sort(starts.begin(), starts.end());

    // Each stretch's line through the readings that tell its time. The server's passing errors
    // are capture times far too old, told as a delay far longer than the stretch's usual one:
    // first the readings with about the usual delay (whatever the clock's drift), then, at the
    // rate they gave, which takes the drift out, those on the stretch's upper level, each time
    // more closely.
    const auto fit_lines = [&](std::optional<double> rate) {
        std::vector<LineSums> sums(starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::size_t b0 = starts[i];
            const std::size_t b1 = i + 1 < starts.size() ? starts[i + 1] : count;
            const std::size_t k0 = first_of(b0), k1 = first_of(b1);
            const unsigned long long first = all[k0].before;
            const auto add = [&](const Reading& r) {
                sums[i].add(r.captured, static_cast<double>(r.after - first));
            };
            if (!rate) {
                values.clear();
                for (std::size_t k = k0; k < k1; ++k)
                    values.push_back(all[k].arrival - all[k].captured);
                const double usual = median_of(values);
                for (std::size_t k = k0; k < k1; ++k)
                    if (all[k].arrival - all[k].captured < usual + kUsualDelaySeconds) add(all[k]);
                continue;
            }
            std::vector<double> level(b1 - b0);
            for (std::size_t j = b0; j < b1; ++j) {
                values.clear();
                for (std::size_t k = first_of(j); k < first_of(j + 1); ++k)
                    values.push_back(on(all[k].captured, all[k], *rate));
                level[j - b0] = quantile(values, kUpper);
            }
            // A window of the same width everywhere, moved inwards at the stretch's ends.
            const std::size_t width = std::min(b1 - b0, 2 * half + 1);
            std::vector<double> upper(b1 - b0);
            for (std::size_t j = b0; j < b1; ++j) {
                const std::size_t lo = std::min(j - std::min(j - b0, half), b1 - width);
                upper[j - b0] = quantile_in(level, lo - b0, lo - b0 + width, kUpper);
            }
            for (std::size_t j = b0; j < b1; ++j)
                for (std::size_t k = first_of(j); k < first_of(j + 1); ++k) {
                    const double off = on(all[k].captured, all[k], *rate) - upper[j - b0];
                    if (off > -kOlderSeconds && off < kYoungerSeconds) add(all[k]);
                }
            if (sums[i].n == 0) add(all[first_of(b0 + (b1 - b0) / 2)]);  // a few scattered blocks
        }
        return sums;
    };
    const auto slope_of = [](const std::vector<LineSums>& sums) -> std::optional<double> {
        double cov = 0, var = 0;
        for (const LineSums& s : sums) {
            cov += s.cov();
            var += s.var();
        }
        if (var > 0) return cov / var;
        return std::nullopt;
    };
    auto close = fit_lines(std::nullopt);
    for (int pass = 0; pass < 3; ++pass) {
        const double measured = slope_of(close).value_or(nominal);
        close = fit_lines(measured > 0 ? measured : nominal);
    }
    fit.slope = slope_of(close);
    for (std::size_t i = 0; i < close.size(); ++i) {
        const LineSums& s = close[i];
        Stretch out;
        out.first = all[bin_first[starts[i]]].before;
        out.n = s.n;
        out.t = s.t;
        out.s = s.s;
        out.t0 = s.t0;
        out.t1 = s.t1;
        fit.seconds += s.t1 - s.t0;
        fit.stretches.push_back(out);
    }
    return fit;
}

std::optional<double> SoundClock::rate() const { return fit().slope; }

double SoundClock::seconds() const { return fit().seconds; }

std::vector<SoundClock::Line> SoundClock::lines(double slope) const {
    std::vector<Line> out;
    if (slope <= 0) slope = nominal_;
    for (const Stretch& s : fit().stretches) {
        // The line through the stretch's mean point; its first frame lies where it has captured
        // none of the stretch's frames yet.
        out.push_back({s.first, s.t0 + s.t / s.n - (s.s / s.n) / slope});
    }
    return out;
}

std::size_t SoundClock::gaps() const {
    const std::size_t n = fit().stretches.size();
    return n > 0 ? n - 1 : 0;
}

std::optional<double> SoundClock::delay() const { return fit().delay; }

}  // namespace recorder
