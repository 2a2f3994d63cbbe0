#pragma once

#include <cstdint>

namespace vdr {

// How the red, green and blue bytes of a raster-dem pixel stand for metres.
enum class RasterDEMEncoding : std::uint8_t {
    Ostrel = 0,     // "ostrel": (r * 65536 + g * 256 + b) * 0.1 - 10000
    Terrarium = 1,  // "terrarium": r * 256 + g + b / 256 - 32768
};

}  // namespace vdr
