/*
 * Implements the panel's choice rules: swapping out the key colour, mapping lifetime seconds to
 * and from translated list texts, rounding slider values to widths, and trimming white space.
 * Trimming decodes UTF-8 by hand with code_point_at and tests each code point with is_space, from
 * both ends.
 */
#include "annotations/choices.h"

#include <cmath>

#include "annotations/shape.h"
#include "settings/lang.h"

namespace annotator {

namespace {

// What _safe_color returns in place of the key colour.
constexpr const char* kNearKeyColor = "#fe00fe";

// Tab to carriage return, the four separators 0x1C to 0x1F and the space, then the Unicode spaces.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the UTF-8 sequence at `i` and its length; a stray byte is itself, length 1.
std::pair<char32_t, size_t> code_point_at(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Sequence length from the lead byte: 0xF0 and above gives 4, 0xE0 gives 3, 0xC0 gives 2, and
    // ASCII or a continuation byte gives 1.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n == 1 || i + n > s.size()) return {c, 1};
    // Keeps the lead byte's payload bits; for n = 2 the mask is 0xFF >> 3 = 0x1F, five bits.
    char32_t cp = c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        // A missing continuation byte makes the lead byte stand alone, so the scan still moves on
        // by one.
        if ((cc & 0xC0) != 0x80) return {c, 1};
        cp = (cp << 6) | (cc & 0x3F);
    }
    return {cp, n};
}

}  // namespace

std::string _safe_color(const std::string& color) {
    // Other lengths, such as "#f0f" or colour names, pass through unchanged.
    if (color.size() != 7) return color;
    std::string lower = color;
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return lower == KEY_COLOR ? kNearKeyColor : color;
}

std::vector<std::string> lifetime_entries() {
    std::vector<std::string> entries;
    for (int seconds : LIFETIME_SECONDS)
        entries.push_back(seconds == 0 ? lang::tr("ann_lt_manual")
                                       : std::to_string(seconds) + " " + lang::tr("ann_sec"));
    return entries;
}

int lifetime_index_of(int seconds) {
    for (size_t i = 0; i < LIFETIME_SECONDS.size(); ++i)
        if (LIFETIME_SECONDS[i] == seconds) return static_cast<int>(i);
    // Unknown seconds fall on the last entry, the manual one.
    return static_cast<int>(LIFETIME_SECONDS.size()) - 1;
}

std::optional<int> lifetime_of_entry(const std::vector<std::string>& entries,
                                     const std::string& text) {
    // Bounded by both sizes, so a longer entry list never reads past LIFETIME_SECONDS.
    for (size_t i = 0; i < entries.size() && i < LIFETIME_SECONDS.size(); ++i)
        if (entries[i] == text) return LIFETIME_SECONDS[i];
    return std::nullopt;
}

int width_from_slider(double value) {
    // nearbyint follows the default rounding mode, which sends halves to the even neighbour.
    double rounded = std::nearbyint(value);
    // Example: 0.4 rounds to 0 and is raised to 1; 2.5 gives 2 and 3.5 gives 4.
    return rounded >= 1 ? static_cast<int>(rounded) : 1;
}

std::string _strip_text(const std::string& text) {
    size_t begin = 0;
    while (begin < text.size()) {
        auto [cp, len] = code_point_at(text, begin);
        if (!is_space(cp)) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto [cp, len] = code_point_at(text, start);
        // A sequence that does not end exactly at end is malformed, so trimming stops there
        // instead of cutting inside it.
        if (start + len != end || !is_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace annotator
