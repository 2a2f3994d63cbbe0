#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/renderer/buckets/draw_segment.hpp>
#include <vdr/util/tile_geometry.hpp>

namespace vdr {

// Limits that keep every polygon addressable by 16-bit indices.
constexpr std::size_t maxPolygonHoles = 500;

// Appends the polygons of one feature: a vertex per ring point, interior
// triangles and outline line pairs, each cut into segments. Throws
// gfx::GeometryTooLongException, before writing anything of it, for a
// polygon of more than 65,535 points; earlier polygons stay written.
void generateFillGeometry(const GeometryCollection& geometry, gfx::VertexVector2S& vertices,
                          gfx::IndexVector& triangles, DrawSegmentList& triangleSegments, gfx::IndexVector& lines,
                          DrawSegmentList& lineSegments);

}  // namespace vdr
