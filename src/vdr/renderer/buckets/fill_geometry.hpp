#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/renderer/buckets/draw_segment.hpp>
#include <vdr/util/tile_geometry.hpp>
#include <vdr/util/tile_geometry_util.hpp>

#include <utility>

namespace vdr {

// Limits that keep every polygon addressable by 16-bit indices.
constexpr std::size_t maxPolygonHoles = 500;

// Calls add(polygon) for each polygon of a feature, holes limited to
// maxPolygonHoles. A lone ring is its own polygon without holes to limit: it
// is passed where it lies, without the copy that grouping makes.
template <typename Add>
void forEachFillPolygon(const GeometryCollection& geometry, Add&& add) {
    if (geometry.size() < 2) {
        add(geometry);
        return;
    }
    for (GeometryCollection& polygon : groupPolygonRings(geometry)) {
        limitPolygonHoles(polygon, maxPolygonHoles);
        add(std::as_const(polygon));
    }
}

// Appends the polygons of one feature: a vertex per ring point, interior
// triangles and outline line pairs, each cut into segments. A polygon of more
// than 65,535 points, which 16-bit indices cannot address, is left out whole
// and the others are written: answers how many were left out.
std::size_t generateFillGeometry(const GeometryCollection& geometry, gfx::VertexVector2S& vertices,
                                 gfx::IndexVector& triangles, DrawSegmentList& triangleSegments,
                                 gfx::IndexVector& lines, DrawSegmentList& lineSegments);

// The warning for polygons a bucket of the given layer type left out as too long.
void logPolygonsTooLong(std::size_t polygons, const char* layerType);

}  // namespace vdr
