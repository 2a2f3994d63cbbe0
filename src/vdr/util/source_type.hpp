/*
 * Gives each kind of style source a one-byte value and a text name; coverZoom takes the kind to
 * choose between rounding and flooring the zoom.
 */
#pragma once

#include <vdr/util/enum.hpp>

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

template <>
struct EnumTable<SourceType> {
    // Rows are written by hand, so a new kind needs its own row.
    static constexpr EnumEntry<SourceType> entries[] = {
        {SourceType::Vector, "vector"},        {SourceType::Raster, "raster"},
        {SourceType::RasterDEM, "raster-dem"}, {SourceType::GeoJSON, "geojson"},
        {SourceType::Video, "video"},          {SourceType::Annotations, "annotations"},
        {SourceType::Image, "image"},          {SourceType::CustomVector, "customvector"},
    };
};

}  // namespace vdr::style
