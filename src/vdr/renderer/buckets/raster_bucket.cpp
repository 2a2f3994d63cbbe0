/*
 * Builds the quads that a raster tile or image is drawn with, from the tile mask or from four
 * given corners. A mask change clears the old geometry first, because the quads are appended.
 */
#include <vdr/renderer/buckets/raster_bucket.hpp>

#include <vdr/gfx/texture2d.hpp>
#include <vdr/renderer/buckets/tile_mask_quads.hpp>

#include <cstdint>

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
    appendMaskQuads(mask, *vertices, *indices, segments, [&](std::int32_t x, std::int32_t y) {
        vertices->emplaceBack(
            RasterLayoutVertex{{std::int16_t(x), std::int16_t(y)}, {std::uint16_t(x), std::uint16_t(y)}});
    });
    vertices->updateModified();
}

// Expects empty buffers, as after clear(): the indices and the segment both count from vertex 0.
void RasterBucket::setQuad(const std::array<TilePoint, 4>& corners) {
    constexpr std::uint16_t extent = 8192;
    const std::array<std::array<std::uint16_t, 2>, 4> texturePositions{
        {{0, 0}, {extent, 0}, {0, extent}, {extent, extent}}};
    for (std::size_t i = 0; i < corners.size(); ++i)
        vertices->emplaceBack(RasterLayoutVertex{{corners[i].x, corners[i].y}, texturePositions[i]});
    // The triangles 0, 1, 2 and 1, 2, 3 share the diagonal from top right to bottom left.
    for (const std::uint16_t index : {0, 1, 2, 1, 2, 3})
        indices->emplaceBack(index);
    segments.push_back(gfx::Segment{0, 0, 4, 6, 0});
}

}  // namespace vdr
