/*
 * Checks which tiles a source keeps, draws, caches, prefetches and queries as the camera moves.
 * The fixture aims a view at a point, calls update() with a factory that makes scripted tiles, and
 * compares the created, held and rendered ids with sets worked out by hand. Each update decides
 * from the state the tiles have at that moment, so tests set flags such as renderable between
 * updates, or in onCreate for the first one. Loops over cases call clearAll() where tiles of one
 * case could change the next.
 */
#include <vdr/renderer/source_tile_manager.hpp>

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/renderer/feature_state_store.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/util/transform_state.hpp>

#include <support/log_capture.hpp>
#include <support/thread_allocations.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <set>
#include <vector>

using namespace vdr;

namespace {

// A tile whose loading state the test sets by hand.
class ScriptedTile final : public Tile {
public:
    explicit ScriptedTile(const OverscaledTileID& id) : Tile(Kind::Geometry, id, "source", nullptr) {}

    std::unique_ptr<TileDrawData> createRenderSnapshot() override { return std::make_unique<TileDrawData>(); }
    // Counts on the tile and, if one is given, on a counter outside it, since a released tile can
    // no longer be read.
    void cancel() override {
        ++cancelled;
        if (cancels)
            ++*cancels;
    }
    void setNeed(TileNeed value) override { need = value; }
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return true; }
    bool keepForFade() const override { return fading; }
    void setLayers(const std::vector<std::shared_ptr<const LayerPropertySnapshot>>& layers) override {
        // A count of -1 means that no layers were ever handed over, which differs from an empty
        // list.
        layerCount = int(layers.size());
        ++layerHandovers;
    }
    void setCollisionDebug(bool on) override { collisionDebug = on; }
    void setMask(TileMask&& value) override { mask = std::move(value); }
    float queryPadding(const std::unordered_map<std::string, const RenderLayerBase*>&) override { return padding; }
    void findRenderedFeatures(std::unordered_map<std::string, std::vector<QueriedFeature>>&,
                              const TilePointList& points, const TransformState&,
                              const std::unordered_map<std::string, const RenderLayerBase*>&,
                              const FeatureQueryOptions&, const mat4&, const FeatureStateReader* states) override {
        // Records the call and finds no features. A test that queries must set the list in
        // onCreate, because the pointer is used without a check.
        queries->push_back({id, points, states});
    }

    struct Query {
        OverscaledTileID tile;
        TilePointList points;
        // Kept to compare its address: the caller's state reader must arrive unchanged.
        const FeatureStateReader* states;
    };
    std::vector<Query>* queries = nullptr;
    float padding = 0;
    int layerCount = -1;
    int layerHandovers = 0;
    bool collisionDebug = false;
    int cancelled = 0;
    // Counts past the tile's life: released tiles are destroyed on a worker.
    std::atomic<int>* cancels = nullptr;
    // Empty until the manager first states a need, so a tile that was never told is not mistaken
    // for an optional one.
    std::optional<TileNeed> need;
    bool fading = false;
    // Empty until masks are computed, which differs from an empty mask, where nothing of the tile
    // is left to draw.
    std::optional<TileMask> mask;
};

class TestSource final : public style::Source::Impl {
public:
    explicit TestSource(style::SourceType type) : Impl(type, "source") {}
    std::optional<std::string> getAttribution() const override { return std::nullopt; }
};

// The geographic point at tile coordinates (x, y) of zoom z.
GeoPoint pointAt(double x, double y, int z) {
    // This inverts the Web Mercator projection with n = 2^z tiles a side. For pointAt(3, 3, 3), n
    // is 8, the longitude is 3 / 8 * 360 - 180 = -45 and the latitude is atan(sinh(pi / 4)), about
    // 40.98 degrees. Whole numbers give a corner where four tiles meet, and halves give the middle
    // of a tile.
    const double n = std::ldexp(1.0, z);
    const double lat = std::atan(std::sinh(std::numbers::pi * (1 - 2 * y / n))) * 180 / std::numbers::pi;
    return GeoPoint(lat, x / n * 360 - 180);
}

OverscaledTileID tileID(int z, std::uint32_t x, std::uint32_t y, int wrap = 0) {
    // The overscaled zoom equals the canonical one here, so these ids stand for tiles that are not
    // overzoomed.
    return OverscaledTileID{std::uint8_t(z), std::int16_t(wrap), CanonicalTileID{std::uint8_t(z), x, y}};
}

WorldTileID worldID(int z, std::uint32_t x, std::uint32_t y, int wrap = 0) {
    return WorldTileID{std::int16_t(wrap), CanonicalTileID{std::uint8_t(z), x, y}};
}

