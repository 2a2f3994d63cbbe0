/*
 * Converts between tile ids, geographic positions and tile units under Web Mercator, and holds two
 * small helpers for limiting a position to a box and centring within screen margins. Tile corners
 * come from one row-to-latitude formula, so neighbouring tiles share the same edge values.
 */
#include <vdr/util/tile_projection.hpp>

#include <cmath>
#include <numbers>

namespace vdr {

// Row 0 gives n = pi, the northern limit of the map; row 2^z gives -pi, the southern one. That
// last value is one past the final row, and tileBounds relies on it for the southern edge.
double tileYToLatitude(std::uint8_t z, std::int64_t y) {
    const double n = (double(y) * (-2 * std::numbers::pi)) / std::pow(2.0, z) + std::numbers::pi;
    return std::atan(0.5 * (std::exp(n) - std::exp(-n))) * 180.0 / std::numbers::pi;
}

GeoPoint tileToLatLng(const WorldTileID& id) {
    const auto& c = id.canonical;
    const double lng = (double(c.x) / std::pow(2.0, c.z)) * 360.0 - 180.0 + double(id.wrap) * 360.0;
    return GeoPoint(tileYToLatitude(c.z, c.y), lng);
}

GeoBounds tileBounds(const CanonicalTileID& id) {
    const double n = std::pow(2.0, id.z);
    return GeoBounds(GeoPoint(tileYToLatitude(id.z, std::int64_t(id.y) + 1), (double(id.x) / n) * 360.0 - 180.0),
                     GeoPoint(tileYToLatitude(id.z, id.y), ((double(id.x) + 1) / n) * 360.0 - 180.0));
}

GeoPoint clampLatLngToBounds(const std::optional<GeoBounds>& bounds, const GeoPoint& p) {
    if (!bounds)
        return p;
    double lat = p.latitude();
    if (bounds->south() > lat || !(bounds->north() >= lat)) {
        lat = std::fmax(bounds->south(), std::fmin(bounds->north(), lat));
    }
    double lng = p.longitude();
    if (bounds->west() > lng || !(bounds->east() >= lng)) {
        lng = std::fmax(bounds->west(), std::fmin(bounds->east(), lng));
    }
    return GeoPoint(lat, lng);
}

namespace {
// Limits come before the cast, because converting an out-of-range double to an integer is
// undefined. Fractions are cut towards zero.
std::int16_t saturate16(double v) {
    if (std::isnan(v))
        return 0;
    if (v > 32767.0)
        return 32767;
    if (v < -32768.0)
        return -32768;
    return std::int16_t(v);
}
}  // namespace

// Takes the tile's corner, in its own world copy, as the origin. At zoom 1, tile x 1, wrap 0, a
// p.x of 0.75 gives (1.5 - 1) * 8192 = 4096.
TilePoint projectToTilePoint(const WorldTileID& id, const WorldPoint& p) {
    const double s = std::pow(2.0, id.canonical.z);
    const double x = ((p.x * s - double(id.canonical.x)) - double(id.wrap) * s) * tileExtent;
    const double y = (p.y * s - double(id.canonical.y)) * tileExtent;
    return {saturate16(x), saturate16(y)};
}

// A width of 100 with a left margin of 20 and no right margin gives x = 60.
ScreenPoint insetsCenter(const ScreenInsets& insets, std::uint32_t width, std::uint32_t height) {
    return {insets.left + (double(width) - insets.left - insets.right) * 0.5,
            insets.top + (double(height) - insets.top - insets.bottom) * 0.5};
}

}  // namespace vdr
