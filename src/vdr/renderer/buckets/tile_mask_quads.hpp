#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/segment.hpp>
#include <vdr/renderer/buckets/draw_segment.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <set>

namespace vdr {

// One quad per part of a tile's mask, in tile units, so that a tile standing in for missing children
// draws only where none of them is drawn. `corner(x, y)` appends the vertex of a corner; corners come
// top left, top right, bottom left, bottom right. A mask of the whole tile appends nothing: the layer
// draws its own quad then.
template <typename Vertices, typename Corner>
void appendMaskQuads(const std::set<CanonicalTileID>& mask, const Vertices& vertices, gfx::IndexVector& indices,
                     gfx::SegmentVector& segments, Corner&& corner) {
    if (mask == std::set<CanonicalTileID>{CanonicalTileID{0, 0, 0}})
        return;
    segments.push_back(gfx::Segment{std::uint32_t(vertices.elements()), std::uint32_t(indices.elements()), 0, 0, 0});
    for (const CanonicalTileID& id : mask) {
        if (segments.back().vertexLength + 4 > maxSegmentVertices) {
            segments.push_back(
                gfx::Segment{std::uint32_t(vertices.elements()), std::uint32_t(indices.elements()), 0, 0, 0});
        }
        const std::int32_t size = id.z >= 32 ? 0 : std::int32_t(8192u >> id.z);
        const auto x = std::int32_t(id.x) * size;
        const auto y = std::int32_t(id.y) * size;
        corner(x, y);
        corner(x + size, y);
        corner(x, y + size);
        corner(x + size, y + size);
        gfx::Segment& segment = segments.back();
        const auto n = std::uint16_t(segment.vertexLength);
        indices.appendTriangle(n, std::uint16_t(n + 1), std::uint16_t(n + 2));
        indices.appendTriangle(std::uint16_t(n + 1), std::uint16_t(n + 2), std::uint16_t(n + 3));
        segment.vertexLength += 4;
        segment.indexLength += 6;
    }
}

}  // namespace vdr
