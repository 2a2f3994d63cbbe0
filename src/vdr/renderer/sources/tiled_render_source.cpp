/*
 * Builds a fresh list of draw items from the manager's rendered tiles on each prepare and serves
 * it to render items and layers. The filtered and sorted views are made from that list on first
 * request and kept until the next prepare; their entries are raw pointers into the list, so a view
 * is usable only while its list lives. Queries and cache control go to tileManager, feature states
 * to featureStates, which meets the new draw items during prepare.
 */
#include <vdr/renderer/sources/tiled_render_source.hpp>

#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/source_prepare_parameters.hpp>
#include <vdr/renderer/sources/tile_source_render_item.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/util/transform_state.hpp>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace vdr {

// renderTiles starts as an empty list, not null, because the view getters dereference it and may
// run before the first prepare.
TiledRenderSource::TiledRenderSource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler)
    : RenderSource(std::move(impl)),
      tileManager(std::move(scheduler)),
      renderTiles(std::make_shared<std::vector<TileDrawItem>>()) {
    tileManager.setObserver(this);
}

TiledRenderSource::~TiledRenderSource() = default;

bool TiledRenderSource::isLoaded() const {
    return tileManager.isLoaded();
}

// Shares the current list instead of copying it. Called before the frame's prepare, it would hand
// out the previous frame's tiles.
std::unique_ptr<RenderItem> TiledRenderSource::createRenderItem() {
    return std::make_unique<TileSourceRenderItem>(renderTiles, baseImpl->id);
}

void TiledRenderSource::prepare(const SourcePrepareParameters& parameters) {
    // Kept in radians for getSortedRenderTiles, which is given no transform of its own.
    bearing = float(parameters.transform.state.getBearing());
    // Both views point into the list about to be replaced, so they must go with it.
    filteredCache = nullptr;
    sortedCache = nullptr;

    auto tiles = std::make_shared<std::vector<TileDrawItem>>();
    tiles->reserve(tileManager.getRenderedTiles().size());
    for (const auto& [id, tile] : tileManager.getRenderedTiles()) {
        tiles->emplace_back(id, tile.get());
        tiles->back().prepare(parameters);
    }
    // Runs once every item exists and before the list is published in renderTiles.
    featureStates.coalesceChanges(*tiles);
    renderTiles = std::move(tiles);
}

void TiledRenderSource::updateFadingTiles() {
    tileManager.updateFadingTiles();
}

bool TiledRenderSource::hasFadingTiles() const {
    return tileManager.hasFadingTiles();
}

RenderSource::RenderTiles TiledRenderSource::getRenderTiles() const {
    // Null means not built since the last prepare; an empty view is a valid result and is not
    // rebuilt. The cache is written in a const method without a lock, so calls must not overlap.
    if (!filteredCache) {
        auto list = std::make_shared<std::vector<const TileDrawItem*>>();
        list->reserve(renderTiles->size());
        for (const auto& item : *renderTiles) {
            if (!item.isHeldForFade())
                list->push_back(&item);
        }
        filteredCache = std::move(list);
    }
    return filteredCache;
}

RenderSource::RenderTiles TiledRenderSource::getSortedRenderTiles() const {
    if (!sortedCache) {
        auto list = std::make_shared<std::vector<const TileDrawItem*>>();
        list->reserve(renderTiles->size());
        for (const auto& item : *renderTiles)
            list->push_back(&item);
        const float sinB = std::sin(bearing);
        const float cosB = std::cos(bearing);
        // At bearing 0 the tile (x, y) stays put, so (4, 2) sorts before (3, 5) by row. At a
        // quarter turn they become about (-2, 4) and (-5, 3), and (3, 5) comes first.
        auto rotated = [&](const TileDrawItem& item) {
            const float x = float(item.id.canonical.x);
            const float y = float(item.id.canonical.y);
            return std::pair<float, float>{x * cosB - y * sinB, x * sinB + y * cosB};
        };
        std::sort(list->begin(), list->end(), [&](const TileDrawItem* a, const TileDrawItem* b) {
            const auto [ax, ay] = rotated(*a);
            const auto [bx, by] = rotated(*b);
            // Only z has its sides swapped, which puts zoom 14 before zoom 12 while rows and
            // columns ascend. Items with equal canonical ids compare equal, and std::sort may
            // leave them in either order.
            return std::tie(b->id.canonical.z, ay, ax) < std::tie(a->id.canonical.z, by, bx);
        });
        sortedCache = std::move(list);
    }
    return sortedCache;
}

// Asks the manager, not renderTiles, so the answer can differ from the list of the last prepare.
Tile* TiledRenderSource::getRenderedTile(const WorldTileID& id) const {
    return tileManager.getRenderedTile(id);
}

RenderSource::QueryResult TiledRenderSource::queryRenderedFeatures(
    const std::vector<ScreenPoint>& geometry, const TransformState& transformState,
    const std::unordered_map<std::string, const RenderLayerBase*>& layers, const FeatureQueryOptions& options,
    const mat4& projectionMatrix) const {
    QueryResult result;
    // The feature states are lent to this query; querySourceFeatures works without them.
    tileManager.queryRenderedFeatures(result, geometry, transformState, layers, options, projectionMatrix,
                                      &featureStates);
    return result;
}

std::vector<QueriedFeature> TiledRenderSource::querySourceFeatures(const SourceQueryOptions& options) const {
    std::vector<QueriedFeature> result;
    tileManager.querySourceFeatures(result, options);
    return result;
}

void TiledRenderSource::setFeatureState(const std::optional<std::string>& sourceLayer, const std::string& featureID,
                                        const PropertyMap& state) {
    // The draw items are not touched here; featureStates is given them in the next prepare.
    featureStates.updateState(sourceLayer, featureID, state);
}

void TiledRenderSource::getFeatureState(PropertyMap& state, const std::optional<std::string>& sourceLayer,
                                        const std::string& featureID) const {
    featureStates.getState(state, sourceLayer, featureID);
}

void TiledRenderSource::removeFeatureState(const std::optional<std::string>& sourceLayer,
                                           const std::optional<std::string>& featureID,
                                           const std::optional<std::string>& stateKey) {
    featureStates.removeState(sourceLayer, featureID, stateKey);
}

void TiledRenderSource::setCacheEnabled(bool enabled_) {
    tileManager.setCacheEnabled(enabled_);
}

// Leaves renderTiles and its views as they are until the next prepare.
void TiledRenderSource::reduceMemoryUse() {
    tileManager.reduceMemoryUse();
}

void TiledRenderSource::dumpDebugLogs() const {
    tileManager.dumpDebugLogs();
}

}  // namespace vdr