class SourceTileManagerTest : public ::testing::Test {
protected:
    SourceTileManagerTest() {
        parameters.transformState = TransformState(ConstrainMode::None);
        // Without prefetching, the held tiles are just those the view, the parents, the children
        // and fading call for.
        parameters.prefetchZoomDelta = 0;
        // At whole zooms this view is a quarter of a 512 pixel tile wide, so one aimed at the
        // middle of a tile needs that tile alone.
        view(128, 128);
    }

    void view(std::uint32_t width, std::uint32_t height) { parameters.transformState.setSize({width, height}); }
    void look(const GeoPoint& center, double zoom) { parameters.transformState.setCenterZoom(center, zoom); }

    void update(bool needsRendering = true, bool needsRelayout = false) {
        // Reads its settings from the fixture's fields, so a test changes a field and updates
        // again. No layers are passed; tests that need them call the manager themselves.
        manager.update({}, needsRendering, needsRelayout, parameters, source, tileSize, zoomRange, bounds,
                       [this](const OverscaledTileID& id, TileStatusObserver*) -> std::unique_ptr<Tile> {
                           created.push_back(id);
                           auto tile = std::make_unique<ScriptedTile>(id);
                           // The hook runs before the manager gets the tile, so a tile made
                           // renderable here can be drawn in the very update that creates it.
                           if (onCreate)
                               onCreate(*tile);
                           return tile;
                       });
    }

    ScriptedTile& tile(const OverscaledTileID& id) {
        auto it = manager.getTiles().find(id);
        EXPECT_NE(it, manager.getTiles().end()) << toString(id);
        // The cast holds because every factory in these tests makes ScriptedTile. The manager owns
        // the tile, so the reference ends with its release.
        return static_cast<ScriptedTile&>(*it->second);
    }

    // The ids that are drawn, which may be fewer than the held ones: prefetched tiles and tiles
    // still loading are held without being drawn.
    std::set<WorldTileID> rendered() const {
        std::set<WorldTileID> ids;
        for (const auto& entry : manager.getRenderedTiles())
            ids.insert(entry.first);
        return ids;
    }
    std::set<OverscaledTileID> held() const {
        std::set<OverscaledTileID> ids;
        for (const auto& entry : manager.getTiles())
            ids.insert(entry.first);
        return ids;
    }

    // Outlives the manager, whose cache cancels its tiles when it goes.
    std::atomic<int> cancels{0};
    std::shared_ptr<Scheduler> pool = std::make_shared<WorkerPoolScheduler>(1);
    // Must be declared after the pool, since members are initialised in this order and the
    // manager's scheduler takes the pool.
    SourceTileManager manager{TaggedScheduler{38, pool}};
    TileCreateParams parameters;
    TestSource source{style::SourceType::Vector};
    std::uint16_t tileSize = 512;
    ZoomRange zoomRange{0, 22};
    std::optional<GeoBounds> bounds;
    std::function<void(ScriptedTile&)> onCreate;
    std::vector<OverscaledTileID> created;
};

}  // namespace

TEST_F(SourceTileManagerTest, WithoutRenderingEveryTileGoesToTheCacheOrToDeferredRelease) {
    for (bool relayout : {false, true}) {
        SCOPED_TRACE(relayout ? "relayout" : "no relayout");
        // Clearing comes before the counter is reset, so that cancelling the last pass's tiles
        // does not count in this one.
        manager.clearAll();
        cancels = 0;
        onCreate = [&](ScriptedTile& t) {
            t.renderable = t.loaded = true;
            t.cancels = &cancels;
        };
        view(512, 512);
        look(GeoPoint(10, 20), 3.5);
        update();
        const auto before = held();
        // With a single tile the checks would not show that every tile is treated alike.
        ASSERT_GE(before.size(), 2u);
        ASSERT_EQ(rendered().size(), before.size());
        update(false, relayout);
        EXPECT_TRUE(manager.getTiles().empty());
        EXPECT_TRUE(manager.getRenderedTiles().empty());
        // With a relayout nothing may be kept, and each tile is cancelled exactly once. Otherwise
        // the tiles move to the cache as they are, uncancelled and with their need lowered.
        if (relayout) {
            EXPECT_EQ(manager.getCache().size(), 0u);
            EXPECT_EQ(cancels.load(), int(before.size()));
        } else {
            EXPECT_EQ(manager.getCache().size(), before.size());
            for (const auto& id : before) {
                // This lookup reaches tiles in the cache, which getTiles() no longer lists.
                auto* cached = static_cast<ScriptedTile*>(manager.getTile(id));
                ASSERT_NE(cached, nullptr) << toString(id);
                EXPECT_EQ(cached->need, TileNeed::Optional);
                EXPECT_EQ(cached->cancelled, 0);
            }
            EXPECT_EQ(cancels.load(), 0);
        }
    }
}

