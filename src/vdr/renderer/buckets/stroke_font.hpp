#pragma once

#include <cstdint>

namespace vdr {

// One glyph of the built-in stroke font: x grows to the right and y up from
// the baseline; the pair (-1, -1) lifts the pen.
struct StrokeGlyph {
    std::int8_t width;
    std::uint8_t count;  // of pairs
    const std::int8_t* points;
};

// The printable ASCII characters 32..126; none for any other byte.
const StrokeGlyph* strokeGlyph(char c);

}  // namespace vdr
