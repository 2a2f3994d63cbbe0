#include <vdr/renderer/buckets/raster_bucket.hpp>

#include <vdr/gfx/texture2d.hpp>

#include <cstdint>
#include <utility>

namespace vdr {

void RasterBucket::upload(gfx::UploadPass&) {
    if (image)
        uploaded = true;
}

void RasterBucket::clear() {
    segments.clear();
    vertices->clear();
    vertices->updateModified();
    indices->clear();
    indices->setBuffer(nullptr);
    uploaded = false;
}

void RasterBucket::onMaskChanged() {
    clear();
    if (mask == std::set<CanonicalTileID>{CanonicalTileID{0, 0, 0}})
        return;
    // 16-bit indices: a segment ends before its vertices outgrow them.
    constexpr std::size_t segmentVertices = 65532;
    segments.push_back(gfx::Segment{0, 0, 0, 0, 0});
    for (const CanonicalTileID& id : mask) {
        if (segments.back().vertexLength >= segmentVertices)
            segments.push_back(
                gfx::Segment{std::uint32_t(vertices->elements()), std::uint32_t(indices->elements()), 0, 0, 0});
        const std::int32_t size = id.z >= 32 ? 0 : std::int32_t(8192u >> id.z);
        const auto x0 = std::int32_t(id.x) * size;
        const auto y0 = std::int32_t(id.y) * size;
        for (const auto& [x, y] : {std::pair{x0, y0}, {x0 + size, y0}, {x0, y0 + size}, {x0 + size, y0 + size}})
            vertices->emplaceBack(
                RasterLayoutVertex{{std::int16_t(x), std::int16_t(y)}, {std::uint16_t(x), std::uint16_t(y)}});
        gfx::Segment& segment = segments.back();
        const auto a = std::uint16_t(segment.vertexLength);
        for (const std::uint16_t index : {a, std::uint16_t(a + 1), std::uint16_t(a + 2), std::uint16_t(a + 1),
                                          std::uint16_t(a + 2), std::uint16_t(a + 3)})
            indices->emplaceBack(index);
        segment.vertexLength += 4;
        segment.indexLength += 6;
    }
    vertices->updateModified();
}

void RasterBucket::setQuad(const std::array<TilePoint, 4>& corners) {
    constexpr std::uint16_t extent = 8192;
    const std::array<std::array<std::uint16_t, 2>, 4> texturePositions{
        {{0, 0}, {extent, 0}, {0, extent}, {extent, extent}}};
    for (std::size_t i = 0; i < corners.size(); ++i)
        vertices->emplaceBack(RasterLayoutVertex{{corners[i].x, corners[i].y}, texturePositions[i]});
    for (const std::uint16_t index : {0, 1, 2, 1, 2, 3})
        indices->emplaceBack(index);
    segments.push_back(gfx::Segment{0, 0, 4, 6, 0});
}

}  // namespace vdr
