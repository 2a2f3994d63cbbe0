#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vdr {

// A whole font file that draws the code units of its ranges instead of the
// glyph-range protobufs; its glyph type is the high half of the glyph ids.
struct FontFace {
    std::uint16_t type = 0;
    std::string name;
    std::string url;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
};

using FontFaces = std::vector<FontFace>;

}  // namespace vdr
