/*
 * Case mapping and UTF-8 conversion for key names: text is decoded to code points, each point is
 * mapped by fixed-offset ranges, and the result is encoded back. Code points outside the mapped
 * ranges pass unchanged, which utf8_title also uses to tell letters from non-letters.
 */
#include "platform/utf8_text.h"

namespace platform {

char32_t to_lower_code_point(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    // 0xD7, the multiplication sign, lies inside this range but has no lowercase form, so it is
    // skipped.
    if (c >= 0xc0 && c <= 0xde && c != 0xd7) return c + 0x20;
    if (c >= 0x391 && c <= 0x3ab && c != 0x3a2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42f) return c + 0x20;
    // These Cyrillic capitals sit 0x50 below their lowercase forms, so 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40f) return c + 0x50;
    return c;
}

char32_t to_upper_code_point(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    if (c >= 0xe0 && c <= 0xfe && c != 0xf7) return c - 0x20;
    if (c >= 0x3b1 && c <= 0x3cb && c != 0x3c2) return c - 0x20;
    if (c >= 0x430 && c <= 0x44f) return c - 0x20;
    if (c >= 0x450 && c <= 0x45f) return c - 0x50;
    return c;
}

// Code points from 0x110000 up give an empty string. For example, U+00E9 gives 0xC3 then 0xA9.
std::string utf8_encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    return out;
}

std::u32string utf8_decode(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A bad lead byte, or a sequence cut off by the end of the string, gives one U+FFFD and
        // moves on by one byte only.
        if (len == 0 || i + len > s.size()) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        // The lead byte's payload mask is 0x1F, 0x0F or 0x07 for lengths 2 to 4. For example, C3
        // A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
        for (int k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += cp;
        i += static_cast<std::size_t>(len);
    }
    return out;
}

std::string utf8_encode(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) out += utf8_encode(c);
    return out;
}

std::string utf8_lower(const std::string& text) {
    std::u32string s = utf8_decode(text);
    for (auto& c : s) c = to_lower_code_point(c);
    return utf8_encode(s);
}

std::string utf8_upper(const std::string& text) {
    std::u32string s = utf8_decode(text);
    for (auto& c : s) c = to_upper_code_point(c);
    return utf8_encode(s);
}

std::string utf8_title(const std::string& text) {
    std::u32string s = utf8_decode(text);
    bool after_letter = false;
    for (auto& c : s) {
        // Digits, punctuation and unmapped scripts count as non-letters, so "hello wORLD" becomes
        // "Hello World".
        const bool letter = to_lower_code_point(c) != c || to_upper_code_point(c) != c;
        if (letter) c = after_letter ? to_lower_code_point(c) : to_upper_code_point(c);
        after_letter = letter;
    }
    return utf8_encode(s);
}

// Each malformed byte counts as one, because it decodes to one U+FFFD.
std::size_t utf8_length(const std::string& text) { return utf8_decode(text).size(); }

}  // namespace platform
