#pragma once

#include <cstdint>

namespace vdr::style {

// The kind of a style source.
enum class SourceType : std::uint8_t {
    Vector = 0,
    Raster = 1,
    RasterDEM = 2,
    GeoJSON = 3,
    Video = 4,
    Annotations = 5,
    Image = 6,
    CustomVector = 7,
};

}  // namespace vdr::style
