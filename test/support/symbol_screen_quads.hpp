#pragma once

#include <vdr/layout/label_plane_projection.hpp>
#include <vdr/layout/placement_parameters.hpp>
#include <vdr/renderer/buckets/symbol_bucket.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/util/transform_state.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vdr::test {

// A glyph or icon quad on screen: its pixel box and whether it is drawn.
struct ScreenQuad {
    float x1, y1, x2, y2;
    bool visible;
    std::size_t instance;
    // The bucket's place in the layer's placement list.
    std::size_t bucket = 0;
    // A glyph, not an image inside the text.
    bool sdf = true;
    // The quad's screen angle in radians, from the dynamic vertex (line labels).
    float angle = 0;
    // The label's cross-tile id and text, from its symbol instance.
    std::uint32_t crossTileID = 0;
    std::u16string key;
    // The drawn opacity, 0 to 1.
    float opacity = 0;
};

// The text or icon quads of a layer's buckets on screen, as the symbol vertex stage places them.
inline std::vector<ScreenQuad> symbolScreenQuads(const RenderScene& scene, const std::string& layerId,
                                                 const TransformState& state, bool text) {
    std::vector<ScreenQuad> quads;
    const RenderLayer* layer = scene.getRenderLayer(layerId);
    // A layer out of its zoom range keeps its last buckets but draws none of them.
    if (!layer || !layer->getWillRender())
        return quads;
    const Size frameSize = state.getSize();
    std::size_t bucketIndex = 0;
    // Buckets with sort keys are listed once per sort key range.
    std::set<const SymbolPlacementBucket*> seen;
    for (const BucketPlacementData& entry : layer->getPlacementData().placementData) {
        ++bucketIndex;
        if (!seen.insert(entry.bucket).second)
            continue;
        const auto& bucket = static_cast<const SymbolBucket&>(*entry.bucket);
        std::map<std::uint32_t, const SymbolInstance*> owners;
        for (const SymbolInstance& instance : const_cast<SymbolBucket&>(bucket).symbolInstances()) {
            for (const auto& index : {instance.placedRightTextIndex, instance.placedCenterTextIndex,
                                      instance.placedLeftTextIndex, instance.placedVerticalTextIndex}) {
                if (text && index)
                    owners[*index] = &instance;
            }
            for (const auto& index : {instance.placedIconIndex, instance.placedVerticalIconIndex}) {
                if (!text && index)
                    owners[*index] = &instance;
            }
        }
        const auto& layout = *bucket.layout;
        const bool rotateWithMap = (text ? layout.textRotationAlignment : layout.iconRotationAlignment).asConstant() ==
                                   style::AlignmentType::Map;
        const bool pitchWithMap =
            (text ? layout.textPitchAlignment : layout.iconPitchAlignment).asConstant() == style::AlignmentType::Map;
        const bool alongLine =
            rotateWithMap && layout.symbolPlacement.asConstant() != style::SymbolPlacementType::Point;
        // Variably anchored text, and icons fitted to it, carry label-plane positions of their own.
        const bool variable =
            bucket.variablePlacementUsed() && (text || layout.iconTextFit.asConstant() != style::IconTextFitType::None);
        const OverscaledTileID& id = entry.tile.id;
        const float zoom = float(state.getZoom());
        const float tileUnits = float(8192.0 / (512.0 * std::exp2(zoom - id.canonical.z)));
        mat4 labelPlane;
        if (alongLine || variable)
            identityMat4(labelPlane);
        else
            labelPlane = labelPlaneMatrix(entry.tile.matrix, pitchWithMap, rotateWithMap, state, tileUnits);
        const mat4 coord = glyphPlaneMatrix(entry.tile.matrix, pitchWithMap, rotateWithMap, state, tileUnits);
        const ZoomEvaluatedSize size =
            (text ? bucket.textSizeProvider : bucket.iconSizeProvider)->evaluateForZoom(zoom);
        // As the symbol vertex stage reads the size: per feature from the vertex, or one for the bucket.
        const auto sizeOf = [&](const SymbolLayoutVertex& corner) {
            const float lower = float(corner.data[2] / 2);
            float value = size.size;
            if (!size.isFeatureConstant)
                value = (size.isZoomConstant ? lower : lower + (float(corner.data[3]) - lower) * size.sizeT) / 128.0f;
            return text ? value / 24.0f : value;
        };
        const SymbolBucket::Buffer& buffer = text ? bucket.text : bucket.icon;
        const auto& vertices = buffer.sharedVertices->vector();
        const auto& dynamic = buffer.sharedDynamicVertices->vector();
        const auto& opacity = buffer.sharedOpacityVertices->vector();
        // Each symbol's quads follow the previous symbol's; its start index counts from its draw segment.
        std::size_t start = 0;
        for (std::size_t s = 0; s < buffer.placedSymbols.size(); ++s) {
            const PlacedSymbol& symbol = buffer.placedSymbols[s];
            const std::size_t symbolStart = start;
            start += 4 * symbol.glyphOffsets.size();
            for (std::size_t q = 0; q < symbol.glyphOffsets.size(); ++q) {
                const std::size_t first = symbolStart + 4 * q;
                ScreenQuad quad{};
                quad.x1 = quad.y1 = 1e9f;
                quad.x2 = quad.y2 = -1e9f;
                quad.instance = s;
                quad.bucket = bucketIndex;
                quad.sdf = (vertices[first].data[2] & 1) != 0;
                bool hidden = false;
                quad.angle = float(-dynamic[first].angle);
                if (const auto owner = owners.find(std::uint32_t(s)); owner != owners.end()) {
                    quad.crossTileID = owner->second->crossTileID;
                    quad.key = owner->second->key;
                }
                quad.opacity = float(std::uint32_t(opacity[first].packed) >> 1) / 127.0f;
                for (std::size_t v = first; v < first + 4; ++v) {
                    const auto& corner = vertices[v];
                    const auto& projected = dynamic[v];
                    vec4 plane{projected.x, projected.y, 0, 1};
                    transformVec4(plane, plane, labelPlane);
                    const double angle = -projected.angle;
                    // Symbols grow towards the camera in the viewport plane and keep their map size in the map
                    // plane.
                    vec4 anchor{double(corner.posOffset[0]), double(corner.posOffset[1]), 0, 1};
                    transformVec4(anchor, anchor, entry.tile.matrix);
                    const double distance = state.getCameraToCenterDistance();
                    const double ratio = pitchWithMap ? anchor[3] / distance : distance / anchor[3];
                    const double perspective = std::clamp(0.5 + 0.5 * ratio, 0.0, 4.0);
                    const double fontScale = sizeOf(corner);
                    const double ox = corner.posOffset[2] / 32.0 * fontScale * perspective;
                    const double oy = corner.posOffset[3] / 32.0 * fontScale * perspective;
                    vec4 clip{plane[0] / plane[3] + std::cos(angle) * ox + std::sin(angle) * oy,
                              plane[1] / plane[3] - std::sin(angle) * ox + std::cos(angle) * oy, 0, 1};
                    transformVec4(clip, clip, coord);
                    const float x = float((clip[0] / clip[3] + 1) / 2 * frameSize.width);
                    const float y = float((1 - clip[1] / clip[3]) / 2 * frameSize.height);
                    quad.x1 = std::min(quad.x1, x);
                    quad.y1 = std::min(quad.y1, y);
                    quad.x2 = std::max(quad.x2, x);
                    quad.y2 = std::max(quad.y2, y);
                    // Settled frames move every opacity all the way to its target: the placed bit.
                    quad.visible = quad.visible || (std::uint32_t(opacity[v].packed) & 1) != 0;
                    // Glyphs hidden by placement (an unused justification, no room on the line) move to infinity.
                    hidden = hidden || !std::isfinite(projected.x) || !std::isfinite(projected.y);
                }
                quad.visible = quad.visible && !hidden;
                quads.push_back(quad);
            }
        }
    }
    return quads;
}

}  // namespace vdr::test
