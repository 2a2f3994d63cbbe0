/*
 * Works out which tiles a source needs for the current camera, finds others to show for those not
 * yet renderable, and moves the rest to a cache. update() computes ideal and prefetch ids, lets an
 * UpdatePass create, retain and draw tiles, then sweeps from tiles_ what was not retained. tiles_
 * owns the tiles and renderedTiles_ only refers to them, so a rendered tile must also be retained.
 * Masks, fades and queries work on what the last update() left.
 */
#include <vdr/renderer/source_tile_manager.hpp>

#include <vdr/renderer/feature_state_store.hpp>
#include <vdr/renderer/tile_descendants.hpp>
#include <vdr/renderer/tile_range.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/tile/tile_observer.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/tile_cover.hpp>
#include <vdr/util/tile_projection.hpp>
#include <vdr/util/transform_state.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_set>

namespace vdr {

namespace {

constexpr std::uint32_t collisionDebugBit = 0x10;

// Drops overscaledZ, so ids that differ only in that zoom share one entry among the rendered
// tiles.
WorldTileID worldID(const OverscaledTileID& id) {
    return WorldTileID{id.wrap, id.canonical};
}

// The id at a lower overscaled zoom; the canonical tile is shifted only below its own zoom.
OverscaledTileID scaledTo(const OverscaledTileID& id, std::uint8_t z) {
    // With canonical 14/5/9 at overscaled zoom 16, z = 15 keeps 14/5/9, while z = 13 shifts by 1
    // and gives 13/2/4.
    OverscaledTileID parent{z, id.wrap, id.canonical};
    if (z < id.canonical.z) {
        const int shift = id.canonical.z - z;
        parent.canonical = CanonicalTileID{z, id.canonical.x >> shift, id.canonical.y >> shift};
    }
    return parent;
}

// Shifting d's coordinates to id's zoom yields its ancestor there: 3/5/2 against 2/2/1 shifts by 1
// to column 2, row 1, a match. A coarser d is ruled out first, as its shift would be negative.
bool isDescendantOrSame(const CanonicalTileID& d, const CanonicalTileID& id) {
    if (id.z == 0) {
        return true;
    }
    if (d.z < id.z) {
        return false;
    }
    const int shift = d.z - id.z;
    return (d.x >> shift) == id.x && (d.y >> shift) == id.y;
}

// One update's bookkeeping over the manager's containers.
class UpdatePass {
public:
    using Tiles = std::map<OverscaledTileID, std::unique_ptr<Tile>>;

    UpdatePass(Tiles& tiles, RetainedTileCache& cache, SourceTileManager::RenderedTiles& rendered,
               SourceTileManager::RenderedTiles& previouslyRendered, std::vector<OverscaledTileID>& retained,
               const SourceTileManager::Layers& layers, bool needsRelayout, const style::Source::Impl& source,
               const std::optional<TileRange>& range, const SourceTileManager::TileFactory& createTile,
               TileStatusObserver* observer)
        : tiles(tiles),
          cache(cache),
          rendered(rendered),
          previouslyRendered(previouslyRendered),
          retained(retained),
          layers(layers),
          needsRelayout(needsRelayout),
          refresh{source.tileUpdateInterval, source.volatileTiles},
          range(range),
          createTile(createTile),
          observer(observer) {
        retained.clear();
    }

    // Saves a tile from the sweep at the end of update(). The first call for a tile in a pass
    // decides its need; later calls leave it alone, so the order of calls matters. On a relayout
    // each call hands over the layers, even for a tile already listed.
    void retainTile(Tile& tile, TileNeed need) {
        const auto at = std::lower_bound(retained.begin(), retained.end(), tile.id);
        if (at == retained.end() || *at != tile.id) {
            retained.insert(at, tile.id);
            tile.setRefreshParams(refresh);
            tile.setNeed(need);
        }
        if (needsRelayout) {
            tile.setLayers(layers);
        }
    }

