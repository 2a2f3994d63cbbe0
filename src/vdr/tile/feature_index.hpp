#pragma once

#include <vdr/tile/cell_grid_index.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/util/mat4.hpp>
#include <vdr/util/tile_geometry.hpp>
#include <vdr/util/tile_id.hpp>
#include <vdr/util/unordered_map.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vdr {

class FeatureStateReader;
class RenderLayerBase;
class TileData;
class TransformState;

// A feature in the index; the two names point into the index's own tables.
struct IndexedFeatureRef {
    std::uint32_t featurePos = 0;
    std::uint32_t insertOrder = 0;
    std::reference_wrapper<const std::string> sourceLayerName;
    std::reference_wrapper<const std::string> leaderLayerId;
    std::uint32_t bucketInstance = 0;
    std::uint16_t collisionGroup = 0;
};

// An IndexedFeatureRef that keeps its own copies of the two names, for labels
// that outlive the index they came from.
class OwningIndexedFeatureRef {
public:
    explicit OwningIndexedFeatureRef(const IndexedFeatureRef& ref);
    OwningIndexedFeatureRef(const IndexedFeatureRef& ref, std::uint32_t bucketInstance, std::uint16_t collisionGroup);
    OwningIndexedFeatureRef(std::uint32_t featurePos, std::uint32_t insertOrder, std::string sourceLayerName,
                            std::string leaderLayerId, std::uint32_t bucketInstance, std::uint16_t collisionGroup);
    OwningIndexedFeatureRef(const OwningIndexedFeatureRef& other);
    OwningIndexedFeatureRef& operator=(const OwningIndexedFeatureRef& other);
    OwningIndexedFeatureRef& operator=(OwningIndexedFeatureRef&& other) noexcept;

    const IndexedFeatureRef& ref() const { return ref_; }

private:
    std::string sourceLayerName;
    std::string leaderLayerId;
    IndexedFeatureRef ref_;
};

// Decimal text for integer ids, the shortest form for doubles, the string
// itself; none for the null id.
std::optional<std::string> featureIdentifierToString(const FeatureIdentifier& id);

using QueryResult = std::unordered_map<std::string, std::vector<QueriedFeature>>;
using RenderLayerMap = std::unordered_map<std::string, const RenderLayerBase*>;

// The features of one parse pass in a grid over the tile square, for
// rendered-feature queries. Filled on the tile's worker, then read-only.
class FeatureIndex {
public:
    explicit FeatureIndex(std::unique_ptr<const TileData> tileData);
    ~FeatureIndex();

    void insert(const GeometryCollection& geometries, std::uint32_t featurePos, const std::string& sourceLayerName,
                const std::string& leaderLayerId);
    void setLayerIds(const std::string& leaderLayerId, std::vector<std::string> layerIds);

    void query(QueryResult& result, const TilePointList& queryGeometry, const TransformState& transformState,
               const mat4& positionMatrix, double tileSize, double scale, const FeatureQueryOptions& options,
               const WorldTileID& tileID, const RenderLayerMap& layers, float additionalPadding,
               const FeatureStateReader* featureStates) const;

    static std::optional<TilePointList> translateQueryGeometry(const TilePointList& queryGeometry,
                                                               const std::array<float, 2>& translate,
                                                               bool anchoredToViewport, float bearing,
                                                               float pixelsToTileUnits);

    const TileData* getData() const { return tileData.get(); }
    CellGridIndex<IndexedFeatureRef>& getGrid() { return grid; }

private:
    struct QueryContext;
    void addQueriedFeature(QueryResult& result, const IndexedFeatureRef& ref, const QueryContext& context) const;

    CellGridIndex<IndexedFeatureRef> grid;
    std::uint32_t insertCounter = 0;
    // Node-based, so the interned names keep their addresses.
    std::unordered_map<std::string, std::vector<std::string>> leaderLayers;
    std::unordered_set<std::string> sourceLayerPool;
    std::unique_ptr<const TileData> tileData;
};

}  // namespace vdr
