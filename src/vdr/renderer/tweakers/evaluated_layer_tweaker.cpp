/*
 * Provides the matrix and unit arithmetic shared by derived tweakers. A tile matrix is built in a
 * fixed order: tile placement, the drawable's origin, projection, then the paint translation. The
 * work is done in double precision, and toFloats narrows the finished matrix for upload.
 */
#include <vdr/renderer/tweakers/evaluated_layer_tweaker.hpp>

#include <vdr/gfx/drawable.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/style/layer_properties.hpp>

#include <cmath>

namespace vdr {

EvaluatedLayerTweaker::EvaluatedLayerTweaker(std::string layerId_,
                                             std::shared_ptr<const LayerPropertySnapshot> properties)
    : LayerTweaker(std::move(layerId_), std::move(properties)) {}

namespace {

const mat4& projectionFor(const FrameDrawContext& frame, bool nearClipped, bool aligned) {
    // The aligned projection wins when both flags are set, so nearClipped has an effect only on
    // unaligned matrices.
    if (aligned)
        return frame.transformParams.alignedProjMatrix;
    if (nearClipped)
        return frame.transformParams.nearClippedProjMatrix;
    return frame.transformParams.projMatrix;
}

}  // namespace

mat4 EvaluatedLayerTweaker::getTileMatrix(const OverscaledTileID& id, const FrameDrawContext& frame,
                                          const std::array<float, 2>& translate, bool anchorIsViewport,
                                          bool nearClipped, bool inViewportPixelUnits, const gfx::Drawable& drawable,
                                          bool aligned) {
    // The wrap is kept beside the canonical id, so copies of one tile in neighbouring worlds get
    // different matrices.
    const WorldTileID world{id.wrap, id.canonical};
    mat4 tile;
    frame.state.matrixFor(tile, world);
    // The origin offset has to go in before projection, because it is expressed in the tile's own
    // coordinates.
    if (const auto& origin = drawable.getOrigin()) {
        mat4 moved;
        translateMat4(moved, tile, origin->first, origin->second, 0);
        tile = moved;
    }
    mat4 projected;
    multiplyMat4(projected, projectionFor(frame, nearClipped, aligned), tile);
    return TileDrawItem::translatedMatrix(world, projected, translate, anchorIsViewport, frame.state,
                                          inViewportPixelUnits);
}

mat4 EvaluatedLayerTweaker::multiplyWithProjectionMatrix(const mat4& matrix, const FrameDrawContext& frame,
                                                         bool nearClipped, bool aligned) {
    mat4 out;
    multiplyMat4(out, projectionFor(frame, nearClipped, aligned), matrix);
    return out;
}

double EvaluatedLayerTweaker::pixelsToTileUnits(const OverscaledTileID& id, double zoom) {
    // At a zoom equal to the tile's own this is 8192 / 512 = 16 units per pixel; one zoom further
    // in, it is 8.
    return 8192.0 / (512.0 * std::exp2(zoom - id.canonical.z));
}

std::array<float, 16> EvaluatedLayerTweaker::toFloats(const mat4& matrix) {
    std::array<float, 16> out{};
    for (std::size_t i = 0; i < 16; ++i)
        out[i] = static_cast<float>(matrix[i]);
    return out;
}

}  // namespace vdr
