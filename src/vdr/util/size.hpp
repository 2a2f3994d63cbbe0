#pragma once

#include <cstdint>

namespace vdr {

// A viewport or image size in pixels.
struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool isEmpty() const { return width == 0 || height == 0; }
    friend bool operator==(const Size&, const Size&) = default;
};

}  // namespace vdr
