#pragma once

#include <vdr/renderer/buckets/fill_bucket.hpp>
#include <vdr/renderer/buckets/line_bucket.hpp>
#include <vdr/renderer/buckets/pattern_dependency.hpp>
#include <vdr/style/bucket_layout.hpp>
#include <vdr/style/bucket_parameters.hpp>
#include <vdr/util/map_mode.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vdr {

class TileDataFeature;
class TileDataLayer;
class LayerPropertySnapshot;
using LayerPropertyGroup = std::vector<std::shared_ptr<const LayerPropertySnapshot>>;

// Style layer id to the pattern images one feature needs for that layer.
using PatternLayerDependencies = std::map<std::string, PatternDependency>;

// One feature a layout kept: it passed the group's filter.
struct PatternFeature {
    std::uint32_t featureIndex = 0;
    std::unique_ptr<TileDataFeature> feature;
    PatternLayerDependencies patterns;
    float sortKey = 0;
};

// Lays out one group of circle, fill, fill-extrusion or line layers of a
// tile: filters and orders the source layer's features once, collects the
// pattern images they need, and builds the group's bucket when the images
// are known. Lives on one tile worker.
class PatternBucketLayout final : public BucketLayout {
public:
    enum class Kind : std::uint8_t { Circle, Fill, FillExtrusion, Line };

    // Records the pattern images in the parameters' image dependencies.
    PatternBucketLayout(Kind kind, const LayoutParameters& parameters, std::unique_ptr<TileDataLayer> sourceLayer,
                        const LayerPropertyGroup& group);
    ~PatternBucketLayout() override;

    void createBucket(const ImagePositions& imagePositions, FeatureIndex& featureIndex, LayerRenderDataMap& renderData,
                      bool firstLoad, bool showCollisionBoxes, const CanonicalTileID& canonical) override;
    bool hasLabels() const override { return true; }
    bool hasDependencies() const override { return hasPattern; }

    const std::vector<PatternFeature>& keptFeatures() const { return features; }

    const Kind kind;
    LayerPropertiesByID layerProperties;
    std::string bucketLeaderId;
    float zoom = 0;
    MapMode mode = MapMode::Continuous;
    std::uint32_t overscaling = 1;
    std::string sourceLayerName;
    bool hasPattern = false;
    LineLayoutValues lineLayout;

private:
    std::unique_ptr<TileDataLayer> sourceLayer;
    std::vector<PatternFeature> features;
};

}  // namespace vdr
