#pragma once

#include <vdr/actor/mailbox.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/style/sources/tileset.hpp>
#include <vdr/tile/retained_tile_cache.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/mat4.hpp>
#include <vdr/util/screen_point.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdr {

class FeatureStateStore;
class LayerPropertySnapshot;
class RenderLayerBase;
class Tile;
class TileStatusObserver;
class TransformState;
struct FeatureQueryOptions;
struct QueriedFeature;
struct SourceQueryOptions;
struct TileCreateParams;

// The tile set of one tile-based render source: which tiles it needs, keeps,
// draws and hands to its cache each frame. Render thread only.
class SourceTileManager {
public:
    using TileFactory = std::function<std::unique_ptr<Tile>(const OverscaledTileID&, TileStatusObserver*)>;
    using Layers = std::vector<std::shared_ptr<const LayerPropertySnapshot>>;
    using RenderedTiles = std::map<WorldTileID, std::reference_wrapper<Tile>>;
    using QueryResult = std::unordered_map<std::string, std::vector<QueriedFeature>>;

    explicit SourceTileManager(TaggedScheduler scheduler);
    ~SourceTileManager();
    SourceTileManager(const SourceTileManager&) = delete;
    SourceTileManager& operator=(const SourceTileManager&) = delete;

    void setObserver(TileStatusObserver* observer);

    void update(const Layers& layers, bool needsRendering, bool needsRelayout, const TileCreateParams& parameters,
                const style::Source::Impl& source, std::uint16_t tileSize, ZoomRange zoomRange,
                const std::optional<GeoBounds>& bounds, const TileFactory& createTile);

    // True when every held tile is loaded and not pending.
    bool isLoaded() const;
    // A held tile, else a cached one, else null.
    Tile* getTile(const OverscaledTileID& id) const;
    Tile* getRenderedTile(const WorldTileID& id) const;
    const RenderedTiles& getRenderedTiles() const { return renderedTiles_; }
    const std::map<OverscaledTileID, std::unique_ptr<Tile>>& getTiles() const { return tiles_; }
    const RetainedTileCache& getCache() const { return cache_; }

    void queryRenderedFeatures(QueryResult& result, const std::vector<ScreenPoint>& geometry,
                               const TransformState& transformState,
                               const std::unordered_map<std::string, const RenderLayerBase*>& layers,
                               const FeatureQueryOptions& options, const mat4& projectionMatrix,
                               const FeatureStateStore* featureStates) const;
    void querySourceFeatures(std::vector<QueriedFeature>& result, const SourceQueryOptions& options) const;

    // Tells every rendered tile which parts of it no rendered descendant covers.
    void computeTileMasks();
    void updateFadingTiles();
    bool hasFadingTiles() const { return fadingTiles_; }
    void clearAll();
    void reduceMemoryUse();
    void setCacheEnabled(bool enabled) { cacheEnabled_ = enabled; }
    void dumpDebugLogs() const;

private:
    std::map<OverscaledTileID, std::unique_ptr<Tile>> tiles_;
    RetainedTileCache cache_;
    RenderedTiles renderedTiles_;
    // The ids an update retains, sorted; kept between updates so that a steady frame allocates nothing for them.
    std::vector<OverscaledTileID> retained_;
    TileStatusObserver* observer_;
    float previousLongitude_ = 0;
    bool fadingTiles_ = false;
    bool cacheEnabled_ = true;
};

}  // namespace vdr