    Tile* get(const OverscaledTileID& id) const {
        auto it = tiles.find(id);
        return it == tiles.end() ? nullptr : it->second.get();
    }

    // Takes the tile from the cache, else from the factory, and stores it in tiles_. Null means
    // the id is outside the source's bounds or the factory made nothing; callers then go on to the
    // next id.
    Tile* create(const OverscaledTileID& id) {
        if (range && !range->contains(id.canonical)) {
            return nullptr;
        }
        std::unique_ptr<Tile> tile = cache.pop(id);
        if (!tile) {
            tile = createTile(id, observer);
            if (!tile) {
                return nullptr;
            }
            // Cached tiles skip this, since a relayout empties the cache before the pass starts.
            tile->setLayers(layers);
        }
        // An id already held keeps its tile; the new one is dropped.
        return tiles.try_emplace(id, std::move(tile)).first->second.get();
    }

    // Takes the id out of previouslyRendered even if it is already in rendered, so what remains
    // there is what this update did not draw, and the fade loop in update() walks just that. The
    // node's reference is rebound because another tile may now serve the same id.
    void render(const WorldTileID& id, Tile& tile) {
        // The entry of a tile drawn last frame too moves over with its node.
        auto node = previouslyRendered.extract(id);
        if (!rendered.count(id)) {
            if (node) {
                node.mapped() = tile;
                rendered.insert(std::move(node));
            } else {
                rendered.try_emplace(id, tile);
            }
        }
        tile.resetFadeState();
    }

    // Retains the given ids and, where one is not renderable, looks for replacements: children
    // first, then parents, then deeper descendants. With draw false, tiles are created and
    // retained but not rendered. Null descendants turn the last search off.
    void updateRenderables(const std::vector<OverscaledTileID>& ids, bool draw, const Tiles* descendants,
                           ZoomRange zoomRange, std::optional<std::uint8_t> maxParentOverscale) {
        // Shared by all ids of the call: siblings have the same parents, so a later one stops
        // climbing where an earlier one has already looked.
        std::unordered_set<OverscaledTileID> checked;
        auto renderIf = [&](const WorldTileID& id, Tile& tile) {
            if (draw)
                render(id, tile);
        };

        for (const auto& id : ids) {
            Tile* tile = get(id);
            if (!tile)
                tile = create(id);
            if (!tile)
                continue;

            if (tile->renderable) {
                retainTile(*tile, TileNeed::Required);
                renderIf(worldID(id), *tile);
                continue;
            }

            // Both flags describe the nearest held tile below the parent being looked at; the
            // climb replaces them with each parent's own values.
            bool triedCache = tile->cacheTried;
            bool parentLoaded = tile->loaded;
            retainTile(*tile, TileNeed::Required);

            bool foundChild = false;
            // Below the top zoom a tile has four finer children: 3/2/5 has 4/4/10, 4/5/10, 4/4/11
            // and 4/5/11. They are only looked up, never created here.
            if (id.overscaledZ < zoomRange.max) {
                int found = 0;
                const CanonicalTileID& c = id.canonical;
                for (std::uint32_t dy = 0; dy < 2; ++dy) {
                    for (std::uint32_t dx = 0; dx < 2; ++dx) {
                        const OverscaledTileID childID{
                            std::uint8_t(id.overscaledZ + 1), id.wrap,
                            CanonicalTileID{std::uint8_t(c.z + 1), 2 * c.x + dx, 2 * c.y + dy}};
                        Tile* child = get(childID);
                        if (child && child->renderable) {
                            retainTile(*child, TileNeed::Optional);
                            renderIf(worldID(childID), *child);
                            ++found;
                        }
                    }
                }
                // Four children cover the whole tile. Fewer leave a gap, so the parents are
                // searched too while the found children stay drawn.
                if (found == 4)
                    continue;
                foundChild = found > 0;
            } else {
                // From the top zoom on, the only child is the same canonical tile at the next
                // overscaled zoom, and it covers the id alone.
                const OverscaledTileID childID{std::uint8_t(id.overscaledZ + 1), id.wrap, id.canonical};
                Tile* child = get(childID);
                if (child && child->renderable) {
                    retainTile(*child, TileNeed::Optional);
                    renderIf(worldID(id), *child);
                    continue;
                }
            }

            bool parentRendered = false;
            // Climbs until a parent is renderable. With a maxParentOverscale of 2, an id at zoom
            // 10 gets as far as 8; at 7 the difference of 3 ends the climb.
            for (int p = int(id.overscaledZ) - 1; p >= int(zoomRange.min); --p) {
                if (maxParentOverscale && int(id.overscaledZ) - p > int(*maxParentOverscale))
                    break;
                const OverscaledTileID parentID = scaledTo(id, std::uint8_t(p));
                if (!checked.insert(parentID).second)
                    break;

                Tile* parent = get(parentID);
                if (!parent) {
                    // A missing parent is created only once the tile below has tried its cache or
                    // is loaded. Until then the climb goes on, looking for parents already held.
                    if (!triedCache && !parentLoaded)
                        continue;
                    parent = create(parentID);
                    if (!parent)
                        continue;
                }
                // If the tile below is loaded but still not renderable, waiting for it may bring
                // nothing, so the parent becomes Required.
                retainTile(*parent, parentLoaded ? TileNeed::Required : TileNeed::Optional);
                if (parent->renderable) {
                    renderIf(worldID(parentID), *parent);
                    parentRendered = true;
                    break;
                }
                triedCache = parent->cacheTried;
                parentLoaded = parent->loaded;
            }
            // Descendants are the last resort, for an id that found neither child nor parent, as
            // can happen after zooming out several levels at once.
            if (parentRendered || foundChild || !descendants)
                continue;

            forEachDescendantTile(*descendants, id, zoomRange.max,
                                  [&](const OverscaledTileID& descendantID, const std::unique_ptr<Tile>& descendant) {
                                      if (descendant->renderable) {
                                          retainTile(*descendant, TileNeed::Optional);
                                          renderIf(worldID(descendantID), *descendant);
                                      }
                                  });
        }
    }

