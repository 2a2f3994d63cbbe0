#pragma once

#include <vdr/renderer/layer_group.hpp>
#include <vdr/renderer/layer_tweaker.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/util/mat4.hpp>
#include <vdr/util/tile_id.hpp>

#include <array>
#include <memory>
#include <string>

namespace vdr {

class LayerPropertySnapshot;
namespace gfx {
class Drawable;
}  // namespace gfx

// A layer tweaker with the matrix and unit helpers of the hillshade, line, raster,
// symbol and collision tweakers; its layer and evaluation live in LayerTweaker.
class EvaluatedLayerTweaker : public LayerTweaker {
public:
    EvaluatedLayerTweaker(std::string layerId, std::shared_ptr<const LayerPropertySnapshot> properties);

    // The tile's matrix with the drawable's origin, the chosen projection and the translation.
    static mat4 getTileMatrix(const OverscaledTileID& id, const FrameDrawContext& frame,
                              const std::array<float, 2>& translate, bool anchorIsViewport, bool nearClipped,
                              bool inViewportPixelUnits, const gfx::Drawable& drawable, bool aligned);
    static mat4 multiplyWithProjectionMatrix(const mat4& matrix, const FrameDrawContext& frame, bool nearClipped,
                                             bool aligned);
    // 8192 / (512 * 2^(zoom - z)); its inverse is the tile ratio.
    static double pixelsToTileUnits(const OverscaledTileID& id, double zoom);
    // The double matrix as the sixteen floats a std140 mat4 holds.
    static std::array<float, 16> toFloats(const mat4& matrix);

    // Every drawable of either kind of group, in the group's order.
    template <typename Visit>
    static void visitDrawables(LayerGroupBase& group, Visit&& visit) {
        if (group.getKind() == LayerGroupBase::Kind::Tile)
            static_cast<TileLayerGroup&>(group).visitDrawables(visit);
        else
            static_cast<LayerGroup&>(group).visitDrawables(visit);
    }
};

}  // namespace vdr
