#pragma once
// UTF-8 text of key names: code points, and upper and lower case for the scripts a keyboard
// layout commonly gives (ASCII, Latin-1, Greek, Cyrillic).
#include <cstddef>
#include <string>

namespace platform {

char32_t to_lower_code_point(char32_t c);
char32_t to_upper_code_point(char32_t c);

std::string utf8_encode(char32_t c);
// Code points of UTF-8 text; a malformed byte becomes U+FFFD.
std::u32string utf8_decode(const std::string& text);
std::string utf8_encode(const std::u32string& text);

std::string utf8_lower(const std::string& text);
std::string utf8_upper(const std::string& text);
// Title case: a letter at the start or after a non-letter goes upper, every other letter lower.
std::string utf8_title(const std::string& text);
// The number of code points.
std::size_t utf8_length(const std::string& text);

}  // namespace platform