    Tiles& tiles;
    RetainedTileCache& cache;
    SourceTileManager::RenderedTiles& rendered;
    SourceTileManager::RenderedTiles& previouslyRendered;
    // Sorted.
    std::vector<OverscaledTileID>& retained;
    const SourceTileManager::Layers& layers;
    const bool needsRelayout;
    const TileRefreshParams refresh;
    const std::optional<TileRange>& range;
    const SourceTileManager::TileFactory& createTile;
    TileStatusObserver* observer;
};

}  // namespace

// observer_ is never null: the null observer takes the place of a missing one, so it can be passed
// to the factory unchecked.
SourceTileManager::SourceTileManager(TaggedScheduler scheduler)
    : cache_(std::move(scheduler)), observer_(&nullTileStatusObserver()) {}

SourceTileManager::~SourceTileManager() = default;

void SourceTileManager::setObserver(TileStatusObserver* observer) {
    observer_ = observer ? observer : &nullTileStatusObserver();
}

// Retaining and fading must both finish before the sweep, which drops every tile not on the list
// by then. createTile is used only during this call, so it may capture the caller's locals by
// reference.
void SourceTileManager::update(const Layers& layers, bool needsRendering, bool needsRelayout,
                               const TileCreateParams& parameters, const style::Source::Impl& source,
                               std::uint16_t tileSize, ZoomRange zoomRange, const std::optional<GeoBounds>& bounds,
                               const TileFactory& createTile) {
    if (needsRelayout) {
        cache_.clear();
    }

    // A source that draws nothing holds no tiles. They go to the cache as Optional, or are
    // released if a relayout has made them stale.
    if (!needsRendering) {
        for (auto& [id, tile] : tiles_) {
            if (needsRelayout) {
                cache_.deferredRelease(std::move(tile));
            } else {
                tile->setNeed(TileNeed::Optional);
                cache_.add(id, std::move(tile));
            }
        }
        tiles_.clear();
        renderedTiles_.clear();
        cache_.deferPendingReleases();
        return;
    }

    const TransformState& state = parameters.transformState;

    // A pan across whole world copies keeps the tiles under their new wrap.
    const auto longitude = float(state.getLatLng().longitude());
    // Going from 179 to -179 gives -358 / 360, rounded to -1, so a tile under wrap 1 continues
    // under wrap 0. Moves of less than half a world round to 0.
    const auto wrapJump = std::int16_t(std::roundf((longitude - previousLongitude_) / 360.0f));
    previousLongitude_ = longitude;
    if (wrapJump != 0) {
        std::map<OverscaledTileID, std::unique_ptr<Tile>> shifted;
        for (auto& [id, tile] : tiles_) {
            // The tile's own id and its key must agree: the retained list is filled from tile ids,
            // and the sweep compares it with the keys.
            tile->id.wrap = std::int16_t(tile->id.wrap + wrapJump);
            OverscaledTileID newID = id;
            newID.wrap = tile->id.wrap;
            shifted.emplace(newID, std::move(tile));
        }
        tiles_ = std::move(shifted);
        // The references stay valid, because moving a unique_ptr leaves the tile itself in place;
        // only the keys change.
        RenderedTiles shiftedRendered;
        for (auto& [id, tile] : renderedTiles_) {
            shiftedRendered.emplace(WorldTileID{std::int16_t(id.wrap + wrapJump), id.canonical}, tile);
        }
        renderedTiles_ = std::move(shiftedRendered);
    }

    const style::SourceType type = source.type;
    const double zoom =
        std::clamp(state.getZoom() + parameters.tileLodZoomShift, state.getMinZoom(), state.getMaxZoom());
    std::int32_t tileZoom = util::coverZoom(zoom, type, tileSize);

    std::vector<OverscaledTileID> idealTiles;
    std::vector<OverscaledTileID> prefetchTiles;
    // Below the source's lowest zoom both lists stay empty, so the tiles held so far fade out or
    // leave.
    if (tileZoom >= zoomRange.min) {
        const std::int32_t idealZoom = std::min<std::int32_t>(tileZoom, zoomRange.max);
        if (type == style::SourceType::Raster) {
            // With a top zoom of 14 and a tile zoom of 16, other types ask for a cover with 14 and
            // 16, raster with 14 and 14, so zooming in further needs no new raster tiles.
            tileZoom = idealZoom;
        }
        const util::TileCoverParameters cover{state, parameters.tileLodMinRadius, parameters.tileLodScale,
                                              parameters.tileLodPitchThreshold};

        if (parameters.mode == MapMode::Continuous && type != style::SourceType::GeoJSON &&
            type != style::SourceType::Annotations) {
            const std::uint8_t delta = source.prefetchDelta.value_or(parameters.prefetchZoomDelta);
            if (delta != 0) {
                // Tile zoom 10 and a delta of 4 give 6, or 8 if the source starts at 8. Unless the
                // result is below the ideal zoom, the ideal tiles suffice and nothing is
                // prefetched.
                const std::int32_t panZoom = std::max<std::int32_t>(tileZoom - delta, zoomRange.min);
                if (panZoom < idealZoom) {
                    prefetchTiles = util::coveringTiles(cover, std::uint8_t(panZoom));
                }
            }
        }

        idealTiles = util::coveringTiles(cover, std::uint8_t(idealZoom), std::uint8_t(tileZoom));

        if (parameters.mode == MapMode::Tile && type != style::SourceType::Raster &&
            type != style::SourceType::RasterDEM && idealTiles.size() >= 2) {
            Logger::record(LogSeverity::Warning, LogEvent::General,
                           "Provided camera options returned " + std::to_string(idealTiles.size()) + " tiles, only " +
                               toString(idealTiles.front()) + " is taken in Tile mode.");
            idealTiles.resize(1);
        }
    }

    std::optional<TileRange> range;
    if (bounds) {
        range = TileRange::fromLatLngBounds(*bounds, zoomRange.min,
                                            std::uint8_t(std::min<std::int32_t>(zoomRange.max, tileZoom)));
    }

    RenderedTiles previouslyRendered = std::move(renderedTiles_);
    // A moved-from map has an unspecified state, so it is emptied before the passes fill it.
    renderedTiles_.clear();

    UpdatePass pass(tiles_, cache_, renderedTiles_, previouslyRendered, retained_, layers, needsRelayout, source, range,
                    createTile, observer_);
    // The prefetch pass runs first, so a tile it retains as Required keeps that need when the
    // ideal pass reaches it as an Optional parent. The ideal pass can then draw it where its own
    // tiles are not ready.
    pass.updateRenderables(prefetchTiles, false, nullptr, zoomRange, source.maxParentOverscale);
    pass.updateRenderables(idealTiles, true, &tiles_, zoomRange, source.maxParentOverscale);

    // Tiles that fade out stay on screen until their fade ends.
    for (auto it = previouslyRendered.begin(); it != previouslyRendered.end();) {
        Tile& tile = it->second.get();
        auto next = std::next(it);
        tile.markFadeRendered();
        if (tile.keepForFade()) {
            // Without this the sweep would take the tile out of tiles_ while renderedTiles_ still
            // refers to it.
            pass.retainTile(tile, TileNeed::Optional);
            if (!renderedTiles_.count(it->first))
                renderedTiles_.insert(previouslyRendered.extract(it));
        }
        it = next;
    }

    // Room for half the tiles that fill the view over all zooms: 1024 by 768 with 512 tiles and
    // zooms 0 to 22 gives 23 * 2 * 1.5 * 0.5 = 34.5, cut to 34. Annotations and a disabled cache
    // get 0.
    std::uint32_t cacheSize = 0;
    if (type != style::SourceType::Annotations && cacheEnabled_) {
        const Size size = state.getSize();
        const double across = std::max(double(size.width) / tileSize, 1.0);
        const double down = std::max(double(size.height) / tileSize, 1.0);
        cacheSize = std::uint32_t((state.getMaxZoom() - state.getMinZoom() + 1) * across * down * 0.5);
    }
    cache_.setSize(cacheSize);

    // Both containers are sorted alike, so one walk finds the tiles no longer retained.
    auto retainedIt = pass.retained.begin();
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        while (retainedIt != pass.retained.end() && *retainedIt < it->first)
            ++retainedIt;
        if (retainedIt != pass.retained.end() && *retainedIt == it->first) {
            ++it;
            continue;
        }
        // Moved out first, since erasing the entry would destroy the tile with it.
        std::unique_ptr<Tile> tile = std::move(it->second);
        it = tiles_.erase(it);
        if (needsRelayout) {
            cache_.deferredRelease(std::move(tile));
        } else {
            tile->setNeed(TileNeed::Optional);
            const OverscaledTileID id = tile->id;
            cache_.add(id, std::move(tile));
        }
    }
    const bool collisionDebug = (parameters.debugOptions & collisionDebugBit) != 0;
    for (auto& entry : tiles_) {
        entry.second->setCollisionDebug(collisionDebug);
    }

