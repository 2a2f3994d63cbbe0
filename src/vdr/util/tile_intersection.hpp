#pragma once

#include <vdr/util/tile_geometry.hpp>

namespace vdr {

// Hit tests on 16-bit tile geometry; radii are in tile units.

// Even-odd rule; the closing edge is included even when the ring is not closed.
bool ringContainsPoint(const TilePointList& ring, const TilePoint& p);
float segmentDistanceSquared(const TilePoint& p, const TilePoint& v, const TilePoint& w);
// Only consecutive points form segments: an unclosed ring has no closing edge here.
bool pointNearLine(const TilePoint& p, const TilePointList& line, float radius);
// A T junction crosses; collinear overlaps do not.
bool segmentsCross16(const TilePoint& a0, const TilePoint& a1, const TilePoint& b0, const TilePoint& b1);
bool linesCross(const TilePointList& lineA, const TilePointList& lineB);
bool lineNearLine(const TilePointList& lineA, const TilePointList& lineB, float radius);
bool bufferedPointHitsPolygon(const TilePointList& ring, const TilePoint& p, float radius);
bool bufferedLinesHitPolygon(const TilePointList& ring, const GeometryCollection& lines, float radius);
bool polygonsOverlap(const TilePointList& ringA, const TilePointList& ringB);
bool polygonHitsPolygons(const TilePointList& ring, const GeometryCollection& rings);

}  // namespace vdr