TEST_F(SourceTileManagerTest, MissingIdealTileDrawsItsLoadedChildrenAndTheNearestRenderableParent) {
    // Every view is 128 pixels wide around the same point: one tile at zooms 0 to 2, four at zoom 3.
    const GeoPoint center = pointAt(3, 3, 3);
    look(center, 0);
    update();
    // The flag is set after the update, so it takes effect in the next one.
    tile(tileID(0, 0, 0)).renderable = true;
    look(center, 1);
    update();
    // The tile at zoom 1 was only just created, so its parent is drawn in its place.
    ASSERT_EQ(rendered(), (std::set{worldID(0, 0, 0)}));
    tile(tileID(1, 0, 0)).renderable = true;
    look(center, 3);
    update();
    // None of the four tiles at zoom 3 is renderable yet. Their search upwards ends at zoom 1, the
    // nearest renderable parent, and does not go on to zoom 0.
    ASSERT_EQ(rendered(), (std::set{worldID(1, 0, 0)}));
    // The fourth child, 3/3/3, stays unrenderable, so the children leave a gap and the parent is
    // still needed under them.
    for (auto id : {tileID(3, 2, 2), tileID(3, 3, 2), tileID(3, 2, 3)})
        tile(id).renderable = true;

    created.clear();
    look(center, 2);
    update();
    EXPECT_EQ(created, (std::vector{tileID(2, 1, 1)}));
    EXPECT_EQ(rendered(), (std::set{worldID(3, 2, 2), worldID(3, 3, 2), worldID(3, 2, 3), worldID(1, 0, 0)}));
    EXPECT_EQ(tile(tileID(2, 1, 1)).need, TileNeed::Required);
    EXPECT_EQ(tile(tileID(3, 2, 2)).need, TileNeed::Optional);
    // The unrenderable child and the farther parent are no longer held.
    EXPECT_EQ(held(), (std::set{tileID(1, 0, 0), tileID(2, 1, 1), tileID(3, 2, 2), tileID(3, 3, 2), tileID(3, 2, 3)}));
}

TEST_F(SourceTileManagerTest, ParentSearchStopsAtTheMinimumZoomAndPastTheOverscaleLimit) {
    struct Case {
        std::uint8_t minZoom;
        std::optional<std::uint8_t> maxParentOverscale;
        bool parentDrawn;
    };
    // The camera is at zoom 2 and the parent at zoom 0, a distance of 2. A minimum zoom of 1 shuts
    // the parent out, an overscale limit of 1 stops one level short of it, and a limit of 2 just
    // reaches it.
    const Case cases[] = {{0, std::nullopt, true}, {1, std::nullopt, false}, {0, 1, false}, {0, 2, true}};
    const GeoPoint center = pointAt(1.5, 1.5, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "min " << int(c.minZoom) << " overscale "
                                        << (c.maxParentOverscale ? int(*c.maxParentOverscale) : -1));
        manager.clearAll();
        // The limits of the last case are lifted first, or the tile at zoom 0 could not be made
        // before the new limits apply.
        zoomRange = {0, 22};
        source.maxParentOverscale = std::nullopt;
        look(center, 0);
        update();
        tile(tileID(0, 0, 0)).renderable = true;

        zoomRange.min = c.minZoom;
        source.maxParentOverscale = c.maxParentOverscale;
        look(center, 2);
        update();
        EXPECT_EQ(rendered(), c.parentDrawn ? std::set{worldID(0, 0, 0)} : std::set<WorldTileID>{});
        // A parent out of reach is also let go, not merely left undrawn.
        EXPECT_EQ(held().count(tileID(0, 0, 0)), c.parentDrawn ? 1u : 0u);
    }
}

