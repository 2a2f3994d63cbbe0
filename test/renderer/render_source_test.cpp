/*
 * Checks how render sources are made by type, how they pass tile reports on, and how prepare turns
 * the tiles held by a tile manager into draw items, cached lists and matrices. Most tests use a
 * tiled source whose tiles are ready as soon as they are made, so no loading has to be waited for.
 * They set the camera in the fixture's parameters, call update to create tiles, then prepare to
 * fill the lists that the getters return. Feature states and queries take the same path, with the
 * stub tiles keeping what they are given for the tests to read.
 */
#include <vdr/renderer/sources/render_source.hpp>

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/render_tree.hpp>
#include <vdr/renderer/source_prepare_parameters.hpp>
#include <vdr/renderer/sources/render_custom_geometry_source.hpp>
#include <vdr/renderer/sources/render_geojson_source.hpp>
#include <vdr/renderer/sources/render_image_source.hpp>
#include <vdr/renderer/sources/render_raster_dem_source.hpp>
#include <vdr/renderer/sources/render_raster_source.hpp>
#include <vdr/renderer/sources/render_vector_source.hpp>
#include <vdr/renderer/sources/tiled_render_source.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/style/sources/custom_geometry_source.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>
#include <vdr/style/sources/image_source.hpp>
#include <vdr/style/sources/tile_source.hpp>
#include <vdr/tile/feature_state_reader.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/util/tile_projection.hpp>
#include <vdr/util/transform_state.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <typeinfo>
#include <vector>

using namespace vdr;

namespace {

// A tile whose loading and fading state the test sets.
class StateTile final : public Tile {
public:
    // Marks the tile loaded and renderable from the start, so the tile manager can render it in
    // the same update that created it.
    explicit StateTile(const OverscaledTileID& id_, TileStatusObserver* observer_ = nullptr)
        : Tile(Kind::Geometry, id_, "tiles", observer_) {
        renderable = loaded = true;
    }

    // Counts the calls, which lets a test check that each prepare takes one new snapshot of the
    // tile.
    std::unique_ptr<TileDrawData> createRenderSnapshot() override {
        ++snapshots;
        return std::make_unique<TileDrawData>();
    }
    void cancel() override {}
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return true; }
    // The tile itself says whether it is held for a fade. A held tile stays among the render tiles
    // but is left out of the filtered list.
    bool keepForFade() const override { return fading; }
    // Replaces the earlier states, so received shows just the latest delivery.
    void setFeatureStates(const LayerFeatureStates& states) override { received = states; }
    // Adds one feature under "roads" per call, whatever the geometry and filters are. Its state is
    // looked up through the reader under the fixed feature id "7", so a test sees whether the
    // source passed its states along.
    void findRenderedFeatures(std::unordered_map<std::string, std::vector<QueriedFeature>>& result,
                              const TilePointList&, const TransformState&,
                              const std::unordered_map<std::string, const RenderLayerBase*>&,
                              const FeatureQueryOptions&, const mat4&, const FeatureStateReader* states) override {
        QueriedFeature feature;
        if (states)
            states->getState(feature.featureState, "roads", "7");
        result["roads"].push_back(std::move(feature));
    }
    // One empty feature per tile, so the size of the result equals the number of tiles asked.
    void findSourceFeatures(std::vector<QueriedFeature>& result, const SourceQueryOptions&) override {
        result.emplace_back();
    }

    bool fading = false;
    int snapshots = 0;
    LayerFeatureStates received;
};

// Has a type and an id but no data of any particular kind, so one class can stand behind each
// source type the factory is asked for.
class PlainSourceImpl final : public style::Source::Impl {
public:
    explicit PlainSourceImpl(style::SourceType type_, std::string id_ = "tiles") : Impl(type_, std::move(id_)) {}
    std::optional<std::string> getAttribution() const override { return std::nullopt; }
};

// The id stays at its default "tiles", which several tests expect back as the source id or item
// name.
Immutable<style::Source::Impl> plainImpl(style::SourceType type) {
    return makeMutable<PlainSourceImpl>(type);
}

// The tiled base driven by a tile pyramid of StateTiles.
class StateTileSource final : public TiledRenderSource {
public:
    StateTileSource(TaggedScheduler scheduler)
        : TiledRenderSource(plainImpl(style::SourceType::Vector), std::move(scheduler)) {}

