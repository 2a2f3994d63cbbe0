#pragma once

#include <cstdint>

namespace vdr {

// Bits of what a label draws.
enum class SymbolContent : std::uint8_t {
    None = 0,
    Text = 1,
    IconRGBA = 2,
    IconSDF = 4,
};

}  // namespace vdr
