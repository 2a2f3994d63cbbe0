#pragma once

#include <vdr/style/layer.hpp>
#include <vdr/util/feature.hpp>
#include <vdr/util/mat4.hpp>
#include <vdr/util/tile_geometry.hpp>

#include <memory>

namespace vdr {

class TileDataFeature;
class TransformState;

// What the style's registry hands out for a layer and what feature queries
// call; the renderer's RenderLayer derives from it. Lives on the render thread.
class RenderLayerBase {
public:
    explicit RenderLayerBase(std::shared_ptr<const style::Layer::Impl> impl) : baseImpl(std::move(impl)) {}
    virtual ~RenderLayerBase() = default;

    // Whether the feature as drawn meets the query geometry; layer types
    // without a hit test never match.
    virtual bool intersectsFeature(const TilePointList& queryGeometry, const TileDataFeature& feature, float zoom,
                                   const TransformState& transformState, float pixelsToTileUnits,
                                   const mat4& positionMatrix, const PropertyMap& featureState) const {
        return false;
    }

    // The renderer replaces it when the style layer changes.
    std::shared_ptr<const style::Layer::Impl> baseImpl;
};

}  // namespace vdr
