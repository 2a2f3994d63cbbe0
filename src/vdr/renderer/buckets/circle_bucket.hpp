#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/renderer/buckets/draw_segment.hpp>
#include <vdr/renderer/buckets/fill_bucket.hpp>
#include <vdr/renderer/buckets/paint_value_binder.hpp>
#include <vdr/style/bucket.hpp>
#include <vdr/util/map_mode.hpp>

#include <array>
#include <map>
#include <memory>
#include <string>

namespace vdr {

namespace style {
class CircleLayerProperties;
}  // namespace style

// The circle paint properties that may be data-driven, for one layer.
struct CirclePaintBinders {
    std::unique_ptr<PaintValueBinder<float>> circleBlur;
    std::unique_ptr<PaintValueBinder<Color>> circleColor;
    std::unique_ptr<PaintValueBinder<float>> circleOpacity;
    std::unique_ptr<PaintValueBinder<float>> circleRadius;
    std::unique_ptr<PaintValueBinder<Color>> circleStrokeColor;
    std::unique_ptr<PaintValueBinder<float>> circleStrokeOpacity;
    std::unique_ptr<PaintValueBinder<float>> circleStrokeWidth;

    std::array<PaintValueBinderBase*, 7> all() const {
        return {circleBlur.get(),        circleColor.get(),         circleOpacity.get(),    circleRadius.get(),
                circleStrokeColor.get(), circleStrokeOpacity.get(), circleStrokeWidth.get()};
    }
};

// One screen-facing quad per point of the circle layers of one tile. Filled
// by its layout on a tile worker, then read on the render thread.
class CircleBucket final : public Bucket {
public:
    // Every snapshot is a circle layer's.
    CircleBucket(const LayerPropertiesByID& layers, MapMode mode, float zoom);
    ~CircleBucket() override;

    // The quads of one feature's points, then every layer's binders up to the new vertex count.
    void addFeaturePoints(const TileDataFeature& feature, const GeometryCollection& geometry, std::size_t featureIndex,
                          float sortKey, const CanonicalTileID& canonical);

    void updateFeatureStates(const FeatureStates& states, const TileDataLayer& layer, const std::string& layerID,
                             const ImagePositions& patternPositions) override;
    void upload(gfx::UploadPass& pass) override;
    bool hasGeometry() const override;
    float queryRadius(const RenderLayerBase& layer) const override;

    const std::shared_ptr<gfx::VertexVector2S> sharedVertices = std::make_shared<gfx::VertexVector2S>();
    const std::shared_ptr<gfx::IndexVector> sharedTriangles = std::make_shared<gfx::IndexVector>();
    DrawSegmentList segments;
    std::map<std::string, CirclePaintBinders> paintBinders;
    const MapMode mode;

private:
    std::map<std::string, std::shared_ptr<const style::CircleLayerProperties>> properties;
};

}  // namespace vdr
