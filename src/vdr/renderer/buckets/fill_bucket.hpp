#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/renderer/buckets/draw_segment.hpp>
#include <vdr/renderer/buckets/paint_value_binder.hpp>
#include <vdr/style/bucket.hpp>

#include <array>
#include <map>
#include <memory>
#include <string>

namespace vdr {

class LayerPropertySnapshot;
namespace style {
class FillLayerProperties;
}  // namespace style

// Style layer id to that layer's evaluated properties, in id order.
using LayerPropertiesByID = std::map<std::string, std::shared_ptr<const LayerPropertySnapshot>>;

// The fill paint properties that may be data-driven, for one layer.
struct FillBinders {
    std::unique_ptr<PaintValueBinder<Color>> fillColor;
    std::unique_ptr<PaintValueBinder<float>> fillOpacity;
    std::unique_ptr<PaintValueBinder<Color>> fillOutlineColor;
    std::unique_ptr<PaintValueBinder<PatternImage>> fillPattern;

    std::array<PaintValueBinderBase*, 4> all() const {
        return {fillColor.get(), fillOpacity.get(), fillOutlineColor.get(), fillPattern.get()};
    }
};

// Fill geometry of one tile for the fill layers of one layout: vertices,
// interior triangles and outlines, with each layer's per-vertex paint values.
// Filled on a tile worker, then read on the render thread.
class FillBucket final : public Bucket {
public:
    // Every snapshot is a fill layer's.
    FillBucket(const LayerPropertiesByID& layers, float zoom);
    ~FillBucket() override;

    void insertFeature(const TileDataFeature& feature, const GeometryCollection& geometry,
                       const ImagePositions& patternPositions, const PatternLayerMap& patterns,
                       std::size_t featureIndex, const CanonicalTileID& canonical) override;
    void updateFeatureStates(const FeatureStates& states, const TileDataLayer& layer, const std::string& layerID,
                             const ImagePositions& patternPositions) override;
    void upload(gfx::UploadPass& pass) override;
    bool hasGeometry() const override;
    float queryRadius(const RenderLayerBase& layer) const override;

    const std::shared_ptr<gfx::IndexVector> lines = std::make_shared<gfx::IndexVector>();
    DrawSegmentList lineSegments;
    const std::shared_ptr<gfx::VertexVector2S> vertices = std::make_shared<gfx::VertexVector2S>();
    const std::shared_ptr<gfx::IndexVector> triangles = std::make_shared<gfx::IndexVector>();
    DrawSegmentList triangleSegments;
    std::map<std::string, FillBinders> binders;

private:
    std::map<std::string, std::shared_ptr<const style::FillLayerProperties>> properties;
};

}  // namespace vdr
