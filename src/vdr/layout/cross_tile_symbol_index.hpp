#pragma once

#include <vdr/util/mat4.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vdr {

class SymbolInstance;
class SymbolPlacementBucket;
struct LayerPlacementData;

// Ids a label shares with its duplicates in other tiles and zoom levels.
inline constexpr std::uint32_t unassignedCrossTileID = 0;
inline constexpr std::uint32_t invalidCrossTileID = 0xFFFFFFFFu;

using CrossTileIDs = std::unordered_set<std::uint32_t>;

// A label's anchor brought to the coord's zoom in 1/32 tile units.
std::pair<std::int64_t, std::int64_t> scaledKeyCoordinates(const OverscaledTileID& coord,
                                                           const SymbolInstance& instance,
                                                           const OverscaledTileID& instanceTile);

// The labels of one bucket of one tile, by key, for matching other buckets against.
class TileLayerIndex {
public:
    struct Entry {
        std::uint32_t crossTileID = 0;
        std::int64_t x = 0;
        std::int64_t y = 0;
    };

    TileLayerIndex(const OverscaledTileID& coord, const std::vector<SymbolInstance>& instances,
                   std::uint32_t bucketInstanceID, std::string bucketLeaderID);

    // Gives unassigned instances of the bucket the ids of matching labels here.
    void findMatches(SymbolPlacementBucket& bucket, const OverscaledTileID& newTile, CrossTileIDs& usedIDs) const;

    OverscaledTileID coord;
    std::uint32_t bucketInstanceID = 0;
    std::string bucketLeaderID;
    std::unordered_map<std::u16string, std::vector<Entry>> entries;
};

// The tile indexes of one symbol layer, by overscaled zoom.
class CrossTileSymbolLayerIndex {
public:
    explicit CrossTileSymbolLayerIndex(std::uint32_t& idCounter);

    bool addBucket(const OverscaledTileID& tileID, const mat4& tileMatrix, SymbolPlacementBucket& bucket);
    bool removeStaleBuckets(const std::unordered_set<std::uint32_t>& currentIDs);
    void releaseBucketIds(std::uint8_t zoom, const TileLayerIndex& index);
    // Keeps the indexes under the camera when it jumps by whole worlds.
    void shiftForWrapJump(float longitude);

    std::map<std::uint8_t, std::map<OverscaledTileID, TileLayerIndex>> zoomIndexes;
    std::map<std::uint8_t, CrossTileIDs> usedIDs;
    float lastLongitude = 0;

private:
    std::uint32_t nextID();

    std::uint32_t& idCounter;
};

// Hands out cross-tile ids for every symbol layer. Lives with the render
// scene and is used on the render thread during frame preparation.
class CrossTileSymbolIndex {
public:
    enum AddResult : std::uint32_t { BucketsIndexed = 1, StaleRemoved = 2 };

    CrossTileSymbolIndex() = default;
    // The layer indexes hold a reference to the counter.
    CrossTileSymbolIndex(const CrossTileSymbolIndex&) = delete;
    CrossTileSymbolIndex& operator=(const CrossTileSymbolIndex&) = delete;

    std::uint32_t addLayer(const LayerPlacementData& layer, float longitude);
    void pruneUnusedLayers(const std::set<std::string>& usedLayers);
    void reset();

    std::map<std::string, CrossTileSymbolLayerIndex> layerIndexes;
    std::uint32_t idCounter = 0;
};

}  // namespace vdr
