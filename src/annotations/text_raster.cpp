/*
 * Renders annotation text into a hard-edged RGBA image. _text_to_image parses the colour, starts
 * its own FreeType library, opens the first usable font from _font_search (absolute candidate
 * files, then fontconfig's bold sans, then fontconfig's default at DEFAULT_FONT_PX), and lays the
 * glyphs out. It then merges their coverage into one mask cropped to the ink and turns each mask
 * pixel into either the full colour or full transparency. The library and face are made anew on
 * each call and freed by the closers on every return or throw.
 */
#include "annotations/text_raster.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

namespace annotator {

namespace {

// Deleters for std::unique_ptr, so the library, face and pattern are released on every path out of
// a function, exceptions included.
struct LibraryCloser {
    void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FaceCloser {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryCloser>;
using Face = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceCloser>;

struct PatternCloser {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternCloser>;

// fontconfig's best match for a pattern such as "sans:bold"; nullopt when it has none.
std::optional<FontChoice> fontconfig_match(const char* spec, int pixel_size) {
    // FcNameParse gives null for a spec it cannot parse, which ends the match here.
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(spec)));
    if (!pattern) return std::nullopt;
    // The config and default substitutions must run before FcFontMatch, which expects a fully
    // substituted pattern.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match) return std::nullopt;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file)
        return std::nullopt;
    int index = 0;
    // A match without FC_INDEX leaves index at 0, the first face in the file.
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
    return FontChoice{reinterpret_cast<const char*>(file), index, pixel_size};
}

// The first font of the search that FreeType opens and can size; a missing or broken file is
// passed over.
Face open_font(FT_Library lib, const std::vector<FontChoice>& search) {
    for (const FontChoice& choice : search) {
        FT_Face raw = nullptr;
        if (FT_New_Face(lib, choice.file.c_str(), choice.face_index, &raw) != 0) continue;
        // Owned before sizing, so a face that opens but cannot be sized is freed when the loop
        // continues.
        Face face(raw);
        if (FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(choice.pixel_size)) != 0)
            continue;
        return face;
    }
    // Reached with an empty search too, so the caller always gets a working face or an exception.
    throw std::runtime_error(
        "no font for annotation text: neither the listed files nor "
        "fontconfig gave one that opens");
}

// Code points of UTF-8 text; a malformed byte stands for itself so nothing is dropped.
std::vector<char32_t> decode_utf8(const std::string& text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the count of continuation bytes and its payload bits. For example,
        // bytes C3 A9 give extra 1 and cp 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        char32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
        // Needs enough bytes left in the string. A stray continuation byte or a lead byte of 0xF8
        // or above fails at once.
        bool ok = c < 0x80 || (c >= 0xC0 && c < 0xF8 && i + extra < text.size());
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The bad lead byte becomes its own code point and only one byte is consumed, so the bytes
        // after it are decoded afresh.
        if (!ok) {
            out.push_back(c);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// One rendered glyph: its coverage bitmap and where its top-left pixel lies in the layout.
struct PlacedGlyph {
    int left = 0, top = 0, width = 0, rows = 0;
    std::vector<unsigned char> coverage;
};

unsigned char coverage_at(const FT_Bitmap& bm, unsigned row, unsigned col) {
    // The row offset is computed in long with the signed pitch.
    const unsigned char* line = bm.buffer + static_cast<long>(row) * bm.pitch;
    // Monochrome bitmaps hold eight pixels a byte, most significant bit first; a set bit counts as
    // full coverage.
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO) return (line[col / 8] & (0x80 >> (col % 8))) ? 255 : 0;
    return line[col];
}

// Lays the text out once: lines split at "\n", left-aligned at x 0, each baseline one line
// height plus LINE_SPACING below the last.
std::vector<PlacedGlyph> layout(FT_Face face, const std::string& text) {
    std::vector<PlacedGlyph> glyphs;
    // Size metrics are 26.6 fixed point; adding 63 and shifting by 6 rounds up to whole pixels, so
    // 1000 (15.625 px) becomes 16.
    const long line_height = (face->size->metrics.height + 63) >> 6;
    const long ascender = (face->size->metrics.ascender + 63) >> 6;
    // The first baseline sits one ascender down, so the tallest glyphs start near row 0.
    long baseline = ascender;
    FT_Pos pen = 0;  // 26.6
    FT_UInt previous = 0;
    for (char32_t cp : decode_utf8(text)) {
        if (cp == U'\n') {
            baseline += line_height + LINE_SPACING;
            pen = 0;
            // Clearing previous stops kerning from reaching across a line break.
            previous = 0;
            continue;
        }
        FT_UInt index = FT_Get_Char_Index(face, cp);
        // Index 0 is the missing glyph, so kerning applies only between two glyphs the face has.
        if (previous && index && FT_HAS_KERNING(face)) {
            FT_Vector kern{};
            if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &kern) == 0)
                pen += kern.x;
        }
        previous = index;
        // A glyph that fails to load is skipped without moving the pen.
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) continue;
        FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        // Blank glyphs such as a space store nothing, but the pen still advances below.
        if (bm.width > 0 && bm.rows > 0) {
            PlacedGlyph g;
            // The pen rounds to the nearest pixel: 100 (1.5625 px) plus 32, shifted by 6, gives 2.
            g.left = static_cast<int>(((pen + 32) >> 6) + slot->bitmap_left);
            // bitmap_top counts upward from the baseline, so subtracting it gives the top row in
            // layout coordinates.
            g.top = static_cast<int>(baseline - slot->bitmap_top);
            g.width = static_cast<int>(bm.width);
            g.rows = static_cast<int>(bm.rows);
            g.coverage.resize(static_cast<size_t>(g.width) * g.rows);
            for (unsigned r = 0; r < bm.rows; ++r)
                for (unsigned c = 0; c < bm.width; ++c)
                    g.coverage[r * bm.width + c] = coverage_at(bm, r, c);
            glyphs.push_back(std::move(g));
        }
        pen += slot->advance.x;
    }
    return glyphs;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

unsigned char _threshold(unsigned char coverage) { return coverage >= INK_THRESHOLD ? 255 : 0; }

std::array<unsigned char, 3> _parse_color(const std::string& color) {
    // Any run of leading '#' is skipped, and characters after the sixth hex digit are ignored, so
    // "#ff8000" gives 255, 128, 0.
    size_t start = color.find_first_not_of('#');
    std::string hex = start == std::string::npos ? std::string() : color.substr(start);
    if (hex.size() < 6) throw std::invalid_argument("not a #rrggbb colour: \"" + color + "\"");
    std::array<unsigned char, 3> rgb{};
    for (int i = 0; i < 3; ++i) {
        int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            throw std::invalid_argument("not a #rrggbb colour: \"" + color + "\"");
        rgb[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return rgb;
}

std::vector<FontChoice> _font_search(int font_size, const std::vector<std::string>& candidates) {
    std::vector<FontChoice> search;
    for (const std::string& file : candidates)
        if (std::filesystem::path(file).is_absolute()) search.push_back({file, 0, font_size});
    if (auto bold = fontconfig_match("sans:bold", font_size)) search.push_back(*bold);
    if (auto any = fontconfig_match("", DEFAULT_FONT_PX)) search.push_back(*any);
    return search;
}

RgbaImage _text_to_image(const std::string& text, const std::string& color, int font_size) {
    // The colour is read first so a bad one fails before any font work.
    const std::array<unsigned char, 3> rgb = _parse_color(color);

    FT_Library raw_lib = nullptr;
    if (FT_Init_FreeType(&raw_lib) != 0) throw std::runtime_error("FreeType does not start");
    Library lib(raw_lib);
    Face face = open_font(
        lib.get(), _font_search(font_size, {_FONT_CANDIDATES.begin(), _FONT_CANDIDATES.end()}));
    std::vector<PlacedGlyph> glyphs = layout(face.get(), text);

    // The ink's box; a text without ink has an empty box at the origin.
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (const PlacedGlyph& g : glyphs) {
        x0 = std::min(x0, g.left);
        y0 = std::min(y0, g.top);
        x1 = std::max(x1, g.left + g.width);
        y1 = std::max(y1, g.top + g.rows);
    }
    // An empty or inkless text gives a 2 by 2 transparent image.
    if (glyphs.empty()) x0 = y0 = x1 = y1 = 0;

    RgbaImage image;
    // The ink starts at column and row 0, with two transparent columns and rows added at the right
    // and bottom. Ink spanning x 1 to 11 makes the image 12 wide.
    image.width = std::max(1, x1 - x0 + 2);
    image.height = std::max(1, y1 - y0 + 2);
    std::vector<unsigned char> mask(static_cast<size_t>(image.width) * image.height, 0);
    for (const PlacedGlyph& g : glyphs) {
        for (int r = 0; r < g.rows; ++r) {
            for (int c = 0; c < g.width; ++c) {
                unsigned char& m =
                    mask[static_cast<size_t>(g.top - y0 + r) * image.width + (g.left - x0 + c)];
                // Where glyphs overlap, the larger coverage wins rather than the sum.
                m = std::max(m, g.coverage[static_cast<size_t>(r) * g.width + c]);
            }
        }
    }

    image.rgba.assign(mask.size() * 4, 0);
    for (size_t i = 0; i < mask.size(); ++i) {
        // Below INK_THRESHOLD a pixel stays all zero. Every other pixel gets the colour at alpha
        // 255, so no partial alpha is ever written.
        if (_threshold(mask[i]) == 0) continue;
        image.rgba[4 * i] = rgb[0];
        image.rgba[4 * i + 1] = rgb[1];
        image.rgba[4 * i + 2] = rgb[2];
        image.rgba[4 * i + 3] = 255;
    }
    return image;
}

}  // namespace annotator
