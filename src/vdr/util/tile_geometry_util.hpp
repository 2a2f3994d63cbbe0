#pragma once

#include <vdr/util/geo_json.hpp>
#include <vdr/util/tile_geometry.hpp>

#include <cstdint>
#include <vector>

namespace vdr {

class TileDataFeature;
struct CanonicalTileID;

// Twice the signed area; the sign gives the winding.
double ringSignedArea(const TilePointList& ring);

// Each ring of the first ring's winding opens a polygon; the others are its holes.
std::vector<GeometryCollection> groupPolygonRings(const GeometryCollection& rings);

// Keeps the outer ring and the maxHoles holes of largest area.
void limitPolygonHoles(GeometryCollection& polygon, std::uint32_t maxHoles);

GeoGeometry tileGeometryToGeo(const TileDataFeature& feature, const CanonicalTileID& tile);

}  // namespace vdr