    for (auto& [id, ref] : renderedTiles_) {
        Tile& tile = ref.get();
        tile.usedByRenderedLayers = false;
        const bool held = tile.keepForFade();
        for (const auto& layer : layers) {
            // A tile held for its fade skips layer types whose fadingTiles is 1. If no other layer
            // uses it, computeTileMasks() ignores it.
            if (held && layer->baseImpl->getTypeInfo()->fadingTiles == 1)
                continue;
            // The |= does not short-circuit, so every layer not skipped reaches the tile even once
            // the flag is true.
            tile.usedByRenderedLayers |= tile.updateLayerProperties(layer);
        }
    }

    cache_.deferPendingReleases();
}

bool SourceTileManager::isLoaded() const {
    return std::all_of(tiles_.begin(), tiles_.end(), [](const auto& entry) { return entry.second->isComplete(); });
}

Tile* SourceTileManager::getTile(const OverscaledTileID& id) const {
    if (auto it = tiles_.find(id); it != tiles_.end()) {
        return it->second.get();
    }
    return cache_.get(id);
}

Tile* SourceTileManager::getRenderedTile(const WorldTileID& id) const {
    auto it = renderedTiles_.find(id);
    return it == renderedTiles_.end() ? nullptr : &it->second.get();
}

// Converts the points to world coordinates once, then projects them into each rendered tile that
// the padded bounding box touches. Those tiles add their own hits to result.
void SourceTileManager::queryRenderedFeatures(QueryResult& result, const std::vector<ScreenPoint>& geometry,
                                              const TransformState& transformState,
                                              const std::unordered_map<std::string, const RenderLayerBase*>& layers,
                                              const FeatureQueryOptions& options, const mat4& projectionMatrix,
                                              const FeatureStateStore* featureStates) const {
    result.max_load_factor(1.0f);
    if (renderedTiles_.empty() || geometry.empty()) {
        return;
    }

    const double height = transformState.getSize().height;
    std::vector<WorldPoint> worldPoints;
    worldPoints.reserve(geometry.size() + 1);
    WorldPoint boxMin{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    WorldPoint boxMax{-boxMin.x, -boxMin.y};
    for (const auto& point : geometry) {
        const TileCoordinate c = transformState.screenCoordinateToTileCoordinate({point.x, height - point.y}, 0);
        worldPoints.push_back({c.x, c.y});
        boxMin = {std::min(boxMin.x, c.x), std::min(boxMin.y, c.y)};
        boxMax = {std::max(boxMax.x, c.x), std::max(boxMax.y, c.y)};
    }
    // A polygon given open (a box as its four corners) is closed here: the
    // hit tests measure distances only between consecutive points.
    if (geometry.size() > 2 && (geometry.front().x != geometry.back().x || geometry.front().y != geometry.back().y)) {
        worldPoints.push_back(worldPoints.front());
    }

    std::vector<std::pair<WorldTileID, Tile*>> sorted;
    sorted.reserve(renderedTiles_.size());
    for (const auto& [id, tile] : renderedTiles_) {
        sorted.emplace_back(id, &tile.get());
    }
    // Sorts by zoom, row, world copy and column, so neighbours across the date line follow each
    // other: in a row at zoom 2, column 3 of wrap 0 comes right before column 0 of wrap 1.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        const auto& i = a.first;
        const auto& j = b.first;
        return std::tie(i.canonical.z, i.canonical.y, i.wrap, i.canonical.x) <
               std::tie(j.canonical.z, j.canonical.y, j.wrap, j.canonical.x);
    });

    const FeatureStateReader* states = featureStates;
    for (const auto& [id, tile] : sorted) {
        // Converts the padding to tile units. For a tile shown at twice its size, a padding of 10
        // with a pitch factor of 1 becomes 10 * tileExtent / 1024.
        const double padding = transformState.maxPitchScaleFactor() * tile->queryPadding(layers) * tileExtent / 512.0 /
                               (transformState.getScale() / std::ldexp(1.0, id.canonical.z));
        const TilePoint tl = projectToTilePoint(id, boxMin);
        const TilePoint br = projectToTilePoint(id, boxMax);
        if (tl.x - padding >= tileExtent || tl.y - padding >= tileExtent || br.x + padding < 0 || br.y + padding < 0) {
            continue;
        }
        TilePointList tilePoints;
        tilePoints.reserve(worldPoints.size());
        for (const auto& point : worldPoints) {
            tilePoints.push_back(projectToTilePoint(id, point));
        }
        tile->findRenderedFeatures(result, tilePoints, transformState, layers, options, projectionMatrix, states);
    }
}

