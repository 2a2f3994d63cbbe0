#pragma once

#include <vdr/util/premultiplied_image.hpp>

#include <array>
#include <cstdint>

namespace vdr::test {

// An opaque image whose pixel (x, y) is (x + 1, y + 1, tag, 255), so that a
// copied pixel tells where it came from (and from which image).
inline PremultipliedRgbaImage patternedImage(std::uint32_t width, std::uint32_t height, int tag) {
    PremultipliedRgbaImage image(Size{width, height});
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.data.get() + (std::size_t(y) * width + x) * 4;
            p[0] = std::uint8_t(x + 1);
            p[1] = std::uint8_t(y + 1);
            p[2] = std::uint8_t(tag);
            p[3] = 255;
        }
    }
    return image;
}

// The pixel patternedImage puts at (x, y).
inline std::array<int, 4> patternedPixel(std::uint32_t x, std::uint32_t y, int tag) {
    return {int(x + 1), int(y + 1), tag, 255};
}

}  // namespace vdr::test
