/*
 * Turns geographic bounds into an inclusive block of tile columns and rows at the higher of two
 * zooms, then tests single tiles against it. A coarser tile is checked by shifting the block's
 * corners right one bit per zoom level, so one stored block serves the whole zoom span.
 */
#include <vdr/renderer/tile_range.hpp>

#include <vdr/util/geo_point.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vdr {

namespace {

double mercatorY(double latitude) {
    constexpr double pi = std::numbers::pi;
    return 180.0 / pi * std::log(std::tan(pi / 4 + latitude * pi / 360.0));
}

// Columns are kept unclamped; the cast through 64 bits keeps it defined for values left of the world.
std::uint32_t column(double value) {
    return std::uint32_t(std::int64_t(std::floor(value)));
}

std::uint32_t row(double value, double limit) {
    return std::uint32_t(std::clamp(std::floor(value), 0.0, limit));
}

// C++ leaves a 32-bit shift by 32 or more undefined, hence the explicit 0.
std::uint32_t shifted(std::uint32_t value, int shift) {
    return shift >= 32 ? 0 : value >> shift;
}

}  // namespace

TileRange TileRange::fromLatLngBounds(const GeoBounds& bounds, std::uint8_t minZoom, std::uint8_t maxZoom) {
    const std::uint8_t z = std::max(minZoom, maxZoom);
    const double tiles = z >= 32 ? 0.0 : std::ldexp(1.0, z);
    const double c = tiles / 360.0;
    const GeoPoint sw = bounds.southwest().wrapped();
    // An east edge of exactly 180 stays unwrapped, so it lands at the right end of the world and
    // not in column 0.
    const GeoPoint ne = bounds.northeast().longitude() > 180.0 ? bounds.northeast().wrapped() : bounds.northeast();
    const double rowLimit = std::min(std::ldexp(1.0, z), double(std::numeric_limits<std::uint32_t>::max()));

    TileRange range;
    range.minX = column(c * (sw.longitude() + 180.0));
    range.maxX = column(c * (ne.longitude() + 180.0));
    // Rows grow southwards, so the north edge gives the minimum. At zoom 2, latitude 0 gives 4 /
    // 360 * 180 = row 2.
    range.minY = row(c * (180.0 - mercatorY(ne.latitude())), rowLimit);
    range.maxY = row(c * (180.0 - mercatorY(sw.latitude())), rowLimit);
    range.minZ = std::min(minZoom, maxZoom);
    range.maxZ = z;
    return range;
}

bool TileRange::contains(const CanonicalTileID& tile) const {
    if (tile.z > maxZ || tile.z < minZ) {
        return false;
    }
    if (tile.z == 0) {
        return true;
    }
    const int s = maxZ - tile.z;
    const std::uint32_t x0 = shifted(minX, s), x1 = shifted(maxX, s);
    bool xInside;
    // The unshifted columns decide whether the range wraps, because shifting can make them equal.
    // Columns 3 to 2 at zoom 2 both become 1 at zoom 1, and the wrapped test still accepts columns
    // 0 and 1.
    if (minX <= maxX) {
        xInside = x0 <= tile.x && tile.x <= x1;
    } else {
        xInside = tile.x >= x0 || tile.x <= x1;
    }
    return xInside && shifted(minY, s) <= tile.y && tile.y <= shifted(maxY, s);
}

}  // namespace vdr