    void update(Immutable<style::Source::Impl> impl, const Layers& layers, bool needsRendering, bool needsRelayout,
                const TileCreateParams& parameters) override {
        // Stored first, because the tile manager is handed *baseImpl below and has to see the new
        // impl.
        baseImpl = std::move(impl);
        enabled = needsRendering;
        // Asks for tiles of size 512 at zooms 0 to 22 with no bounds given. The manager calls the
        // lambda for each tile it needs made.
        tileManager.update(layers, needsRendering, needsRelayout, parameters, *baseImpl, 512, ZoomRange{0, 22},
                           std::nullopt, [&](const OverscaledTileID& id, TileStatusObserver* tileObserver) {
                               auto tile = std::make_unique<StateTile>(id, tileObserver);
                               // The manager owns the tile once it is returned; the list keeps a
                               // plain pointer in order of creation. Such a pointer is good only
                               // while the manager holds the tile, which the tests ensure by
                               // calling update once.
                               tiles.push_back(tile.get());
                               return tile;
                           });
    }

    // Render tiles laid down by the test, as a prepare would leave them.
    void setRenderTiles(std::vector<TileDrawItem> items, float bearing_) {
        renderTiles = std::make_shared<std::vector<TileDrawItem>>(std::move(items));
        // The lists are built on demand and then reused, so both must be dropped here. Otherwise
        // the getters would go on returning lists with pointers into the earlier tiles.
        filteredCache = nullptr;
        sortedCache = nullptr;
        // The sorted list depends on the bearing as well as on the tiles, so it changes together
        // with them.
        bearing = bearing_;
    }

    std::vector<StateTile*> tiles;
};

// Errors are kept as their message text, and actions in two lists that grow together, so entry i
// of actionSources belongs to entry i of actions.
struct Recorded {
    std::vector<OverscaledTileID> changed;
    std::vector<std::string> errors;
    std::vector<std::pair<OverscaledTileID, TileAction>> actions;
    std::vector<std::string> actionSources;
};

class RecordingSourceObserver final : public RenderSourceObserver {
public:
    void onTileChanged(RenderSource& source, const OverscaledTileID& id) override {
        // Compares addresses, so a test must set expected before any report about a tile change or
        // error arrives.
        EXPECT_EQ(&source, expected);
        log.changed.push_back(id);
    }
    void onTileError(RenderSource& source, const OverscaledTileID&, std::exception_ptr error) override {
        EXPECT_EQ(&source, expected);
        // An exception_ptr cannot be read directly; throwing it again is the way to get at its
        // message.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            log.errors.push_back(e.what());
        }
    }
    void onTileAction(OverscaledTileID id, std::string sourceID, TileAction action) override {
        log.actions.emplace_back(id, action);
        log.actionSources.push_back(std::move(sourceID));
    }

    RenderSource* expected = nullptr;
    Recorded log;
};

// Takes plain ints for zoom and wrap to keep the tables in the tests short, and narrows them to
// the id's own types. Values must fit those types.
WorldTileID world(int z, std::uint32_t x, std::uint32_t y, int wrap = 0) {
    return WorldTileID{std::int16_t(wrap), CanonicalTileID{std::uint8_t(z), x, y}};
}

// Uses the canonical zoom as the overscaled zoom, so the tile is not overscaled.
OverscaledTileID overscaled(const WorldTileID& id) {
    return OverscaledTileID{id.canonical.z, id.wrap, id.canonical};
}

// Keeps the order of the list, which the sorting test depends on.
std::vector<WorldTileID> ids(const RenderSource::RenderTiles& tiles) {
    std::vector<WorldTileID> out;
    for (const TileDrawItem* item : *tiles)
        out.push_back(item->id);
    return out;
}

class RenderSourceTest : public ::testing::Test {
protected:
    RenderSourceTest() {
        parameters.transformState = TransformState(ConstrainMode::None);
        parameters.transformState.setSize({256, 256});
        // Without prefetching, the manager does not ask for extra tiles at lower zooms, so a test
        // can expect the tiles made to be the tiles rendered.
        parameters.prefetchZoomDelta = 0;
        parameters.workerScheduler = {tag, pool};
    }
    // Runs before the members are destroyed, so no task with this tag is still running when they
    // go.
    ~RenderSourceTest() override { pool->waitForEmpty(tag); }

