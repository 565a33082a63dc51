#pragma once
// An image in straight (not premultiplied) RGBA bytes, rows top-down without padding.
#include <cstdint>
#include <vector>

namespace annotator {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4
};

}  // namespace annotator
