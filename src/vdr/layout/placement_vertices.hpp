#pragma once

#include <cstdint>

namespace vdr {

// The vertex encodings that placement writes and the symbol and collision
// shaders read; each layout vertex of a quad buffer has one of each.

// Where a glyph is drawn this frame; a hidden glyph sits at negative infinity.
struct SymbolDynamicVertex {
    float x = 0;
    float y = 0;
    float angle = 0;
};
static_assert(sizeof(SymbolDynamicVertex) == 12);

// The float value of ((unsigned)(opacity * 127) << 1) | placed.
struct SymbolOpacityVertex {
    float packed = 255.0f;
};
static_assert(sizeof(SymbolOpacityVertex) == 4);

// One vertex of a collision debug box or circle.
struct CollisionDynamicVertex {
    std::uint16_t placed = 0;
    std::uint16_t notUsed = 0;
    float shiftX = 0;
    float shiftY = 0;
};
static_assert(sizeof(CollisionDynamicVertex) == 12);

}  // namespace vdr
