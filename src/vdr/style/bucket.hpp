#pragma once

#include <vdr/style/image_position.hpp>
#include <vdr/style/feature_states.hpp>
#include <vdr/util/source_location.hpp>
#include <vdr/util/tile_geometry.hpp>

#include <atomic>
#include <cstddef>
#include <string>

namespace vdr {

class RenderLayerBase;
class TileDataFeature;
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
    // A debug check; callers ignore its answer.
    virtual bool checkIntegrity(util::SourceLocation where = util::SourceLocation::current()) const { return true; }

    std::atomic<bool> uploaded{false};
};

}  // namespace vdr
