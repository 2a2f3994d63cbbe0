#pragma once

#include <vdr/storage/resource.hpp>
#include <vdr/style/feature_states.hpp>
#include <vdr/util/chrono.hpp>
#include <vdr/util/mat4.hpp>
#include <vdr/util/tile_geometry.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdr {

class FeatureStateReader;
class LayerPropertySnapshot;
class RenderLayerBase;
class TileDrawData;
class TileStatusObserver;
class TransformState;
struct FeatureQueryOptions;
struct QueriedFeature;
struct SourceQueryOptions;

// How much a render source wants a tile's data.
enum class TileNeed : std::uint8_t {
    Optional = 0,  // use it if it can be had without the network
    Required = 1,  // load it, from the network if need be
};

// Copied by a tile's loader into its tile resource.
struct TileRefreshParams {
    Duration minimumRefreshInterval{};
    bool transient = false;

    friend bool operator==(const TileRefreshParams&, const TileRefreshParams&) = default;
};

// Canonical ids relative to a tile: z is the depth below it.
using TileMask = std::set<CanonicalTileID>;

// The base of every tile. Lives on the thread that created it (the render
// thread); work on other threads reaches it only through its own mailbox.
class Tile {
public:
    enum class Kind : std::uint8_t {
        Geometry = 0,
        Raster = 1,
        RasterDEM = 2,
    };

    Tile(const Tile&) = delete;
    Tile& operator=(const Tile&) = delete;
    virtual ~Tile();

    virtual void reportTileAction(TileAction action);
    virtual std::unique_ptr<TileDrawData> createRenderSnapshot() = 0;
    virtual void setNeed(TileNeed) {}
    virtual void setRefreshParams(const TileRefreshParams&) {}
    virtual void cancel() = 0;
    // Whether the tile's render data uses the layer.
    virtual bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>& properties) = 0;
    virtual void setCollisionDebug(bool) {}
    virtual void setLayers(const std::vector<std::shared_ptr<const LayerPropertySnapshot>>&) {}
    virtual void setMask(TileMask&&) {}
    virtual void findRenderedFeatures(std::unordered_map<std::string, std::vector<QueriedFeature>>& result,
                                      const TilePointList& queryGeometry, const TransformState& transformState,
                                      const std::unordered_map<std::string, const RenderLayerBase*>& layers,
                                      const FeatureQueryOptions& options, const mat4& projectionMatrix,
                                      const FeatureStateReader* featureStates) {}
    virtual void findSourceFeatures(std::vector<QueriedFeature>& result, const SourceQueryOptions& options) {}
    virtual float queryPadding(const std::unordered_map<std::string, const RenderLayerBase*>& layers) { return 0; }
    virtual bool keepForFade() const { return false; }
    virtual void resetFadeState() {}
    virtual void markFadeRendered() {}
    virtual void advanceFadeAfterPlacement() {}
    virtual void setFeatureStates(const LayerFeatureStates&) {}
    // Whether the tile's buckets already carry every feature state it was
    // given, so that changes alone keep them right; tiles that cannot tell
    // get the complete states at every prepare.
    virtual bool holdsFeatureStates() const { return false; }

    // Sets cacheTried and tells the observer the tile changed.
    void markCacheTried();
    bool isComplete() const { return loaded && !pending; }
    void dumpDebugLogs() const;

    const Kind kind;
    // The tile pyramid shifts the wrap when the camera crosses a world copy.
    OverscaledTileID id;
    const std::string sourceID;
    std::optional<Timestamp> modified;
    std::optional<Timestamp> expires;
    bool needsTileMask = false;
    bool cacheTried = false;
    bool renderable = false;
    bool pending = false;
    bool loaded = false;
    // Whether a rendered layer draws from the tile; the tile pyramid sets it every frame.
    bool usedByRenderedLayers = false;

protected:
    // Without an observer the tile reports to nullTileStatusObserver().
    Tile(Kind kind, OverscaledTileID id, std::string sourceID, TileStatusObserver* observer);

    TileStatusObserver& observer;
};

}  // namespace vdr
