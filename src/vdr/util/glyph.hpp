#pragma once

#include <cstdint>
#include <vector>

namespace vdr {

// Low 16 bits: one UTF-16 code unit; high 16 bits: the glyph type (0: glyph ranges).
using GlyphId = std::uint32_t;

// One byte of coverage or distance a pixel, rows top to bottom.
struct AlphaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> data;
};

// Pixels of the 24-pixel em.
struct GlyphMetrics {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t advance = 0;

    friend bool operator==(const GlyphMetrics&, const GlyphMetrics&) = default;
};

struct Glyph {
    GlyphId id = 0;
    AlphaImage bitmap;
    GlyphMetrics metrics;
};

}  // namespace vdr
