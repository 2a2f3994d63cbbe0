#pragma once

#include <vdr/util/glyph.hpp>

#include <compare>
#include <cstddef>
#include <cstdint>

namespace vdr {

// The 256 code units of one glyph type that a glyph range document holds.
struct GlyphIdRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    std::uint16_t type = 0;

    GlyphIdRange() = default;
    GlyphIdRange(std::uint16_t first_, std::uint16_t last_, std::uint16_t type_ = 0)
        : first(first_), last(last_), type(type_) {}
    explicit GlyphIdRange(GlyphId id)
        : first(std::uint16_t(id & 0xFF00u)),
          last(std::uint16_t((id & 0xFFFFu) | 0xFFu)),
          type(std::uint16_t(id >> 16)) {}

    friend auto operator<=>(const GlyphIdRange&, const GlyphIdRange&) = default;
};

// Combines first and last only; the type takes part in equality.
struct GlyphIdRangeHash {
    std::size_t operator()(const GlyphIdRange& range) const;
};

}  // namespace vdr
