#pragma once

#include <vdr/util/geo_point.hpp>
#include <vdr/util/raster_dem_encoding.hpp>
#include <vdr/util/variant.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vdr {

struct ZoomRange {
    std::uint8_t min = 0;
    std::uint8_t max = 22;

    friend bool operator==(const ZoomRange&, const ZoomRange&) = default;
};

// The description of a vector, raster or raster-dem source.
class Tileset {
public:
    enum class Scheme : std::uint8_t { XYZ = 0, TMS = 1 };

    std::vector<std::string> tiles;
    ZoomRange zoomRange;
    std::string attribution;
    Scheme scheme = Scheme::XYZ;
    RasterDEMEncoding encoding = RasterDEMEncoding::Ostrel;
    std::optional<GeoBounds> bounds;

    // The encoding does not take part: it changes no tile the renderer builds.
    friend bool operator==(const Tileset& a, const Tileset& b) {
        return a.tiles == b.tiles && a.zoomRange == b.zoomRange && a.attribution == b.attribution &&
               a.scheme == b.scheme && a.bounds == b.bounds;
    }
};

// What the style gave for a tile source: an inline tileset or a TileJSON URL.
using SourceUrlOrTileset = ostrel::util::variant<Tileset, std::string>;

}  // namespace vdr
