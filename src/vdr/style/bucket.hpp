#pragma once

#include <vdr/style/feature_states.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/util/cross_tile_id_set.hpp>
#include <vdr/util/source_location.hpp>
#include <vdr/util/tile_geometry.hpp>
#include <vdr/util/unique_id.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

namespace vdr {

class CrossTileSymbolLayerIndex;
class Placement;
class RenderLayerBase;
class TileDataFeature;
class TransformState;
struct BucketPlacementData;
struct PlacementTile;
class TileDataLayer;
struct CanonicalTileID;
namespace gfx {
class UploadPass;
}  // namespace gfx

// The renderable geometry of one layer group in one tile. Built on a tile
// worker, then shared read-only with the render thread, which uploads it.
class Bucket {
public:
    virtual ~Bucket() = default;

    virtual void insertFeature(const TileDataFeature& feature, const GeometryCollection& geometry,
                               const ImagePositions& imagePositions, const PatternLayerMap& patterns,
                               std::size_t featurePosition, const CanonicalTileID& canonical) {}
    virtual void updateFeatureStates(const FeatureStates& states, const TileDataLayer& layer,
                                     const std::string& layerID, const ImagePositions& patternPositions) {}
    virtual void upload(gfx::UploadPass& pass) = 0;
    virtual bool hasGeometry() const = 0;
    // In tile units.
    virtual float queryRadius(const RenderLayerBase& layer) const { return 0; }
    // The bucket instance id and whether the index did not hold the bucket yet.
    virtual std::pair<std::uint32_t, bool> registerInCrossTileIndex(CrossTileSymbolLayerIndex& index,
                                                                    const PlacementTile& renderTile) {
        return {0, false};
    }
    // Only buckets with labels take part in placement.
    virtual void place(Placement& placement, const BucketPlacementData& data, CrossTileIDSet& seenCrossTileIDs) {}
    virtual void refreshPlacedVertices(Placement& placement, bool updateOpacities, const TransformState& state,
                                       const PlacementTile& renderTile, CrossTileIDSet& seenCrossTileIDs) {}
    // A debug check; callers ignore its answer.
    virtual bool checkIntegrity(util::SourceLocation where = util::SourceLocation::current()) const { return true; }

    // Cleared whenever the data changes after construction, so the next frame uploads again.
    std::atomic<bool> uploaded{false};
    // Drawables built from the bucket carry it, so a replaced bucket is noticed.
    const std::uint64_t bucketId = util::nextUniqueId();
};

}  // namespace vdr
