#include <vdr/renderer/buckets/hillshade_bucket.hpp>

#include <vdr/renderer/render_target.hpp>

namespace vdr {

HillshadeBucket::~HillshadeBucket() {
    sharedVertices->release();
}

void HillshadeBucket::upload(gfx::UploadPass&) {
    if (hasGeometry())
        uploaded = true;
}

void HillshadeBucket::onMaskChanged() {
    segments.clear();
    sharedVertices->clear();
    sharedIndices->clear();
    sharedIndices->setBuffer(nullptr);
    if (mask == std::set<CanonicalTileID>{CanonicalTileID{0, 0, 0}}) {
        sharedVertices->updateModified();
        return;
    }
    segments.push_back({0, 0, 0, 0, 0.0f});
    for (const CanonicalTileID& id : mask) {
        const std::int32_t e = id.z >= 32 ? 0 : std::int32_t(8192u >> id.z);
        if (segments.back().vertexLength + 4 > maxSegmentVertices) {
            segments.push_back(
                {std::uint32_t(sharedVertices->elements()), std::uint32_t(sharedIndices->elements()), 0, 0, 0.0f});
        }
        const auto x = std::int32_t(id.x) * e;
        const auto y = std::int32_t(id.y) * e;
        const auto corner = [&](std::int32_t cx, std::int32_t cy) {
            sharedVertices->emplaceBack(
                HillshadeVertex{std::int16_t(cx), std::int16_t(cy), std::int16_t(cx), std::int16_t(cy)});
        };
        corner(x, y);
        corner(x + e, y);
        corner(x, y + e);
        corner(x + e, y + e);
        auto& segment = segments.back();
        const auto n = std::uint16_t(segment.vertexLength);
        sharedIndices->appendTriangle(n, std::uint16_t(n + 1), std::uint16_t(n + 2));
        sharedIndices->appendTriangle(std::uint16_t(n + 1), std::uint16_t(n + 2), std::uint16_t(n + 3));
        segment.vertexLength += 4;
        segment.indexLength += 6;
    }
    sharedVertices->updateModified();
}

}  // namespace vdr