TEST_F(SourceTileManagerTest, WholeWorldPanShiftsTheWrapWithoutNewTiles) {
    for (double turn : {360.0, -360.0}) {
        SCOPED_TRACE(turn);
        manager.clearAll();
        onCreate = [](ScriptedTile& t) { t.renderable = t.loaded = true; };
        view(512, 512);
        look(GeoPoint(30, 10), 3.3);
        update();
        const auto before = held();
        const auto drawnBefore = rendered();
        ASSERT_GE(before.size(), 2u);

        created.clear();
        // A full turn shows the same part of the world in the neighbouring copy, so only the wrap
        // of the ids may change.
        look(GeoPoint(30, 10 + turn), 3.3);
        update();
        // Loaded tiles are moved to their new ids instead of being loaded again.
        EXPECT_TRUE(created.empty());
        const int k = turn > 0 ? 1 : -1;
        std::set<OverscaledTileID> shifted;
        // Copied on purpose: keys of a set cannot be changed in place.
        for (auto id : before) {
            id.wrap = std::int16_t(id.wrap + k);
            shifted.insert(id);
        }
        std::set<WorldTileID> drawnShifted;
        for (auto id : drawnBefore) {
            id.wrap = std::int16_t(id.wrap + k);
            drawnShifted.insert(id);
        }
        EXPECT_EQ(held(), shifted);
        EXPECT_EQ(rendered(), drawnShifted);
        // The id inside a tile has to follow its key in the map, as the tile itself goes by its
        // own id.
        for (const auto& [id, t] : manager.getTiles())
            EXPECT_EQ(t->id, id);
    }
}

TEST_F(SourceTileManagerTest, TileModeKeepsOneVectorTileAndWarnsButEveryRasterTile) {
    parameters.mode = MapMode::Tile;
    onCreate = [](ScriptedTile& t) { t.renderable = t.loaded = true; };
    // Four tiles meet near the centre; 3/4/2 holds it.
    look(pointAt(4.05, 2.05, 3), 3);
    {
        // The capture is in place before the update, so that the warning cannot be missed.
        test::LogCapture log;
        update();
        EXPECT_TRUE(
            log.waitFor("Provided camera options returned 4 tiles, only 3/4/2=>3 is taken in Tile mode.", "WARNING"));
        EXPECT_EQ(rendered(), (std::set{worldID(3, 4, 2)}));
    }
    TestSource raster(style::SourceType::Raster);
    // The vector tiles must go first, or they would stand in for those of the raster source.
    manager.clearAll();
    manager.update({}, true, false, parameters, raster, 512, zoomRange, std::nullopt,
                   [](const OverscaledTileID& id, TileStatusObserver*) -> std::unique_ptr<Tile> {
                       auto t = std::make_unique<ScriptedTile>(id);
                       t->renderable = true;
                       return t;
                   });
    EXPECT_EQ(rendered(), (std::set{worldID(3, 3, 1), worldID(3, 4, 1), worldID(3, 3, 2), worldID(3, 4, 2)}));
}

TEST_F(SourceTileManagerTest, PrefetchTilesAreRequestedButNeverDrawn) {
    struct Case {
        std::uint8_t frameDelta;
        std::optional<std::uint8_t> sourceDelta;
        style::SourceType type;
        MapMode mode;
        bool prefetch;
    };
    // The delta of the source, when it has one, replaces that of the frame, even if it is 0 and so
    // turns prefetching off. GeoJSON sources and static maps do without prefetching.
    const Case cases[] = {
        {2, std::nullopt, style::SourceType::Vector, MapMode::Continuous, true},
        {0, std::nullopt, style::SourceType::Vector, MapMode::Continuous, false},
        {0, 2, style::SourceType::Vector, MapMode::Continuous, true},
        {2, 0, style::SourceType::Vector, MapMode::Continuous, false},
        {2, std::nullopt, style::SourceType::GeoJSON, MapMode::Continuous, false},
        {2, std::nullopt, style::SourceType::Vector, MapMode::Static, false},
    };
    onCreate = [](ScriptedTile& t) { t.renderable = t.loaded = true; };
    const GeoPoint center = pointAt(9.5, 9.5, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.frameDelta) << " " << int(c.type) << " " << int(c.mode));
        TestSource kind(c.type);
        kind.prefetchDelta = c.sourceDelta;
        parameters.prefetchZoomDelta = c.frameDelta;
        parameters.mode = c.mode;
        manager.clearAll();
        created.clear();
        look(center, 4);
        manager.update({}, true, false, parameters, kind, 512, zoomRange, std::nullopt,
                       [this](const OverscaledTileID& id, TileStatusObserver*) -> std::unique_ptr<Tile> {
                           created.push_back(id);
                           auto t = std::make_unique<ScriptedTile>(id);
                           t->renderable = true;
                           return t;
                       });
        const std::set<OverscaledTileID> expected =
            c.prefetch ? std::set{tileID(4, 9, 9), tileID(2, 2, 2)} : std::set{tileID(4, 9, 9)};
        EXPECT_EQ(std::set(created.begin(), created.end()), expected);
        EXPECT_EQ(held(), expected);
        // The prefetched tile is renderable too, so it is its role and not its state that keeps it
        // from being drawn.
        EXPECT_EQ(rendered(), (std::set{worldID(4, 9, 9)}));
        if (c.prefetch) {
            EXPECT_EQ(tile(tileID(2, 2, 2)).need, TileNeed::Required);
        }
    }
}