    // Computes the matrices from the camera as it is now, so the camera has to be set before this
    // is called.
    SourcePrepareParameters prepareParameters() {
        // Held by the fixture so that they outlast the returned parameters; the next call replaces
        // them.
        matrices = std::make_unique<FrameMatrices>(parameters.transformState);
        return SourcePrepareParameters{*matrices, 0, nullptr, "tiles"};
    }

    std::shared_ptr<WorkerPoolScheduler> pool = std::make_shared<WorkerPoolScheduler>(1);
    const std::uint64_t tag = 4201;
    TileCreateParams parameters;
    std::unique_ptr<FrameMatrices> matrices;
};

}  // namespace

TEST_F(RenderSourceTest, FactoryMakesOneKindPerSourceTypeAndNothingForVideoOrUnknownTypes) {
    using style::SourceType;
    struct Case {
        SourceType type;
        // Null stands for a type the factory must refuse.
        const std::type_info* made;
    } cases[] = {
        {SourceType::Vector, &typeid(RenderVectorSource)},
        {SourceType::Raster, &typeid(RenderRasterSource)},
        {SourceType::RasterDEM, &typeid(RenderRasterDEMSource)},
        {SourceType::GeoJSON, &typeid(RenderGeoJSONSource)},
        {SourceType::Video, nullptr},
        {SourceType::Image, &typeid(RenderImageSource)},
        {SourceType::CustomVector, &typeid(RenderCustomGeometrySource)},
        {SourceType(8), nullptr},
        {SourceType(255), nullptr},
    };
    for (const auto& c : cases) {
        // The same plain impl works for each row, so the type alone picks the class.
        const std::unique_ptr<RenderSource> source = RenderSource::create(plainImpl(c.type), {tag, pool});
        if (!c.made) {
            EXPECT_EQ(source, nullptr) << int(c.type);
            continue;
        }
        ASSERT_NE(source, nullptr) << int(c.type);
        // typeid gives the dynamic type for a reference to a polymorphic object; binding it first
        // keeps the pointer access out of the operand.
        const RenderSource& made = *source;
        EXPECT_EQ(typeid(made), *c.made) << int(c.type);
        EXPECT_EQ(source->getID(), "tiles");
        // Creating a source does not switch it on; that waits for an update.
        EXPECT_FALSE(source->isEnabled());
    }
}

TEST_F(RenderSourceTest, AnnotationSourcesComeFromTheRegisteredMakerOnly) {
    // With no maker registered, an annotation source cannot be made, and the factory answers null.
    EXPECT_EQ(RenderSource::create(plainImpl(style::SourceType::Annotations), {tag, pool}), nullptr);

    std::vector<std::uint64_t> tags;
    // The maker is shared by all sources and captures a local by reference, so it must be cleared
    // before this test ends.
    RenderSource::setAnnotationSourceMaker([&](Immutable<style::Source::Impl> impl, TaggedScheduler scheduler) {
        tags.push_back(scheduler.tag);
        return std::make_unique<RenderGeoJSONSource>(std::move(impl), std::move(scheduler));
    });
    const auto made = RenderSource::create(plainImpl(style::SourceType::Annotations), {tag, pool});
    RenderSource::setAnnotationSourceMaker(nullptr);
    EXPECT_NE(made, nullptr);
    // A single entry with the test's tag shows that the maker ran once and was given the scheduler
    // passed to create.
    EXPECT_EQ(tags, std::vector<std::uint64_t>{tag});
    EXPECT_EQ(RenderSource::create(plainImpl(style::SourceType::Annotations), {tag, pool}), nullptr);
}

TEST_F(RenderSourceTest, SourcesWithoutATileSetAnswerMaxZoom15AndDefaultLists) {
    // None of these has been updated or prepared, and the plain impl carries no tile set, so the
    // vector and raster sources fall back to the same answers as the others.
    for (const auto type : {style::SourceType::GeoJSON, style::SourceType::Image, style::SourceType::CustomVector,
                            style::SourceType::Vector, style::SourceType::Raster}) {
        const auto source = RenderSource::create(plainImpl(type), {tag, pool});
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->getMaxZoom(), 15) << int(type);
        EXPECT_EQ(source->getRenderedTile(world(0, 0, 0)), nullptr);
        // Callers may use the list without a null check: before the first prepare it is empty, not
        // missing.
        ASSERT_NE(source->getRenderTileList(), nullptr);
        EXPECT_TRUE(source->getRenderTileList()->empty());
        EXPECT_TRUE(
            source->queryFeatureExtensions(GeoFeature{}, "pointgroup", "leaves", std::nullopt).is<FeatureValue>());
    }
}

