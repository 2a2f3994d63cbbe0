#pragma once

#include <vdr/style/image_position.hpp>

#include <cstdint>

namespace vdr::test {

// An image's place in an atlas: its padded rectangle.
inline ImagePosition atlasImage(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height) {
    ImagePosition position;
    position.paddedX = x;
    position.paddedY = y;
    position.paddedWidth = width;
    position.paddedHeight = height;
    return position;
}

}  // namespace vdr::test