TEST_F(SourceTileManagerTest, CacheSizeFollowsTheViewport) {
    struct Case {
        style::SourceType type;
        bool enabled;
        std::uint32_t width, height;
        std::uint16_t tileSize;
        std::uint32_t expected;
    };
    // Zooms 0 to 22 are 23 levels: 23 * 3.75 * 2.109375 / 2 = 90.97, 23 * 1 * 1 / 2 = 11.5,
    // 23 * 7.5 * 4.21875 / 2 = 363.87.
    const Case cases[] = {
        {style::SourceType::Vector, true, 1920, 1080, 512, 90},
        {style::SourceType::Vector, true, 128, 128, 512, 11},
        {style::SourceType::Raster, true, 1920, 1080, 256, 363},
        {style::SourceType::Vector, false, 1920, 1080, 512, 0},
        {style::SourceType::Annotations, true, 1920, 1080, 512, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.width << "x" << c.height);
        TestSource kind(c.type);
        // The setting stays with the manager, so each case states it again.
        manager.setCacheEnabled(c.enabled);
        view(c.width, c.height);
        look(GeoPoint(0, 0), 2);
        manager.update({}, true, false, parameters, kind, c.tileSize, zoomRange, std::nullopt,
                       [](const OverscaledTileID& id, TileStatusObserver*) -> std::unique_ptr<Tile> {
                           return std::make_unique<ScriptedTile>(id);
                       });
        EXPECT_EQ(manager.getCache().bound(), c.expected);
    }
}

TEST_F(SourceTileManagerTest, SourceBoundsKeepOutsideTilesFromBeingCreated) {
    view(512, 512);
    look(GeoPoint(0, 0), 2);
    // At zoom 2 a tile is 90 degrees wide, and the view covers parts of columns 1 and 2, which
    // meet at longitude 0. Starting the bounds at 0.5 keeps column 1 clearly outside.
    bounds = GeoBounds(GeoPoint(-60, 0.5), GeoPoint(60, 80));
    update();
    // An empty list would pass the loop below without checking anything.
    ASSERT_FALSE(created.empty());
    for (const auto& id : created)
        EXPECT_EQ(id.canonical.x, 2u) << toString(id);
}

TEST_F(SourceTileManagerTest, HeldForFadeKeepsBeingDrawnWithOptionalNeed) {
    onCreate = [](ScriptedTile& t) { t.renderable = t.loaded = true; };
    look(pointAt(1.5, 1.5, 2), 2);
    update();
    ASSERT_EQ(rendered(), (std::set{worldID(2, 1, 1)}));
    tile(tileID(2, 1, 1)).fading = true;
    // The tile 3/5/5 has 2/2/2 as its parent, so 2/1/1 is neither parent nor child of it and only
    // fading can hold it.
    look(pointAt(5.5, 5.5, 3), 3);
    update();
    EXPECT_EQ(rendered(), (std::set{worldID(3, 5, 5), worldID(2, 1, 1)}));
    EXPECT_EQ(tile(tileID(2, 1, 1)).need, TileNeed::Optional);
    manager.updateFadingTiles();
    EXPECT_TRUE(manager.hasFadingTiles());
}

TEST_F(SourceTileManagerTest, LoadedWhenEveryHeldTileIsComplete) {
    // With no tiles held there is nothing to wait for.
    EXPECT_TRUE(manager.isLoaded());
    look(pointAt(1.5, 1.5, 2), 2);
    update();
    EXPECT_FALSE(manager.isLoaded());
    tile(tileID(2, 1, 1)).loaded = true;
    EXPECT_TRUE(manager.isLoaded());
    // A loaded tile with work still pending is not complete.
    tile(tileID(2, 1, 1)).pending = true;
    EXPECT_FALSE(manager.isLoaded());
}

