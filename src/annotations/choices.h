#pragma once
// The rules behind the panel's colour, width and lifetime controls and the text entry's
// trimming, apart from any window so they can be checked directly.
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace annotator {

// The display cuts the key colour out, so a shape in it would be invisible: it becomes a close
// colour that stays visible. Only the seven-character form is caught, in any letter case.
std::string _safe_color(const std::string& color);

// Seconds of each entry of the lifetime list, in list order; 0 is the manual entry.
inline constexpr std::array<int, 7> LIFETIME_SECONDS = {1, 2, 3, 4, 5, 10, 0};
// The list's texts in the current language: "1 s" ... "10 s", then the manual entry.
std::vector<std::string> lifetime_entries();
// Position of `seconds` in LIFETIME_SECONDS; the manual entry when it is not there.
int lifetime_index_of(int seconds);
// The seconds of the entry `text` among `entries`, or nullopt when it is none of them.
std::optional<int> lifetime_of_entry(const std::vector<std::string>& entries,
                                     const std::string& text);

// The line width a slider value gives: rounded to the nearest integer (halves to the even
// one), never below 1.
int width_from_slider(double value);

// `text` without leading and trailing white space: ASCII spaces, tabs and line breaks and the
// other Unicode white space (no-break space, the typographic spaces, line and paragraph
// separators, ideographic space). Inner white space stays.
std::string _strip_text(const std::string& text);

}  // namespace annotator
