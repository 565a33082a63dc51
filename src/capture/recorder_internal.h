#pragma once
// Helpers shared by the engine's source files; not part of its interface.
#include <string>

namespace recorder {

// The wall clock in seconds: the clock of start_time and of every caption and badge deadline.
double wall_seconds();

// Unicode-aware case mapping of UTF-8 text for key names (ASCII, Latin-1, Greek, Cyrillic).
std::string utf8_lower(const std::string& text);
std::string utf8_upper(const std::string& text);
// Title case: a letter at the start or after a non-letter goes upper, every other letter lower.
std::string utf8_title(const std::string& text);
// The number of code points.
std::size_t utf8_length(const std::string& text);

}  // namespace recorder
