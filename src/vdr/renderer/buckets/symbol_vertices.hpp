#pragma once

#include <array>
#include <cstdint>

namespace vdr {

// One corner of a glyph or icon quad, in the layout the symbol shaders read.
struct SymbolLayoutVertex {
    // Anchor x, y in tile units; corner offset x, y in 1/32 pixels.
    std::array<std::int16_t, 4> posOffset{};
    // Atlas x, y; packed minimum size (times 128, shifted left, plus the SDF bit); packed maximum size.
    std::array<std::uint16_t, 4> data{};
    // Pixel offset x, y times 16; minimum font scale x, y times 256.
    std::array<std::int16_t, 4> pixelOffset{};
};
static_assert(sizeof(SymbolLayoutVertex) == 24);

// One corner of a collision debug box or circle.
struct CollisionLayoutVertex {
    std::array<std::int16_t, 2> pos{};
    std::array<std::int16_t, 2> anchorPos{};
    std::array<std::int16_t, 2> extrude{};
};
static_assert(sizeof(CollisionLayoutVertex) == 12);

}  // namespace vdr