TEST_F(RenderSourceTest, TileReportsReachTheObserverWithTheSourceAndTileID) {
    StateTileSource source({tag, pool});
    RecordingSourceObserver observer;
    observer.expected = &source;
    source.setObserver(&observer);

    // The wrap of -1 makes sure the complete id reaches the observer and not just its canonical
    // part.
    const OverscaledTileID id{3, -1, CanonicalTileID{3, 2, 5}};
    StateTile tile(id, &source);
    // Called through the interface that tiles report to. The source adds itself to the report
    // before passing it to its own observer.
    static_cast<TileStatusObserver&>(source).onTileChanged(tile);
    static_cast<TileStatusObserver&>(source).onTileError(tile,
                                                         std::make_exception_ptr(std::runtime_error("broken tile")));
    // Goes through the tile this time, which was given the source as its observer. The action
    // arrives with the source's id, not a reference to the source.
    tile.reportTileAction(TileAction::StartParse);

    EXPECT_EQ(observer.log.changed, std::vector<OverscaledTileID>{id});
    EXPECT_EQ(observer.log.errors, std::vector<std::string>{"broken tile"});
    ASSERT_EQ(observer.log.actions.size(), 1u);
    EXPECT_EQ(observer.log.actions[0].first, id);
    EXPECT_EQ(observer.log.actions[0].second, TileAction::StartParse);
    EXPECT_EQ(observer.log.actionSources, std::vector<std::string>{"tiles"});

    // Without an observer the reports go nowhere.
    source.setObserver(nullptr);
    static_cast<TileStatusObserver&>(source).onTileChanged(tile);
    // Still the one entry from before, so the second change was dropped and nothing was called
    // through the null observer.
    EXPECT_EQ(observer.log.changed.size(), 1u);
}

TEST_F(RenderSourceTest, PrepareTurnsRenderedTilesIntoRenderTilesAndTheListStaysCachedUntilTheNext) {
    StateTileSource source({tag, pool});
    parameters.transformState.setCenterZoom(GeoPoint(10, 20), 2);
    source.update(plainImpl(style::SourceType::Vector), {}, true, false, parameters);
    ASSERT_GE(source.tiles.size(), 2u);
    const std::size_t rendered = source.getTileManager().getRenderedTiles().size();
    // Each tile the manager had made is also rendered, as StateTile is renderable at once. Later
    // counts rely on this.
    ASSERT_EQ(rendered, source.tiles.size());

    // Set before prepare, so that the filtered list made afterwards has one tile fewer than the
    // full one.
    source.tiles[0]->fading = true;
    source.prepare(prepareParameters());

    const auto all = source.getRenderTileList();
    ASSERT_EQ(all->size(), rendered);
    // Walked in step with the items below, so the render tiles must come in the order of the
    // manager's rendered tiles, each pointing at the very same tile object.
    auto expectedID = source.getTileManager().getRenderedTiles().begin();
    for (const TileDrawItem& item : *all) {
        EXPECT_EQ(item.id, expectedID->first);
        EXPECT_EQ(item.tile, &expectedID->second.get());
        EXPECT_NE(item.renderData, nullptr);
        ++expectedID;
    }

    const auto filtered = source.getRenderTiles();
    EXPECT_EQ(filtered->size(), rendered - 1);
    for (const TileDrawItem* item : *filtered)
        EXPECT_FALSE(item->isHeldForFade());
    // Sorting does not filter: the fading tile is still in this list, unlike in the one above.
    const auto sorted = source.getSortedRenderTiles();
    EXPECT_EQ(sorted->size(), rendered);

    // Both lists are made once per prepare and shared by everyone who asks.
    EXPECT_EQ(source.getRenderTiles(), filtered);
    EXPECT_EQ(source.getSortedRenderTiles(), sorted);

    const std::unique_ptr<RenderItem> item = source.createRenderItem();
    EXPECT_EQ(item->getName(), "tiles");
    source.prepare(prepareParameters());
    // The old lists are still held here, so a new one cannot land at the same address and pass for
    // the old.
    EXPECT_NE(source.getRenderTiles(), filtered);
    EXPECT_NE(source.getRenderTileList(), all);
    // The old list lives on with the frame's item.
    EXPECT_EQ(all->size(), rendered);
    // Two prepares, one snapshot each.
    EXPECT_EQ(source.tiles[1]->snapshots, 2);
}

