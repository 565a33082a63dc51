/*
 * The frame editor's window-free rules, each a plain function over its arguments with no state of
 * its own. A typed time is split at colons, each part is checked by hand and only then read with
 * strtod, and the parts are summed into seconds. Seconds become a frame count, and a trim plan
 * becomes a per-position delete mask. Frame counts and seconds become clock texts, and an image
 * size is fitted into a box. mark_start and mark_end share the caller's interval list and pending
 * start; an END only succeeds after a START has set that start.
 */
#include "editor/edit_rules.h"

#include "settings/config.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace editor {

namespace {

// Above this many frames a count stops being an exact whole number in a double.
constexpr double kMaxFrames = 9007199254740992.0;  // 2^53

// a walks forward and b walks back, each to the first non-blank; an all-blank string leaves a == b
// and gives "". The unsigned char cast keeps isspace defined for bytes above 127.
std::string trim_blanks(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// One part: [+-] (digits [. digits] | . digits) [(e|E) [+-] digits], blanks around it. Checked by
// hand so that the number reader never sees what it would also accept (hex, inf, nan, locale
// marks).
std::optional<double> parse_part(const std::string& raw) {
    std::string s = trim_blanks(raw);
    std::size_t i = 0;
    // Advances the shared index i past a run of digits and returns how many it skipped.
    auto digits = [&] {
        std::size_t n = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++n;
        return n;
    };
    auto sign = [&] {
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    };
    sign();
    std::size_t mantissa_digits = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissa_digits += digits();
    }
    // ".5" counts 0 + 1 digits and "5." counts 1 + 0, so both pass; "." alone or "+" counts 0 and
    // is refused.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        sign();
        // An exponent mark needs a digit after it, so "1e" and "1e+" are refused.
        if (digits() == 0) return std::nullopt;
    }
    // Any leftover character ends the scan early: "0x1" stops at 'x' and "1,5" stops at ','.
    if (i != s.size()) return std::nullopt;
    // The C locale's reader: the point is always ".".
    double v = std::strtod(s.c_str(), nullptr);
    // A part of valid shape can still overflow, e.g. "1e400" reads as infinity and is refused
    // here.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::string two_digits(long long v) {
    char buf[32];
    // The width only pads: 5 gives "05", and 125 stays "125".
    std::snprintf(buf, sizeof buf, "%02lld", v);
    return buf;
}

}  // namespace

std::optional<double> parse_time(const std::string& text) {
    std::string s = trim_blanks(text);
    if (s.empty()) return std::nullopt;
    std::vector<double> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = s.find(':', start);
        // For the last part npos is passed as the length, so substr takes the rest; an empty part,
        // as in "1::2" or a trailing ":", trims to "" and is refused.
        auto v = parse_part(s.substr(start, colon == std::string::npos ? colon : colon - start));
        if (!v) return std::nullopt;
        parts.push_back(*v);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    double total = 0;
    switch (parts.size()) {
        case 1: total = parts[0]; break;
        // "1:30.5" gives 1×60 + 30.5 = 90.5; parts are not range-checked, so "0:90" gives 90.
        case 2: total = parts[0] * 60 + parts[1]; break;
        case 3: total = parts[0] * 3600 + parts[1] * 60 + parts[2]; break;
        default: return std::nullopt;
    }
    // The bound is on frames at config::FPS, so seconds × config::FPS stays below 2^53. Negative
    // totals pass here.
    if (!std::isfinite(total) || std::fabs(total) * config::FPS >= kMaxFrames) return std::nullopt;
    return total;
}

long long target_frames(double seconds, double fps) {
    // nearbyint rounds halves to even in the default rounding mode.
    return static_cast<long long>(std::nearbyint(seconds * fps));
}

TrimPlan plan_trim(std::size_t total, std::size_t target, const std::string& mode) {
    // The subtraction is unsigned and needs target < total. Example: total 10, target 7, excess 3.
    // "start" keeps [3, 10), "end" keeps [0, 7), and otherwise head 1 and tail 2 keep [1, 8).
    std::size_t excess = total - target;
    if (mode == "start") return {excess, total};
    if (mode == "end") return {0, target};
    std::size_t head = excess / 2;
    std::size_t tail = excess - head;
    return {head, total - tail};
}

std::vector<bool> trim_doomed(const TrimPlan& plan, std::size_t total) {
    std::vector<bool> doomed(total, true);
    // The i < total bound keeps a plan wider than total inside the vector.
    for (std::size_t i = plan.keep_from; i < plan.keep_to && i < total; ++i) doomed[i] = false;
    return doomed;
}

std::string format_duration(std::size_t frames, double fps) {
    double s = static_cast<double>(frames) / fps;
    auto whole = static_cast<long long>(std::floor(s));
    // 4500 frames at 30 fps is 150 s, giving "02:30"; 6000 s gives "100:00", because minutes are
    // never carried into hours.
    return two_digits(whole / 60) + ":" + two_digits(whole % 60);
}

std::string format_clock(double seconds) {
    auto whole = static_cast<long long>(std::floor(seconds));
    // 3725.9 s floors to 3725, giving "01:02:05".
    return two_digits(whole / 3600) + ":" + two_digits(whole % 3600 / 60) + ":" +
           two_digits(whole % 60);
}

std::pair<int, int> thumbnail_size(int width, int height, int box_width, int box_height) {
    if (width <= box_width && height <= box_height) return {width, height};
    // The smaller ratio makes both sides fit. 1920×1080 in a 320×240 box takes min(0.1667,
    // 0.2222), giving 320×180.
    double scale = std::min(static_cast<double>(box_width) / width,
                            static_cast<double>(box_height) / height);
    // The clamp keeps a very thin image at least 1 pixel wide and stops rounding from passing the
    // box.
    int w = std::clamp(static_cast<int>(std::lround(width * scale)), 1, box_width);
    int h = std::clamp(static_cast<int>(std::lround(height * scale)), 1, box_height);
    return {w, h};
}

MarkRefusal mark_start(const Intervals& cut_intervals, std::optional<int>& current_start, int p) {
    for (const auto& [a, b] : cut_intervals)
        if (a <= p && p <= b) return MarkRefusal::already_marked;
    current_start = p;
    return MarkRefusal::none;
}

MarkRefusal mark_end(Intervals& cut_intervals, std::optional<int>& current_start, int p) {
    // p must be strictly right of the start, so a range covers at least two frames; with no
    // pending start the END is refused.
    if (!current_start || p <= *current_start) return MarkRefusal::end_not_after_start;
    cut_intervals.emplace_back(*current_start, p);
    current_start.reset();
    return MarkRefusal::none;
}

std::vector<bool> marked_positions(const Intervals& cut_intervals, std::size_t total) {
    std::vector<bool> marked(total, false);
    for (const auto& [a, b] : cut_intervals)
        for (long long i = std::max(a, 0); i <= b && i < static_cast<long long>(total); ++i)
            marked[static_cast<std::size_t>(i)] = true;
    return marked;
}

}  // namespace editor