TEST_F(SourceTileManagerTest, QueriesReachTheRenderedTilesUnderTheGeometryInRowOrder) {
    struct Case {
        float padding;
        std::vector<OverscaledTileID> asked;
    };
    // The point is 56 pixels from both edges that meet at the centre. Without padding it lies in
    // one tile, while 100 pixels reach across both edges into all four. The ids are listed by row
    // first and then by column.
    const Case cases[] = {
        {0, {tileID(2, 1, 1)}},
        // 100 pixels of padding reach 1600 tile units into the neighbours.
        {100, {tileID(2, 1, 1), tileID(2, 2, 1), tileID(2, 1, 2), tileID(2, 2, 2)}},
    };
    std::vector<ScriptedTile::Query> queries;
    FeatureStateStore states;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.padding);
        // The padding is set when a tile is made, so the tiles are cleared and made anew for each
        // case.
        onCreate = [&](ScriptedTile& t) {
            t.renderable = true;
            t.padding = c.padding;
            t.queries = &queries;
        };
        manager.clearAll();
        queries.clear();
        view(512, 512);
        look(GeoPoint(0, 0), 2);
        update();
        ASSERT_EQ(rendered().size(), 4u);

        SourceTileManager::QueryResult result;
        // Screen points with a top-left origin: 56 pixels up and left of the centre.
        manager.queryRenderedFeatures(result, {{200, 200}}, parameters.transformState, {}, {}, mat4{}, &states);
        std::vector<OverscaledTileID> asked;
        for (const auto& q : queries)
            asked.push_back(q.tile);
        EXPECT_EQ(asked, c.asked);
        ASSERT_FALSE(queries.empty());
        ASSERT_EQ(queries[0].points.size(), 1u);
        // The view's centre is the lower right corner of tile 2/1/1, at (8192, 8192). One pixel is
        // 8192 / 512 = 16 units, so the point lies at 8192 - 896 = 7296 on both axes.
        EXPECT_NEAR(queries[0].points[0].x, 8192 - 56 * 16, 1);
        EXPECT_NEAR(queries[0].points[0].y, 8192 - 56 * 16, 1);
        EXPECT_EQ(queries[0].states, &states);
    }
    queries.clear();
    SourceTileManager::QueryResult result;
    // An empty geometry asks no tile at all.
    manager.queryRenderedFeatures(result, {}, parameters.transformState, {}, {}, mat4{}, nullptr);
    EXPECT_TRUE(queries.empty());
}

namespace {

// A layer with no layout of its own. Its type info is a member, so a test can change what the
// layer asks for and the returned pointer lives as long as the layer.
class PlainImpl final : public style::Layer::Impl {
public:
    PlainImpl() : Impl("layer", "source") {}
    bool hasLayoutDifference(const Impl&) const override { return false; }
    void stringifyLayout(style::LayoutJsonWriter&) const override {}
    const style::LayerTypeInfo* getTypeInfo() const noexcept override { return &info; }
    style::LayerTypeInfo info;
};

class PlainSnapshot final : public LayerPropertySnapshot {
public:
    explicit PlainSnapshot(std::shared_ptr<const style::Layer::Impl> impl) : LayerPropertySnapshot(std::move(impl)) {}
    std::uint32_t constantsMask() const override { return 0; }
};

}  // namespace

TEST_F(SourceTileManagerTest, RelayoutHandsTheLayersToEveryRetainedTileAndCollisionDebugFollowsTheOptions) {
    onCreate = [](ScriptedTile& t) { t.renderable = true; };
    const SourceTileManager::Layers layers{std::make_shared<PlainSnapshot>(std::make_shared<PlainImpl>()),
                                           std::make_shared<PlainSnapshot>(std::make_shared<PlainImpl>())};
    // Like update(), but with layers; the factory does not record the ids.
    auto run = [&](bool relayout) {
        manager.update(layers, true, relayout, parameters, source, tileSize, zoomRange, bounds,
                       [this](const OverscaledTileID& id, TileStatusObserver*) -> std::unique_ptr<Tile> {
                           auto t = std::make_unique<ScriptedTile>(id);
                           if (onCreate)
                               onCreate(*t);
                           return t;
                       });
    };
    look(pointAt(1.5, 1.5, 2), 2);
    run(false);
    // The camera does not move, so this stays the same tile through the later runs.
    ScriptedTile& t = tile(tileID(2, 1, 1));
    EXPECT_EQ(t.layerCount, 2);  // a new tile gets the layers
    EXPECT_EQ(t.layerHandovers, 1);
    EXPECT_FALSE(t.collisionDebug);
    EXPECT_TRUE(t.usedByRenderedLayers);
    run(false);
    // Without a relayout a retained tile keeps the layers it has, and is not given them again.
    EXPECT_EQ(t.layerHandovers, 1);
    // This debug bit reaches a retained tile through the next update; no new tile is needed.
    parameters.debugOptions = 0x10;
    run(true);
    EXPECT_EQ(t.layerHandovers, 2);
    EXPECT_TRUE(t.collisionDebug);
}