TEST_F(RenderSourceTest, RenderTileMatricesPlaceTheTileWhereTheCameraSeesIt) {
    StateTileSource source({tag, pool});
    // A fractional zoom away from the map's centre, so a mistake in scale or offset would show in
    // the pixel positions.
    parameters.transformState.setCenterZoom(GeoPoint(30, -40), 3.5);
    source.update(plainImpl(style::SourceType::Vector), {}, true, false, parameters);
    source.prepare(prepareParameters());
    ASSERT_FALSE(source.getRenderTileList()->empty());

    const TransformState& state = parameters.transformState;
    for (const TileDrawItem& item : *source.getRenderTileList()) {
        // The tile's north-west and south-east corners, through the matrix and through the camera.
        for (const auto& [tx, ty] : {std::pair{0.0, 0.0}, {8192.0, 8192.0}}) {
            vec4 clip{tx, ty, 0, 1};
            transformVec4(clip, clip, item.matrix);
            // Dividing by w gives -1 to 1 across the view, which is moved to 0 to 2, halved and
            // scaled to 256 pixels. A value of 0 lands at 128, the middle.
            const double sx = (clip[0] / clip[3] + 1) / 2 * 256;
            // Rows as latLngToScreenCoordinate counts them.
            const double sy = (1 + clip[1] / clip[3]) / 2 * 256;
            // The far corner of a tile is the north-west corner of its diagonal neighbour, so tile
            // 3/2/3 is checked at the origin of 3/3/4.
            const WorldTileID corner =
                tx == 0 ? item.id
                        : world(item.id.canonical.z, item.id.canonical.x + 1, item.id.canonical.y + 1, item.id.wrap);
            const GeoPoint geo = tileToLatLng(corner);
            const ScreenPoint expected = state.latLngToScreenCoordinate(GeoPoint(geo.latitude(), geo.longitude()));
            EXPECT_NEAR(sx, expected.x, 1e-6) << toString(item.getOverscaledTileID());
            EXPECT_NEAR(sy, expected.y, 1e-6) << toString(item.getOverscaledTileID());
        }
        // The near-clipped matrix differs only in depth.
        vec4 a{4096, 4096, 0, 1}, b{4096, 4096, 0, 1};
        transformVec4(a, a, item.matrix);
        transformVec4(b, b, item.nearClippedMatrix);
        EXPECT_NEAR(a[0] / a[3], b[0] / b[3], 1e-9);
        EXPECT_NEAR(a[1] / a[3], b[1] / b[3], 1e-9);
        EXPECT_NE(a[2] / a[3], b[2] / b[3]);
    }
}

