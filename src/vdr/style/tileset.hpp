#pragma once

#include <vdr/util/variant.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vdr {

// How a raster-dem source packs elevations into pixels.
enum class RasterDEMEncoding : std::uint8_t { Ostrel = 0, Terrarium = 1 };

// What a tile source reads from TileJSON.
struct Tileset {
    enum class Scheme : std::uint8_t { XYZ = 0, TMS = 1 };

    // Only the first template is used for tiles.
    std::vector<std::string> tiles;
    Scheme scheme = Scheme::XYZ;
    std::pair<std::uint8_t, std::uint8_t> zoomRange{0, 22};
    RasterDEMEncoding rasterEncoding = RasterDEMEncoding::Ostrel;

    friend bool operator==(const Tileset&, const Tileset&) = default;
};

// A source names its tiles by a TileJSON URL or inline.
using SourceUrlOrTileset = ostrel::util::variant<std::string, Tileset>;

}  // namespace vdr