void SourceTileManager::querySourceFeatures(std::vector<QueriedFeature>& result,
                                            const SourceQueryOptions& options) const {
    // Searches all held tiles, drawn or not, but no cached ones.
    for (const auto& entry : tiles_) {
        entry.second->findSourceFeatures(result, options);
    }
}

namespace {

using MaskEntries = std::vector<std::pair<WorldTileID, Tile*>>;

// Adds to the mask the parts of t, relative to ref, that no candidate covers.
void addUncovered(TileMask& mask, const CanonicalTileID& t, std::int16_t wrap, const CanonicalTileID& ref,
                  MaskEntries::const_iterator begin, MaskEntries::const_iterator end) {
    // A candidate equal to t covers it, so nothing is added; one below t splits t into its four
    // children; with neither, t enters the mask whole. For ref 2/1/1 with only 3/2/2 drawn below
    // it, the mask gets 1/0/1, 1/1/0 and 1/1/1.
    for (auto it = begin; it != end; ++it) {
        const auto& [id, tile] = *it;
        if (!tile->usedByRenderedLayers || id.wrap != wrap)
            continue;
        const CanonicalTileID& c = id.canonical;
        if (c == t)
            return;
        if (t.z == 0 || (c.z > t.z && isDescendantOrSame(c, t))) {
            // The children start at this candidate, since those before it were unused or not below
            // t.
            for (const auto& [dx, dy] : {std::pair{0u, 0u}, {0u, 1u}, {1u, 0u}, {1u, 1u}}) {
                addUncovered(mask, CanonicalTileID{std::uint8_t(t.z + 1), 2 * t.x + dx, 2 * t.y + dy}, wrap, ref, it,
                             end);
            }
            return;
        }
    }
    // Relative to 2/1/1, tile 3/3/2 has dz 1 and becomes 1/1/0; ref itself becomes 0/0/0.
    const int dz = t.z - ref.z;
    mask.insert(CanonicalTileID{std::uint8_t(dz), t.x - (ref.x << dz), t.y - (ref.y << dz)});
}

}  // namespace

