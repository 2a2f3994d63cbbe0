#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/renderer/buckets/draw_segment.hpp>
#include <vdr/renderer/buckets/paint_value_binder.hpp>
#include <vdr/style/bucket.hpp>
#include <vdr/style/bucket_parameters.hpp>
#include <vdr/util/map_mode.hpp>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vdr {

class LayerPropertySnapshot;

// The heatmap paint properties that may be data-driven, for one layer.
struct HeatmapBinders {
    std::unique_ptr<PaintValueBinder<float>> heatmapRadius;
    std::unique_ptr<PaintValueBinder<float>> heatmapWeight;

    std::array<PaintValueBinderBase*, 2> all() const { return {heatmapRadius.get(), heatmapWeight.get()}; }
};

// One kernel quad per point of the heatmap layers of one tile: the corner's
// extrusion rides in the low bit of the doubled position. Filled on a tile
// worker, then read on the render thread.
class HeatmapBucket final : public Bucket {
public:
    // Every snapshot of the group is a heatmap layer's.
    HeatmapBucket(const BucketParameters& parameters,
                  const std::vector<std::shared_ptr<const LayerPropertySnapshot>>& layers);
    ~HeatmapBucket() override;

    // Points outside the tile are dropped in every map mode.
    void insertFeature(const TileDataFeature& feature, const GeometryCollection& geometry,
                       const ImagePositions& imagePositions, const PatternLayerMap& patterns, std::size_t featureIndex,
                       const CanonicalTileID& canonical) override;
    void upload(gfx::UploadPass& pass) override;
    bool hasGeometry() const override { return !segments.empty(); }

    const std::shared_ptr<gfx::VertexVector2S> sharedVertices = std::make_shared<gfx::VertexVector2S>();
    const std::shared_ptr<gfx::IndexVector> sharedTriangles = std::make_shared<gfx::IndexVector>();
    DrawSegmentList segments;
    std::map<std::string, HeatmapBinders> paintPropertyBinders;
    const MapMode mode;
};

}  // namespace vdr
