#pragma once

#include <vdr/util/geo_point.hpp>
#include <vdr/util/geometry.hpp>
#include <vdr/util/source_type.hpp>
#include <vdr/util/tile_id.hpp>
#include <vdr/util/transform_state.hpp>

#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

namespace vdr {

namespace util {

// What the view cover needs of the frame: the camera and the map's level-of-detail settings.
struct TileCoverParameters {
    TransformState transformState;
    // Radius, in target-zoom tiles around the centre, within which only target-zoom tiles are used.
    double tileLodMinRadius = 3.0;
    // Factor on a tile's distance before it is compared with that radius.
    double tileLodScale = 1.0;
    // At or below this pitch (radians) no coarser tiles are used.
    double tileLodPitchThreshold = std::numbers::pi / 3;
};

// The highest zoom whose tiles can be walked: columns of every world copy
// and tile counts must stay within 32 and 64 bits.
inline constexpr std::int32_t maximumTileZoom = 30;

// The integer zoom at which a source's tiles are requested for a camera zoom;
// zooms far off any tile range saturate instead of overflowing.
std::int32_t coverZoom(double zoom, style::SourceType type, std::uint16_t tileSize);

// The tiles that cover the view at zoom z, nearest the view centre first; far tiles of a
// steeply pitched view come at coarser zooms. Seven world copies (wrap -3..3) are considered.
std::vector<OverscaledTileID> coveringTiles(const TileCoverParameters& parameters, std::uint8_t z,
                                            std::optional<std::uint8_t> overscaledZ = std::nullopt);

}  // namespace util

// Tile coordinates of zoom z: x east, y south; the latitude is first limited to the Mercator range.
Point<double> projectToTile(const GeoPoint& point, std::int32_t z);

// The box with its latitudes limited to the Mercator range and its corners ordered.
GeoBounds mercatorLimitedBounds(const GeoBounds& bounds);
// The world copy of a column that may lie outside 0..tiles - 1 (floor division).
std::int64_t wrapOfColumn(std::int64_t x, std::int64_t tiles);

// The tiles of zoom z under a box, nearest the box's centre first; empty for an inverted box.
std::vector<WorldTileID> coveringTilesForBounds(const GeoBounds& bounds, std::uint8_t z);
// The size of the box's column and row ranges at zoom z.
std::uint64_t tileCountForBounds(const GeoBounds& bounds, std::uint8_t z);

// Scan-line fill of tile rows: the visitor gets (first column, end column exclusive, row).
// Rows stay within 0..rowLimit - 1; columns may lie in other world copies.
using ScanLineVisitor = std::function<void(std::int32_t x0, std::int32_t x1, std::int32_t y)>;

struct ScanEdge {
    ScanEdge(const Point<double>& a, const Point<double>& b);
    double x0, y0, x1, y1, dx, dy;
};

void scanSpans(ScanEdge e0, ScanEdge e1, std::int32_t rowLimit, const ScanLineVisitor& visitor);
void scanTriangle(const Point<double>& a, const Point<double>& b, const Point<double>& c, std::int32_t rowLimit,
                  const ScanLineVisitor& visitor);

}  // namespace vdr