void SourceTileManager::computeTileMasks() {
    MaskEntries entries;
    entries.reserve(renderedTiles_.size());
    for (const auto& [id, tile] : renderedTiles_)
        entries.emplace_back(id, &tile.get());

    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const auto& [id, tile] = *it;
        if (!tile->usedByRenderedLayers)
            continue;
        // The map is ordered by wrap first, so one copy's candidates end at the next wrap.
        auto end = std::find_if(it + 1, entries.end(),
                                [wrap = id.wrap](const auto& entry) { return entry.first.wrap != wrap; });
        TileMask mask;
        // Looking only at later entries relies on the map placing a tile's descendants after it. A
        // fully covered tile gets an empty mask.
        addUncovered(mask, id.canonical, id.wrap, id.canonical, it + 1, end);
        tile->setMask(std::move(mask));
    }
}

// The flag is set before the fade advances, so a tile that ends its fade in this call still counts
// until the next one.
void SourceTileManager::updateFadingTiles() {
    fadingTiles_ = false;
    for (auto& entry : renderedTiles_) {
        Tile& tile = entry.second.get();
        if (tile.keepForFade()) {
            fadingTiles_ = true;
            tile.advanceFadeAfterPlacement();
        }
    }
}

// renderedTiles_ must go along with tiles_, as it refers to the tiles owned there.
void SourceTileManager::clearAll() {
    fadingTiles_ = false;
    renderedTiles_.clear();
    tiles_.clear();
    cache_.clear();
}

void SourceTileManager::reduceMemoryUse() {
    cache_.clear();
}

void SourceTileManager::dumpDebugLogs() const {
    for (const auto& entry : tiles_) {
        entry.second->dumpDebugLogs();
    }
}

}  // namespace vdr