// The expected order is by zoom, highest first, then by row, then by column, with row and column
// measured after turning the tile position by the bearing.
TEST_F(RenderSourceTest, SortedRenderTilesPutHigherZoomsFirstThenRowsAndColumnsAsTheBearingTurnsThem) {
    StateTileSource source({tag, pool});
    const std::vector<WorldTileID> layout{world(1, 1, 0), world(2, 0, 0), world(1, 0, 1), world(2, 1, 0),
                                          world(1, 1, 1), world(2, 0, 1), world(2, 3, 3)};
    std::vector<std::unique_ptr<StateTile>> tiles;
    // Builds a new list on each call because setRenderTiles takes it over. The items refer to the
    // tiles, so the tiles vector has to be filled before the first call and outlive the source's
    // use of them.
    auto items = [&] {
        std::vector<TileDrawItem> list;
        for (std::size_t i = 0; i < layout.size(); ++i)
            list.emplace_back(layout[i], *tiles[i]);
        return list;
    };
    for (const auto& id : layout)
        tiles.push_back(std::make_unique<StateTile>(overscaled(id)));
    // This is 2/1/0. It shows up in the sorted order below but is missing from the count of the
    // filtered list.
    tiles[3]->fading = true;

    source.setRenderTiles(items(), 0);
    // Without a turn the zoom 2 tiles go by y, then x: 0/0 and 1/0 in row 0, 0/1 in row 1, 3/3 in
    // row 3. The zoom 1 tiles follow by the same rule.
    EXPECT_EQ(ids(source.getSortedRenderTiles()),
              (std::vector<WorldTileID>{world(2, 0, 0), world(2, 1, 0), world(2, 0, 1), world(2, 3, 3), world(1, 1, 0),
                                        world(1, 0, 1), world(1, 1, 1)}));
    EXPECT_EQ(source.getRenderTiles()->size(), layout.size() - 1);

    // A quarter turn: the rotated row is the column, the rotated column minus the row.
    source.setRenderTiles(items(), float(std::numbers::pi / 2));
    // Row is now x and column is -y. At zoom 2, 0/1 has row 0 and column -1 and so comes before
    // 0/0 with column 0; at zoom 1, 1/1 comes before 1/0 for the same reason.
    EXPECT_EQ(ids(source.getSortedRenderTiles()),
              (std::vector<WorldTileID>{world(2, 0, 1), world(2, 0, 0), world(2, 1, 0), world(2, 3, 3), world(1, 0, 1),
                                        world(1, 1, 1), world(1, 1, 0)}));
}

TEST_F(RenderSourceTest, FeatureStatesReachTheRenderTilesAtPrepare) {
    StateTileSource source({tag, pool});
    parameters.transformState.setCenterZoom(GeoPoint(0, 0), 1);
    source.update(plainImpl(style::SourceType::Vector), {}, true, false, parameters);
    source.setFeatureState(std::string("roads"), "7", PropertyMap{{"hover", true}});

    PropertyMap state;
    // The source answers with the new state at once, even though no prepare has run.
    source.getFeatureState(state, std::string("roads"), "7");
    EXPECT_EQ(state, (PropertyMap{{"hover", true}}));
    ASSERT_FALSE(source.tiles.empty());
    // The tiles have not heard of it yet; they get states at prepare.
    EXPECT_TRUE(source.tiles[0]->received.empty());

    source.prepare(prepareParameters());
    for (StateTile* tile : source.tiles) {
        ASSERT_EQ(tile->received.count("roads"), 1u);
        EXPECT_EQ(tile->received.at("roads").at("7"), (PropertyMap{{"hover", true}}));
    }

    source.removeFeatureState(std::string("roads"), std::string("7"), std::nullopt);
    source.prepare(prepareParameters());
    // The removal arrives as an entry for "7" with no properties rather than as a missing entry,
    // so a tile can tell that it has to reset that feature.
    EXPECT_TRUE(source.tiles[0]->received.at("roads").at("7").empty());
}

TEST_F(RenderSourceTest, QueriesReachTheRenderedTilesWithTheSourcesFeatureStates) {
    StateTileSource source({tag, pool});
    parameters.transformState.setCenterZoom(GeoPoint(0, 0), 1);
    source.update(plainImpl(style::SourceType::Vector), {}, true, false, parameters);
    const std::size_t tiles = source.getTileManager().getRenderedTiles().size();
    ASSERT_GT(tiles, 0u);
    source.setFeatureState(std::string("roads"), "7", PropertyMap{{"hover", true}});

    // No prepare comes before this, so the states in the result can only have come from the
    // source's own reader and not from a delivery to the tiles.
    const auto rendered = source.queryRenderedFeatures({{128, 128}}, parameters.transformState, {}, {}, mat4{});
    ASSERT_EQ(rendered.count("roads"), 1u);
    EXPECT_FALSE(rendered.at("roads").empty());
    for (const auto& feature : rendered.at("roads"))
        EXPECT_EQ(feature.featureState, (PropertyMap{{"hover", true}}));
    // 1.0 is the default of a standard unordered_map, so the result comes back without a changed
    // load factor.
    EXPECT_EQ(rendered.max_load_factor(), 1.0f);
    // Source features come from every held tile.
    EXPECT_EQ(source.querySourceFeatures({}).size(), source.getTileManager().getTiles().size());
}
