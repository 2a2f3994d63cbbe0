/*
 * Writes polygons as vertices that outlines and interior triangles both index. The two index
 * buffers have separate segment lists, which advance over the same vertices but may break at
 * different places: outlines are placed ring by ring, triangles polygon by polygon. Indices count
 * from the first vertex of their segment.
 */
#include <vdr/renderer/buckets/fill_geometry.hpp>

#include <vdr/renderer/buckets/ear_clip_triangulator.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/tile_geometry_util.hpp>

#include <string>

namespace vdr {

namespace {

// Finds room for a run of vertices that must not be split. The offsets matter only when a segment
// is opened: with 65,000 vertices held, a run of 600 would pass 65,535 and starts a new one.
DrawSegment& segmentFor(DrawSegmentList& segments, std::size_t vertexCount, std::size_t vertexOffset,
                        std::size_t indexOffset) {
    if (segments.empty() || segments.back().vertexLength + vertexCount > maxSegmentVertices) {
        DrawSegment segment;
        segment.vertexOffset = std::uint32_t(vertexOffset);
        segment.indexOffset = std::uint32_t(indexOffset);
        segments.push_back(segment);
    }
    return segments.back();
}

}  // namespace

std::size_t generateFillGeometry(const GeometryCollection& geometry, gfx::VertexVector2S& vertices,
                                 gfx::IndexVector& triangles, DrawSegmentList& triangleSegments,
                                 gfx::IndexVector& lines, DrawSegmentList& lineSegments) {
    EarClipTriangulator triangulator;
    std::size_t skipped = 0;
    const auto addPolygon = [&](const GeometryCollection& polygon) {
        std::size_t total = 0;
        for (const TilePointList& ring : polygon) {
            total += ring.size();
        }
        // Checked before anything is written, so a skipped polygon leaves the vertices and both
        // segment lists in step.
        if (total > maxSegmentVertices) {
            ++skipped;
            return;
        }

        const std::size_t polygonStart = vertices.elements();
        for (const TilePointList& ring : polygon) {
            const std::size_t ringStart = vertices.elements();
            for (const TilePoint& p : ring) {
                vertices.emplaceBack(gfx::Vertex2S{p.x, p.y});
            }
            const std::size_t n = ring.size();
            if (n == 0) {
                continue;
            }
            DrawSegment& segment = segmentFor(lineSegments, n, ringStart, lines.elements());
            const auto base = std::uint16_t(segment.vertexLength);
            // The closing edge first, then the ring in order.
            lines.emplaceBack(std::uint16_t(base + n - 1));
            lines.emplaceBack(base);
            for (std::size_t i = 1; i < n; ++i) {
                lines.emplaceBack(std::uint16_t(base + i - 1));
                lines.emplaceBack(std::uint16_t(base + i));
            }
            segment.vertexLength += std::uint32_t(n);
            // Two indices per point: a ring of 4 at base 0 gives the pairs 3 0, 0 1, 1 2 and 2 3.
            segment.indexLength += std::uint32_t(2 * n);
        }

        const std::vector<std::uint32_t> indices = triangulator.triangulate(polygon);
        DrawSegment& segment = segmentFor(triangleSegments, total, polygonStart, triangles.elements());
        const auto base = std::uint16_t(segment.vertexLength);
        for (const std::uint32_t index : indices) {
            triangles.emplaceBack(std::uint16_t(base + index));
        }
        // Counts every point, even one that no triangle uses, so that vertexOffset + vertexLength
        // stays the position of the next polygon's first vertex.
        segment.vertexLength += std::uint32_t(total);
        segment.indexLength += std::uint32_t(indices.size());
    };
    forEachFillPolygon(geometry, addPolygon);
    return skipped;
}

void logPolygonsTooLong(std::size_t polygons, const char* layerType) {
    // Lets the buckets call this after each feature without testing the count.
    if (polygons == 0)
        return;
    Logger::record(LogSeverity::Warning, LogEvent::General,
                   "Left out " + std::to_string(polygons) + (polygons == 1 ? " polygon" : " polygons") +
                       " of more than 65535 points in a " + layerType + " layer");
}

}  // namespace vdr
