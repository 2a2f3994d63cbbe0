#pragma once

#include <vdr/util/premultiplied_image.hpp>
#include <vdr/util/raster_dem_encoding.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace vdr {

// elevation = r * u0 + g * u1 + b * u2 - u3, for the hillshade shader.
std::array<float, 4> unpackVector(RasterDEMEncoding encoding);

// The elevation raster of one raster-dem tile with a one-pixel border, so that
// slopes at the edge can read all eight neighbours.
class ElevationData {
public:
    // Throws std::runtime_error "raster-dem tiles must be square." for a non-square image.
    ElevationData(const PremultipliedRgbaImage& image, RasterDEMEncoding encoding);

    // Copies the part of a neighbouring tile of the same size that lies in this
    // tile's border; dx and dy (-1, 0, +1) place the neighbour.
    void backfillBorder(const ElevationData& border, std::int8_t dx, std::int8_t dy);

    // The 32-bit pixel word at (x, y), for x and y in -1..side.
    std::uint32_t get(std::int32_t x, std::int32_t y) const;

    std::int32_t side;
    std::int32_t rowPitch;
    RasterDEMEncoding encoding;
    std::shared_ptr<PremultipliedRgbaImage> image;  // rowPitch x rowPitch

private:
    std::size_t index(std::int32_t x, std::int32_t y) const { return std::size_t(y + 1) * rowPitch + (x + 1); }
    std::uint32_t* words() const { return reinterpret_cast<std::uint32_t*>(image->data.get()); }
};

}  // namespace vdr