TEST_F(SourceTileManagerTest, OverzoomedRasterTilesAreNotOverscaled) {
    struct Case {
        style::SourceType type;
        std::uint8_t overscaledZ;
    };
    // The camera is at zoom 12 and the source ends at 10, so both kinds load canonical tiles of
    // zoom 10. The vector tile records the camera's zoom as its overscaled zoom, while the raster
    // tile stays at 10.
    const Case cases[] = {{style::SourceType::Raster, 10}, {style::SourceType::Vector, 12}};
    zoomRange = {0, 10};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        TestSource kind(c.type);
        manager.clearAll();
        created.clear();
        look(pointAt(1000.5, 1000.5, 10), 12);
        manager.update({}, true, false, parameters, kind, 512, zoomRange, std::nullopt,
                       [this](const OverscaledTileID& id, TileStatusObserver*) -> std::unique_ptr<Tile> {
                           created.push_back(id);
                           return std::make_unique<ScriptedTile>(id);
                       });
        ASSERT_FALSE(created.empty());
        for (const auto& id : created) {
            EXPECT_EQ(id.canonical.z, 10) << toString(id);
            EXPECT_EQ(id.overscaledZ, c.overscaledZ) << toString(id);
        }
    }
}

TEST_F(SourceTileManagerTest, TilesHeldOnlyForFadingSkipLayersThatDoNotNeedThem) {
    struct Case {
        std::uint32_t fadingTiles;
        bool used;
    };
    // With fadingTiles at 1 the layer does without tiles held for fading, and with 0 it still uses
    // them.
    for (const Case c : {Case{1, false}, Case{0, true}}) {
        SCOPED_TRACE(c.fadingTiles);
        auto impl = std::make_shared<PlainImpl>();
        impl->info.fadingTiles = c.fadingTiles;
        const SourceTileManager::Layers layers{std::make_shared<PlainSnapshot>(impl)};
        manager.clearAll();
        onCreate = [](ScriptedTile& t) { t.renderable = true; };
        auto run = [&] {
            manager.update(layers, true, false, parameters, source, tileSize, zoomRange, bounds,
                           [this](const OverscaledTileID& id, TileStatusObserver*) -> std::unique_ptr<Tile> {
                               auto t = std::make_unique<ScriptedTile>(id);
                               if (onCreate)
                                   onCreate(*t);
                               return t;
                           });
        };
        look(pointAt(1.5, 1.5, 2), 2);
        run();
        // The reference stays valid after the camera moves, because the tile is still held for its
        // fade.
        ScriptedTile& fading = tile(tileID(2, 1, 1));
        ASSERT_TRUE(fading.usedByRenderedLayers);
        fading.fading = true;
        look(pointAt(5.5, 5.5, 3), 3);
        run();
        // The tile counts as rendered in both cases; only its use by the layers differs.
        ASSERT_NE(manager.getRenderedTile(worldID(2, 1, 1)), nullptr);
        EXPECT_EQ(fading.usedByRenderedLayers, c.used);
        EXPECT_TRUE(tile(tileID(3, 5, 5)).usedByRenderedLayers);
    }
}

TEST_F(SourceTileManagerTest, TileMasksLeaveOutWhatRenderedDescendantsOfTheSameWorldCopyCover) {
    // These are the four children of 2/1/1, the parent tile in this test.
    const CanonicalTileID a{3, 2, 2}, b{3, 3, 2}, c{3, 2, 3}, d{3, 3, 3};
    struct Case {
        std::set<CanonicalTileID> loadedChildren;
        TileMask parentMask;
    };
    // Mask entries are relative to the parent. Child 3/2/2 lies one zoom down at (2 - 2 * 1, 2 - 2
    // * 1), so it is {1, 0, 0}, and when it is drawn the parent keeps the other three quarters.
    // With all four drawn nothing is left, and with none the parent keeps {0, 0, 0}, the whole
    // tile.
    const Case cases[] = {
        {{a, b, c, d}, {}},
        {{a}, {{1, 1, 0}, {1, 0, 1}, {1, 1, 1}}},
        {{b, c}, {{1, 0, 0}, {1, 1, 1}}},
        {{}, {{0, 0, 0}}},
    };
    // A layer that still draws tiles held for fading, as raster layers do.
    auto layer = std::make_shared<PlainImpl>();
    layer->info.fadingTiles = 0;
    const SourceTileManager::Layers layers{std::make_shared<PlainSnapshot>(layer)};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.loadedChildren.size());
        manager.clearAll();
        auto run = [&] {
            manager.update(layers, true, false, parameters, source, tileSize, zoomRange, bounds,
                           [&](const OverscaledTileID& id, TileStatusObserver*) -> std::unique_ptr<Tile> {
                               auto t = std::make_unique<ScriptedTile>(id);
                               // The parent can always be drawn, while the children can be drawn
                               // only where the case says so.
                               t->renderable = id.canonical.z == 2 || k.loadedChildren.count(id.canonical);
                               return t;
                           });
            // Masks depend on which tiles are rendered, so they are computed again after each
            // update.
            manager.computeTileMasks();
        };
        // One tile at zoom 2, then its four children; it stays drawn while it fades out.
        look(pointAt(3, 3, 3), 2);
        run();
        ScriptedTile& parent = tile(tileID(2, 1, 1));
        EXPECT_EQ(parent.mask, (TileMask{{0, 0, 0}}));
        parent.fading = true;
        look(pointAt(3, 3, 3), 3);
        run();
        ASSERT_NE(manager.getRenderedTile(worldID(2, 1, 1)), nullptr);
        EXPECT_EQ(parent.mask, k.parentMask);
        // The children have no rendered descendants, so each keeps its whole area.
        for (const auto& child : k.loadedChildren)
            EXPECT_EQ(tile(tileID(child.z, child.x, child.y)).mask, (TileMask{{0, 0, 0}}));
    }
}

