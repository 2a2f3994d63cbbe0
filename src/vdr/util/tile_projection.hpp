#pragma once

#include <vdr/util/geo_point.hpp>
#include <vdr/util/screen_point.hpp>
#include <vdr/util/tile_geometry.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <optional>

namespace vdr {

// Web Mercator reaches this latitude, in degrees, at the top and bottom of the world.
constexpr double maxMercatorLatitude = 85.0511287798066;

// Screen margins in pixels.
struct ScreenInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
};

// x, y in 0..1 across the world of wrap 0 (x east, y south).
struct WorldPoint {
    double x = 0;
    double y = 0;
};

// Latitude in degrees of the northern edge of row y at zoom z.
double tileYToLatitude(std::uint8_t z, std::int64_t y);
// The north-west corner; not validated, so the longitude may leave -180..180.
GeoPoint tileToLatLng(const WorldTileID& id);
GeoBounds tileBounds(const CanonicalTileID& id);
// Throws the GeoPoint domain errors for a result it refuses.
GeoPoint clampLatLngToBounds(const std::optional<GeoBounds>& bounds, const GeoPoint& p);
// Saturates at the 16-bit range; NaN becomes 0.
TilePoint projectToTilePoint(const WorldTileID& id, const WorldPoint& p);
ScreenPoint insetsCenter(const ScreenInsets& insets, std::uint32_t width, std::uint32_t height);

}  // namespace vdr
