/*
 * Rebuilds a tile's quads from its mask each time the mask changes, and releases the vertices on
 * destruction.
 */
#include <vdr/renderer/buckets/hillshade_bucket.hpp>

#include <vdr/renderer/buckets/tile_mask_quads.hpp>
#include <vdr/renderer/render_target.hpp>

#include <cstdint>

namespace vdr {

HillshadeBucket::~HillshadeBucket() {
    sharedVertices->release();
}

void HillshadeBucket::upload(gfx::UploadPass&) {
    if (hasGeometry())
        uploaded = true;
}

void HillshadeBucket::onMaskChanged() {
    // Segments hold offsets into both vectors, so all three are emptied together before the new
    // quads are appended.
    segments.clear();
    sharedVertices->clear();
    sharedIndices->clear();
    sharedIndices->setBuffer(nullptr);
    appendMaskQuads(mask, *sharedVertices, *sharedIndices, segments, [&](std::int32_t x, std::int32_t y) {
        sharedVertices->emplaceBack(
            HillshadeVertex{std::int16_t(x), std::int16_t(y), std::int16_t(x), std::int16_t(y)});
    });
    sharedVertices->updateModified();
}

}  // namespace vdr
