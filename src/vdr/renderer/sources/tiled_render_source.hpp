#pragma once

#include <vdr/renderer/feature_state_store.hpp>
#include <vdr/renderer/source_tile_manager.hpp>
#include <vdr/renderer/sources/render_source.hpp>

#include <memory>
#include <vector>

namespace vdr {

// The base of every source whose content comes in tiles: the tile pyramid,
// the render tiles of the last prepare and the feature states.
class TiledRenderSource : public RenderSource {
public:
    ~TiledRenderSource() override;

    bool isLoaded() const override;
    std::unique_ptr<RenderItem> createRenderItem() override;
    void prepare(const SourcePrepareParameters& parameters) override;
    void updateFadingTiles() override;
    bool hasFadingTiles() const override;

    // Leaves out the tiles held only for fading.
    RenderTiles getRenderTiles() const override;
    // Every render tile: higher zoom first, then by row and column as the camera's bearing turns them.
    RenderTiles getSortedRenderTiles() const override;
    Tile* getRenderedTile(const WorldTileID& id) const override;
    std::shared_ptr<std::vector<TileDrawItem>> getRenderTileList() const override { return renderTiles; }

    QueryResult queryRenderedFeatures(const std::vector<ScreenPoint>& geometry, const TransformState& transformState,
                                      const std::unordered_map<std::string, const RenderLayerBase*>& layers,
                                      const FeatureQueryOptions& options, const mat4& projectionMatrix) const override;
    std::vector<QueriedFeature> querySourceFeatures(const SourceQueryOptions& options) const override;

    void setFeatureState(const std::optional<std::string>& sourceLayer, const std::string& featureID,
                         const PropertyMap& state) override;
    void getFeatureState(PropertyMap& state, const std::optional<std::string>& sourceLayer,
                         const std::string& featureID) const override;
    void removeFeatureState(const std::optional<std::string>& sourceLayer, const std::optional<std::string>& featureID,
                            const std::optional<std::string>& stateKey) override;
    void setCacheEnabled(bool enabled) override;
    void reduceMemoryUse() override;
    void dumpDebugLogs() const override;

    const SourceTileManager& getTileManager() const { return tileManager; }

protected:
    TiledRenderSource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler);

    SourceTileManager tileManager;
    // Replaced wholesale by each prepare; render items of earlier frames keep theirs.
    std::shared_ptr<std::vector<TileDrawItem>> renderTiles;
    mutable RenderTiles filteredCache;
    mutable RenderTiles sortedCache;
    float bearing = 0;
    FeatureStateStore featureStates;
};

}  // namespace vdr
