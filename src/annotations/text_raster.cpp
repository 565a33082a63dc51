#include "annotations/text_raster.h"

namespace annotator {

RgbaImage _text_to_image(const std::string& text, const std::string&, int font_size) {
    RgbaImage image;
    image.width = static_cast<int>(text.size()) * font_size * 3 / 5 + 1;
    image.height = font_size + 1;
    image.rgba.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0);
    return image;
}

}  // namespace annotator
