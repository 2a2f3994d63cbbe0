#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/renderer/buckets/draw_segment.hpp>
#include <vdr/renderer/buckets/fill_bucket.hpp>
#include <vdr/renderer/buckets/paint_value_binder.hpp>
#include <vdr/style/bucket.hpp>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace vdr {

namespace style {
class FillExtrusionLayerProperties;
}  // namespace style

// x, y ("a_pos"), then nx, ny, nz, edge distance ("a_normal_ed").
using FillExtrusionVertex = std::array<std::int16_t, 6>;

// The fill-extrusion paint properties that may be data-driven, for one layer.
struct FillExtrusionPaintBinders {
    std::unique_ptr<PaintValueBinder<float>> fillExtrusionBase;
    std::unique_ptr<PaintValueBinder<Color>> fillExtrusionColor;
    std::unique_ptr<PaintValueBinder<float>> fillExtrusionHeight;
    std::unique_ptr<PaintValueBinder<PatternImage>> fillExtrusionPattern;

    std::array<PaintValueBinderBase*, 4> all() const {
        return {fillExtrusionBase.get(), fillExtrusionColor.get(), fillExtrusionHeight.get(),
                fillExtrusionPattern.get()};
    }
};

// Roofs and walls of the extruded polygons of one tile; the vertex shader
// lifts each vertex to its feature's base or height. Filled on a tile worker,
// then read on the render thread.
class FillExtrusionBucket final : public Bucket {
public:
    // Every snapshot is a fill-extrusion layer's.
    FillExtrusionBucket(const LayerPropertiesByID& layers, float zoom);
    ~FillExtrusionBucket() override;

    // A polygon whose roof and walls 16-bit indices cannot address is left
    // out whole, with a warning; the feature's other polygons are written.
    void insertFeature(const TileDataFeature& feature, const GeometryCollection& geometry,
                       const ImagePositions& patternPositions, const PatternLayerMap& patterns,
                       std::size_t featureIndex, const CanonicalTileID& canonical) override;
    void updateFeatureStates(const FeatureStates& states, const TileDataLayer& layer, const std::string& layerID,
                             const ImagePositions& patternPositions) override;
    void upload(gfx::UploadPass& pass) override;
    bool hasGeometry() const override;
    float queryRadius(const RenderLayerBase& layer) const override;

    const std::shared_ptr<gfx::VertexVector<FillExtrusionVertex>> sharedVertices =
        std::make_shared<gfx::VertexVector<FillExtrusionVertex>>();
    const std::shared_ptr<gfx::IndexVector> sharedTriangles = std::make_shared<gfx::IndexVector>();
    DrawSegmentList segments;
    std::unordered_map<std::string, FillExtrusionPaintBinders> paintBinders;

private:
    std::map<std::string, std::shared_ptr<const style::FillExtrusionLayerProperties>> properties;
};

}  // namespace vdr
