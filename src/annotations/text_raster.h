#pragma once
// Annotation text as a hard-edged RGBA image: every pixel is either fully opaque in the
// annotation colour or fully transparent. The display's colour key would leave pink fringes
// around smoothed letters, and the capture films those fringes.
#include <array>
#include <string>
#include <vector>

#include "annotations/rgba_image.h"

namespace annotator {

// Font files tried first, in this order. On this platform they are not absolute paths, so the
// search passes over them (a folder named "C:" in the working directory must not feed FreeType)
// and fontconfig's bold sans is used.
inline constexpr std::array<const char*, 3> _FONT_CANDIDATES = {
    "C:/Windows/Fonts/seguib.ttf",
    "C:/Windows/Fonts/arialbd.ttf",
    "C:/Windows/Fonts/calibrib.ttf",
};

// Coverage at or above this value is ink; below it, nothing.
inline constexpr int INK_THRESHOLD = 110;
// Extra pixels between the lines of a multi-line text.
inline constexpr int LINE_SPACING = 4;
// Pixel size of the last-resort font, used when no bold sans can be found.
inline constexpr int DEFAULT_FONT_PX = 11;

// 255 for coverage >= INK_THRESHOLD, else 0.
unsigned char _threshold(unsigned char coverage);

// (r, g, b) of "#rrggbb" (any letter case; leading '#'s are skipped). Throws
// std::invalid_argument for anything else, e.g. a colour name or the three-digit form.
std::array<unsigned char, 3> _parse_color(const std::string& color);

// Renders `text` (UTF-8, lines split at "\n", left-aligned) with an em size of `font_size`
// pixels. The image is the ink's box plus two columns at the right and two rows at the bottom,
// never smaller than 1 x 1. Opens the font anew on every call; keeps no state.
// Throws std::invalid_argument for a bad colour, std::runtime_error when no font at all loads.
RgbaImage _text_to_image(const std::string& text, const std::string& color, int font_size);

// A font file, the face inside it and the pixel size to open it at.
struct FontChoice {
    std::string file{};
    int face_index = 0;
    int pixel_size = 0;
};
// The fonts _text_to_image tries, in order, until one opens: each of `candidates` that is an
// absolute path here (a relative one would be read from the working directory), then
// fontconfig's bold sans, both at `font_size`; last fontconfig's default font at
// DEFAULT_FONT_PX, whatever `font_size` is.
std::vector<FontChoice> _font_search(int font_size, const std::vector<std::string>& candidates);

}  // namespace annotator
