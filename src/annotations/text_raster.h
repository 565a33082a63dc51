#pragma once
// Annotation text as an image whose pixels are either fully coloured or fully transparent, so
// it never shows a smoothed edge on the screen.
#include <string>

#include "annotations/rgba_image.h"

namespace annotator {

// text may hold line breaks; color is "#rrggbb"; font_size in pixels.
RgbaImage _text_to_image(const std::string& text, const std::string& color, int font_size);

}  // namespace annotator