// Hosts give a box as its four corners. The hit tests measure distances only
// along consecutive points, so the tiles get the ring closed: a circle or line
// just outside the last edge is as near the box as one outside the first.
TEST_F(SourceTileManagerTest, QueryPolygonsReachTheTilesClosed) {
    std::vector<ScriptedTile::Query> queries;
    onCreate = [&](ScriptedTile& t) {
        t.renderable = true;
        t.queries = &queries;
    };
    view(512, 512);
    look(GeoPoint(0, 0), 2);
    // One update serves all cases, since a query changes neither the tiles nor the view.
    update();
    struct Case {
        const char* name;
        std::vector<ScreenPoint> geometry;
        std::size_t points;
    };
    // Only an open polygon of three or more points gains a closing point. A ring that is already
    // closed must not get a second one, and segments and points stay as they are.
    const Case cases[] = {
        {"open box", {{200, 200}, {220, 200}, {220, 220}, {200, 220}}, 5},
        {"closed box", {{200, 200}, {220, 200}, {220, 220}, {200, 220}, {200, 200}}, 5},
        {"segment", {{200, 200}, {220, 220}}, 2},
        {"point", {{200, 200}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        queries.clear();
        SourceTileManager::QueryResult result;
        manager.queryRenderedFeatures(result, c.geometry, parameters.transformState, {}, {}, mat4{}, nullptr);
        // The shapes lie between pixels 200 and 220, left of and above the centre at 256, so just
        // one of the four tiles is asked.
        ASSERT_EQ(queries.size(), 1u);
        const TilePointList& points = queries[0].points;
        ASSERT_EQ(points.size(), c.points);
        // With one or two points this compares the first point with itself, so the check applies
        // to rings alone.
        EXPECT_EQ(points.front(), points.size() > 2 ? points.back() : points.front());
        EXPECT_NEAR(points[0].x, 8192 - 56 * 16, 1);
    }
}

// An update over the tiles the update before drew, as every frame of a still or slowly moving camera makes it,
// allocates for the tile cover alone: the retained ids and the drawn tiles keep their room.
TEST_F(SourceTileManagerTest, ASteadyUpdateAllocatesOnlyForTheCover) {
    onCreate = [](ScriptedTile& t) { t.renderable = t.loaded = true; };
    // This is four tiles a side. Centred in the middle of tile 20 it spans 18.5 to 22.5, which
    // touches 5 columns and 5 rows, or 25 tiles.
    view(2048, 2048);
    look(pointAt(20.5, 20.5, 6), 6);
    update();
    // One tile drawn from the frames before, fading out.
    look(pointAt(44.5, 44.5, 6), 6);
    update();
    // Marked while it is drawn, so that it is held when the camera goes back.
    tile(tileID(6, 44, 44)).fading = true;
    look(pointAt(20.5, 20.5, 6), 6);
    // This update takes the cost of the camera move, so the one measured below repeats it with
    // nothing changed.
    update();
    const std::set<WorldTileID> drawn = rendered();
    ASSERT_GE(drawn.size(), 25u);
    // Proves that the fading tile is part of the measured set; the 25 others alone would satisfy
    // the check above.
    ASSERT_EQ(drawn.count(worldID(6, 44, 44)), 1u);
    // Counts this thread only, so work on the pool does not disturb the number.
    const std::uint64_t before = vdr::test::threadAllocations();
    update();
    const std::uint64_t allocations = vdr::test::threadAllocations() - before;
    EXPECT_EQ(rendered(), drawn);
    // The limit is below half the number of drawn tiles, so even one allocation for each tile
    // would break it.
    EXPECT_LT(allocations, 12u) << "for " << drawn.size() << " drawn tiles";
}
