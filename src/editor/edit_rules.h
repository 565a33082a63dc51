#pragma once
// The frame editor's rules that need no window: reading a target time, which frames an
// auto-trim keeps, the marks of ranges to cut, the thumbnail size and the texts of durations.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace editor {

// "S", "M:S" or "H:M:S"; each part a decimal number (optional sign, digits, optional point and
// fraction, optional exponent) with blanks around it allowed. No range limit on a part. None for
// anything else: empty parts, four or more parts, a comma as decimal mark, hexadecimal, "inf",
// "nan", and totals too large to count in frames.
std::optional<double> parse_time(const std::string& text);

// Frames to keep for a target of `seconds`: seconds x fps to the nearest whole number, a half
// going to the even neighbour.
long long target_frames(double seconds, double fps);

// The positions an auto-trim keeps: [keep_from, keep_to) of the sorted list. Mode "start" and
// "end" take the excess from that side; anything else ("both") half from the start and the rest,
// one more for an odd excess, from the end. Needs target < total.
struct TrimPlan {
    std::size_t keep_from = 0, keep_to = 0;
};
TrimPlan plan_trim(std::size_t total, std::size_t target, const std::string& mode);
// True at every position the plan deletes.
std::vector<bool> trim_doomed(const TrimPlan& plan, std::size_t total);

// A frame count as "MM:SS" (whole minutes with at least two digits, never carried into hours).
std::string format_duration(std::size_t frames, double fps);
// Seconds as "HH:MM:SS", fractions dropped.
std::string format_clock(double seconds);

// The largest size with the image's aspect that fits the box; an image that fits keeps its size.
std::pair<int, int> thumbnail_size(int width, int height, int box_width, int box_height);

// Marked ranges (both ends included) and a pending START, as frame indices.
using Intervals = std::vector<std::pair<int, int>>;
enum class MarkRefusal { none, already_marked, end_not_after_start };
// START at `p`: refused inside a marked range, ends included.
MarkRefusal mark_start(const Intervals& cut_intervals, std::optional<int>& current_start, int p);
// END at `p`: refused unless p lies right of the pending START; appends the range.
MarkRefusal mark_end(Intervals& cut_intervals, std::optional<int>& current_start, int p);
// True at every index inside some marked range; ranges may overlap.
std::vector<bool> marked_positions(const Intervals& cut_intervals, std::size_t total);

}  // namespace editor
