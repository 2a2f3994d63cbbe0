/*
 * Drives the vector, raster and raster DEM render sources by hand, with requests answered from
 * memory. A test sets the view in parameters, calls update() so that the source makes or drops
 * tiles, reads the resulting requests from the manual file source, answers some through serve(),
 * and waits until the worker pool has parsed them. Raster masks are read after one more update(),
 * since the earlier one ran before the tile was loaded. The fixture shares one pool, tag, file
 * source and parameter set with the sources, so a changed view or mode holds until the test
 * changes it again.
 */
#include <vdr/renderer/sources/render_raster_dem_source.hpp>
#include <vdr/renderer/sources/render_raster_source.hpp>
#include <vdr/renderer/sources/render_vector_source.hpp>

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/renderer/buckets/hillshade_bucket.hpp>
#include <vdr/renderer/buckets/raster_bucket.hpp>
#include <vdr/renderer/render_makers.hpp>
#include <vdr/storage/response.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/style/sources/tile_source.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/raster_dem_tile.hpp>
#include <vdr/tile/raster_tile.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/util/transform_state.hpp>

#include <support/event_loop.hpp>
#include <support/log_capture.hpp>
#include <support/manual_file_source.hpp>

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace vdr;
using namespace vdr::test;

namespace {

// Opaque pixels that tell their tile (red), column (green) and row (blue) apart.
std::string labelledPng(int tile, int side) {
    // A colour component runs from 0 to 255, so tile may be at most 255 and side at most 256.
    // Pixel (15, 5) of tile 20 is red 20, green 15, blue 5; PNG is lossless, so a border pixel can
    // be traced back to the tile, column and row it came from.
    QImage image(side, side, QImage::Format_RGBA8888);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixelColor(x, y, QColor(tile, x, y, 255));
    QByteArray bytes;
    // The buffer writes into bytes through a pointer, so bytes has to be declared first and
    // outlive it. The copy into std::string keeps zero bytes, which PNG data contains.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Two calls with the same arguments give equal but separate tile sets, which the tests use to tell
// comparison by value from comparison by address. The single template must agree with the URL
// prefix that serve() compares with.
Tileset tileset(std::string attribution = "© test", ZoomRange zoomRange = {0, 14}) {
    Tileset t;
    t.tiles = {"http://tiles.test/{z}/{x}/{y}"};
    t.zoomRange = zoomRange;
    t.attribution = std::move(attribution);
    return t;
}

// An empty t gives a source that does not know its tile set yet. Each call builds a new Impl, so
// passing the result of a second call with equal arguments checks that a source keeps its tiles by
// content and not by object.
Immutable<style::Source::Impl> tileImpl(style::SourceType type, std::optional<Tileset> t,
                                        std::uint16_t tileSize = 512) {
    const style::TileSource::Impl bare(type, "tiles", tileSize);
    if (!t)
        return makeMutable<style::TileSource::Impl>(bare);
    return makeMutable<style::TileSource::Impl>(bare, std::move(*t));
}

// The geographic point at tile coordinates (x, y) of zoom z.
GeoPoint pointAt(double x, double y, int z) {
    // This is the inverse Web Mercator projection. For (3, 3) at zoom 3, n is 8, the longitude is
    // 3 / 8 * 360 - 180 = -45 and the latitude is atan(sinh(pi / 4)), about 41 degrees. Whole
    // numbers name a corner where four tiles meet, halves the middle of a tile.
    const double n = std::ldexp(1.0, z);
    const double lat = std::atan(std::sinh(std::numbers::pi * (1 - 2 * y / n))) * 180 / std::numbers::pi;
    return GeoPoint(lat, x / n * 360 - 180);
}

class PlainLayer final : public style::Layer::Impl {
public:
    // The second string equals the source name in tileImpl(), which ties the layer to the sources
    // under test.
    PlainLayer() : Impl("layer", "tiles") { info.fadingTiles = 0; }
    bool hasLayoutDifference(const Impl&) const override { return false; }
    void stringifyLayout(style::LayoutJsonWriter&) const override {}
    // Returns the address of a member, so the pointer is good only as long as this layer lives.
    const style::LayerTypeInfo* getTypeInfo() const noexcept override { return &info; }
    style::LayerTypeInfo info;
};

class PlainSnapshot final : public LayerPropertySnapshot {
public:
    PlainSnapshot() : LayerPropertySnapshot(std::make_shared<PlainLayer>()) {}
    std::uint32_t constantsMask() const override { return 0; }
};

class TilesetRenderSourceTest : public ::testing::Test {
protected:
    TilesetRenderSourceTest() {
        // Static test binaries keep the renderer's registration only for what they name.
        registerRenderMakers();
        // The view is 128 pixels wide, a quarter of a 512-pixel tile. Centred on a tile corner it
        // touches exactly four tiles, and centred in the middle of a tile it touches one. The
        // exact tile and request counts in the tests rest on this size and on the prefetch delta
        // of zero.
        parameters.transformState = TransformState(ConstrainMode::None);
        parameters.transformState.setSize({128, 128});
        parameters.prefetchZoomDelta = 0;
        parameters.workerScheduler = {tag, pool};
        parameters.fileSource = fileSource;
    }
    // Sources are locals of the test bodies and are gone by now, but their work may still sit in
    // the pool. Waiting for the tag drains it before the members below are destroyed.
    ~TilesetRenderSourceTest() override { pool->waitForEmpty(tag); }

    // The layers and the two flags are the same on each call, so a difference between two updates
    // comes from the impl or from what the test changed in parameters.
    void update(RenderSource& source, Immutable<style::Source::Impl> impl) {
        source.update(std::move(impl), layers, true, false, parameters);
    }
    // The pointers serve as identities and are never followed, so a set may outlive its tiles. A
    // new tile could reuse a freed address, which is why the tests compare the request count as
    // well.
    std::set<const Tile*> heldTiles(const TiledRenderSource& source) const {
        std::set<const Tile*> tiles;
        for (const auto& [id, tile] : source.getTileManager().getTiles())
            tiles.insert(tile.get());
        return tiles;
    }
    // Answers every open request for the tile at that path with the image.
    void serve(const std::string& path, const std::string& body) {
        // The size is read again on each pass and the request is not used after answer(), so the
        // loop stays valid if answering adds requests. An answered request whose tile still lives
        // can match again, which lets a second serve() deliver newer data to the same tile.
        for (std::size_t i = 0; i < fileSource->requests.size(); ++i) {
            const auto& request = fileSource->requests[i];
            if (*request.cancelled || request.resource.url != "http://tiles.test/" + path)
                continue;
            Response response;
            response.data = std::make_shared<const std::string>(body);
            fileSource->answer(i, std::move(response));
        }
    }

    std::shared_ptr<WorkerPoolScheduler> pool = std::make_shared<WorkerPoolScheduler>(2);
    const std::uint64_t tag = 4202;
    std::shared_ptr<ManualFileSource> fileSource = std::make_shared<ManualFileSource>(false);
    TileCreateParams parameters;
    RenderSource::Layers layers{std::make_shared<PlainSnapshot>()};
};

}  // namespace

// Walks one source through four states: no tile set, a first one, an equal one, and none again.
// The centre is the corner shared by tiles 3/2/2, 3/3/2, 3/2/3 and 3/3/3, hence the four tiles and
// four requests. The maximum zoom is 15 while no tile set is known and follows the zoom range once
// one is.
TEST_F(TilesetRenderSourceTest, VectorSourceWaitsForItsTileSetThenFillsItsPyramidOnce) {
    RenderVectorSource source(tileImpl(style::SourceType::Vector, std::nullopt), {tag, pool});
    parameters.transformState.setCenterZoom(pointAt(3, 3, 3), 3);

    update(source, tileImpl(style::SourceType::Vector, std::nullopt));
    EXPECT_TRUE(source.getTileManager().getTiles().empty());
    EXPECT_TRUE(fileSource->requests.empty());
    EXPECT_EQ(source.getMaxZoom(), 15);
    EXPECT_TRUE(source.isEnabled());

    update(source, tileImpl(style::SourceType::Vector, tileset("© test", {0, 12})));
    const std::set<const Tile*> first = heldTiles(source);
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(fileSource->requests.size(), 4u);
    EXPECT_EQ(source.getMaxZoom(), 12);

    // A new Impl with an equal tile set keeps every tile.
    update(source, tileImpl(style::SourceType::Vector, tileset("© test", {0, 12})));
    EXPECT_EQ(heldTiles(source), first);
    EXPECT_EQ(fileSource->requests.size(), 4u);

    // In continuous mode a source that lost its tile set keeps what it has.
    update(source, tileImpl(style::SourceType::Vector, std::nullopt));
    EXPECT_EQ(heldTiles(source), first);
    EXPECT_EQ(source.getMaxZoom(), 12);
}

// Each case changes one field and still covers the same view: zoom 3 lies within 1 to 14, and the
// centre near latitude 41, longitude -45 lies well inside the bounds. The tile count therefore
// stays at four, and only the new requests and cancelled old ones reveal the rebuild.
TEST_F(TilesetRenderSourceTest, ADifferentTileSetFieldRebuildsEveryTile) {
    struct Case {
        const char* change;
        Tileset changed;
    };
    Tileset scheme = tileset();
    scheme.scheme = Tileset::Scheme::TMS;
    Tileset bounded = tileset();
    bounded.bounds = GeoBounds(GeoPoint(-80, -170), GeoPoint(80, 170));
    Tileset urls = tileset();
    // The first template stays the same, so a comparison of first templates alone would miss this
    // change.
    urls.tiles.push_back("http://mirror.tiles.test/{z}/{x}/{y}");
    const Case cases[] = {{"attribution", tileset("© other")},
                          {"zoom range", tileset("© test", {1, 14})},
                          {"scheme", scheme},
                          {"bounds", bounded},
                          {"urls", urls}};
    parameters.transformState.setCenterZoom(pointAt(3, 3, 3), 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        RenderVectorSource source(tileImpl(style::SourceType::Vector, tileset()), {tag, pool});
        // The list still holds the requests of the previous case. Clearing it before the first
        // update makes indices 0 to 3 this source's old tiles and 4 to 7 their replacements, which
        // the i < 4 check below depends on.
        fileSource->requests.clear();
        update(source, tileImpl(style::SourceType::Vector, tileset()));
        ASSERT_EQ(fileSource->requests.size(), 4u);
        update(source, tileImpl(style::SourceType::Vector, c.changed));
        // The old tiles went with their requests; new ones asked again.
        ASSERT_EQ(fileSource->requests.size(), 8u);
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(*fileSource->requests[i].cancelled, i < 4) << i;
        EXPECT_EQ(heldTiles(source).size(), 4u);
    }
}

TEST_F(TilesetRenderSourceTest, OutsideContinuousModeAMissingTileSetClearsAtOnce) {
    // The mode is the only difference from the continuous case, where the tiles and the maximum
    // zoom of 12 are kept. Here the pyramid empties in the same update and the maximum zoom falls
    // back to 15.
    parameters.mode = MapMode::Static;
    parameters.transformState.setCenterZoom(pointAt(3, 3, 3), 3);
    RenderVectorSource source(tileImpl(style::SourceType::Vector, tileset()), {tag, pool});
    update(source, tileImpl(style::SourceType::Vector, tileset()));
    ASSERT_EQ(heldTiles(source).size(), 4u);
    update(source, tileImpl(style::SourceType::Vector, std::nullopt));
    EXPECT_TRUE(heldTiles(source).empty());
    EXPECT_EQ(source.getMaxZoom(), 15);
}

TEST_F(TilesetRenderSourceTest, RasterParentDrawnUnderOneLoadedChildIsMaskedToTheOtherThree) {
    RenderRasterSource source(tileImpl(style::SourceType::Raster, tileset(), 512), {tag, pool});
    // The point (1.5, 1.5) at zoom 2 is the same place as (3, 3) at zoom 3, since 1.5 / 4 equals 3
    // / 8. The view first sits in the middle of tile 2/1/1, then zooms in on the corner shared by
    // its four children, so the loaded parent can stand in for them.
    parameters.transformState.setCenterZoom(pointAt(1.5, 1.5, 2), 2);
    update(source, tileImpl(style::SourceType::Raster, tileset(), 512));
    serve("2/1/1", labelledPng(1, 8));
    auto* parent = static_cast<RasterSourceTile*>(source.getTileManager().getTile({2, 0, {2, 1, 1}}));
    ASSERT_NE(parent, nullptr);
    ASSERT_TRUE(waitFor([&] { return parent->renderable; }));
    update(source, tileImpl(style::SourceType::Raster, tileset(), 512));
    // The mask entry {0, 0, 0} means the whole tile, as nothing finer covers part of it.
    EXPECT_EQ(parent->getBucket()->mask, (TileMask{{0, 0, 0}}));

    parameters.transformState.setCenterZoom(pointAt(3, 3, 3), 3);
    update(source, tileImpl(style::SourceType::Raster, tileset(), 512));
    serve("3/3/3", labelledPng(2, 8));
    auto* child = static_cast<RasterSourceTile*>(source.getTileManager().getTile({3, 0, {3, 3, 3}}));
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(waitFor([&] { return child->renderable; }));
    update(source, tileImpl(style::SourceType::Raster, tileset(), 512));

    EXPECT_NE(source.getRenderedTile({0, {2, 1, 1}}), nullptr);
    // Mask entries are relative to the tile. Child 3/3/3 is the quarter {1, 1, 1} of 2/1/1,
    // because 3 - 2 * 1 is 1 in both directions, so that quarter is left out and the other three
    // remain with the parent. Without the mask both tiles would draw there.
    EXPECT_EQ(parent->getBucket()->mask, (TileMask{{1, 0, 0}, {1, 1, 0}, {1, 0, 1}}));
    EXPECT_EQ(child->getBucket()->mask, (TileMask{{0, 0, 0}}));
    EXPECT_TRUE(source.queryRenderedFeatures({{64, 64}}, parameters.transformState, {}, {}, mat4{}).empty());
}

TEST_F(TilesetRenderSourceTest, DemTileAtColumnZeroTakesItsLeftBorderFromTheLastColumnOfTheWorldCopyWest) {
    RenderRasterDEMSource source(tileImpl(style::SourceType::RasterDEM, tileset(), 512), {tag, pool});
    // Centred on the antimeridian: tile 1/0/0 of this world copy and 1/1/0 of the copy to the west.
    parameters.transformState.setCenterZoom(pointAt(0, 0.5, 1), 1);
    update(source, tileImpl(style::SourceType::RasterDEM, tileset(), 512));
    const OverscaledTileID eastID{1, 0, {1, 0, 0}};
    const OverscaledTileID westID{1, -1, {1, 1, 0}};
    auto* east = static_cast<RasterDEMSourceTile*>(source.getTileManager().getTile(eastID));
    auto* west = static_cast<RasterDEMSourceTile*>(source.getTileManager().getTile(westID));
    ASSERT_NE(east, nullptr);
    ASSERT_NE(west, nullptr);

    serve("1/0/0", labelledPng(10, 16));
    ASSERT_TRUE(waitFor([&] { return east->renderable; }));
    EXPECT_EQ(east->filledNeighbours() & RasterDEMSourceTile::Left, 0);
    // Column -1 is the border outside the 16 columns of the tile. With no neighbour loaded it
    // repeats the tile's own column 0, so the value is copied now, before the western tile
    // overwrites it.
    const std::uint32_t ownEdge = east->getBucket()->elevationData().get(-1, 5);

    serve("1/1/0", labelledPng(20, 16));
    ASSERT_TRUE(waitFor([&] { return west->renderable; }));
    // The tile that arrived second fills both borders.
    EXPECT_NE(east->filledNeighbours() & RasterDEMSourceTile::Left, 0);
    EXPECT_NE(west->filledNeighbours() & RasterDEMSourceTile::Right, 0);
    // Columns run from -1 to 16, with 0 to 15 being the tile's own pixels. The seam must match
    // both ways: the eastern border at -1 equals western column 15, and the western border at 16
    // equals eastern column 0.
    const auto& eastData = east->getBucket()->elevationData();
    const auto& westData = west->getBucket()->elevationData();
    for (int y : {0, 5, 15}) {
        EXPECT_EQ(eastData.get(-1, y), westData.get(15, y)) << y;
        EXPECT_EQ(westData.get(16, y), eastData.get(0, y)) << y;
    }
    EXPECT_NE(eastData.get(-1, 5), ownEdge);
}

// Here both tiles lie in the same world copy, side by side around x = 1. Their borders are filled
// once both are loaded, and the refresh then has to repeat the exchange in both directions.
TEST_F(TilesetRenderSourceTest, ADemTileWithNewDataTakesAndGivesItsBordersAgain) {
    RenderRasterDEMSource source(tileImpl(style::SourceType::RasterDEM, tileset(), 512), {tag, pool});
    parameters.transformState.setCenterZoom(pointAt(1, 0.5, 1), 1);
    update(source, tileImpl(style::SourceType::RasterDEM, tileset(), 512));
    auto* left = static_cast<RasterDEMSourceTile*>(source.getTileManager().getTile({1, 0, {1, 0, 0}}));
    auto* right = static_cast<RasterDEMSourceTile*>(source.getTileManager().getTile({1, 0, {1, 1, 0}}));
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    serve("1/0/0", labelledPng(10, 16));
    serve("1/1/0", labelledPng(20, 16));
    ASSERT_TRUE(waitFor([&] { return left->renderable && right->renderable; }));

    // A refreshed tile (an expired one revalidated, say) arrives with other pixels: a new bucket
    // whose border starts as its own edge again.
    const auto* before = right->getBucket().get();
    serve("1/1/0", labelledPng(30, 16));
    ASSERT_TRUE(waitFor([&] { return right->getBucket().get() != before; }));
    // Taken only after the wait, since the right tile's earlier elevation data belonged to the
    // bucket that was replaced.
    const auto& leftData = left->getBucket()->elevationData();
    const auto& rightData = right->getBucket()->elevationData();
    for (int y : {0, 5, 15}) {
        EXPECT_EQ(rightData.get(-1, y), leftData.get(15, y)) << "the new tile's border, row " << y;
        EXPECT_EQ(leftData.get(16, y), rightData.get(0, y)) << "the neighbour's border, row " << y;
    }
}

TEST_F(TilesetRenderSourceTest, NeighbourIdsWrapColumnsButNotRowsAndRejectOtherBits) {
    const OverscaledTileID west{3, 0, {2, 0, 1}};
    const OverscaledTileID east{3, 2, {2, 3, 0}};
    struct Case {
        OverscaledTileID tile;
        std::uint8_t bit;
        OverscaledTileID neighbour;
    };
    // At zoom 2 the columns are 0 to 3. Left of column 0 is column 3 with the wrap one lower, and
    // right of column 3 is column 0 with the wrap one higher. Bits 1 and 2 are left and right, 4,
    // 8 and 16 the row above, 32, 64 and 128 the row below, each from left to right.
    const Case cases[] = {
        {west, 1, {3, -1, {2, 3, 1}}},  {west, 2, {3, 0, {2, 1, 1}}},   {west, 4, {3, -1, {2, 3, 0}}},
        {west, 8, {3, 0, {2, 0, 0}}},   {west, 16, {3, 0, {2, 1, 0}}},  {west, 32, {3, -1, {2, 3, 2}}},
        {west, 64, {3, 0, {2, 0, 2}}},  {west, 128, {3, 0, {2, 1, 2}}}, {east, 2, {3, 3, {2, 0, 0}}},
        {east, 128, {3, 3, {2, 0, 1}}}, {east, 1, {3, 2, {2, 2, 0}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenderRasterDEMSource::neighbourTileID(c.tile, c.bit), c.neighbour) << int(c.bit);
    // Above the top row the row number wraps around as an unsigned value: no tile has it.
    EXPECT_EQ(RenderRasterDEMSource::neighbourTileID(east, 8).canonical.y, 0xFFFFFFFFu);

    // Exactly one bit must be set: 0 has none, 3 and 129 have two, and 255 has all eight.
    for (const int bad : {0, 3, 255, 129}) {
        try {
            RenderRasterDEMSource::neighbourTileID(west, std::uint8_t(bad));
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "mask is not a valid tile neighbor");
        }
    }
}

// Tiles that a source leaves to its cache's background release, parsing still, while the source itself is
// destroyed at once: they report their cancellation when they are let go, on the source's thread, and
// nothing from the background, where the source may be half destroyed or gone.
TEST_F(TilesetRenderSourceTest, TilesReleasedInTheBackgroundNeverReachTheirSource) {
    QFile file(VELDRA_FIXTURES "/tile/gdal/1_0_0.mvt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string tileData = file.readAll().toStdString();
    struct Recorder final : RenderSourceObserver {
        void onTileAction(OverscaledTileID, std::string, TileAction action) override {
            // The lock matters when a worker thread does call in: the vector then stays intact and
            // the wrong thread shows up as a failed comparison, not as a data race.
            std::lock_guard lock(mutex);
            actions.emplace_back(action, std::this_thread::get_id());
        }
        std::mutex mutex;
        std::vector<std::pair<TileAction, std::thread::id>> actions;
    } observer;
    const auto impl = tileImpl(style::SourceType::Vector, tileset());
    std::size_t afterDestruction = 0;
    for (int round = 0; round < 20; ++round) {
        // Twenty rounds let parsing and destruction meet at different moments. The scheduler's
        // type is spelled out because make_unique cannot deduce it from a braced list.
        auto source = std::make_unique<RenderVectorSource>(impl, TaggedScheduler{tag, pool});
        source->setObserver(&observer);
        fileSource->requests.clear();
        parameters.transformState.setCenterZoom(pointAt(3, 3, 3), 3);
        update(*source, impl);
        ASSERT_EQ(fileSource->requests.size(), 4u);
        for (const char* path : {"3/2/2", "3/2/3", "3/3/2", "3/3/3"})
            serve(path, tileData);
        // Far away: the four tiles, not parsed yet, go to the background release.
        parameters.transformState.setCenterZoom(pointAt(40, 20, 6), 6);
        update(*source, impl);
        source.reset();
        {
            // The inner scope ends the lock before the wait below. Held across it, a worker
            // reporting to the observer would block on the mutex and the pool would never become
            // empty.
            std::lock_guard lock(observer.mutex);
            afterDestruction = observer.actions.size();
        }
        pool->waitForEmpty(tag);
        std::lock_guard lock(observer.mutex);
        EXPECT_EQ(observer.actions.size(), afterDestruction) << "a released tile reported after its source went";
    }
    std::lock_guard lock(observer.mutex);
    std::size_t cancelled = 0;
    for (const auto& [action, thread] : observer.actions) {
        EXPECT_EQ(thread, std::this_thread::get_id()) << "only the source's thread may reach its observer";
        cancelled += action == TileAction::Cancelled ? 1 : 0;
    }
    EXPECT_GT(cancelled, 0u) << "tiles let go while parsing report their cancellation";
}

// An empty "tiles" list is valid style: a tile is made from the first
// template, so without one the source must make none (making one threw out
// of the frame and ended the process).
TEST_F(TilesetRenderSourceTest, ATileSetWithoutTemplatesMakesNoTiles) {
    Tileset empty = tileset();
    empty.tiles.clear();
    parameters.transformState.setCenterZoom(pointAt(3, 3, 3), 3);
    for (const auto mode : {MapMode::Continuous, MapMode::Static}) {
        parameters.mode = mode;
        // A fresh capture for each mode, so the message of the first pass cannot satisfy the
        // second.
        LogCapture log;
        RenderRasterSource source(tileImpl(style::SourceType::Raster, empty), {tag, pool});
        update(source, tileImpl(style::SourceType::Raster, empty));
        EXPECT_TRUE(heldTiles(source).empty());
        EXPECT_TRUE(fileSource->requests.empty());
        EXPECT_TRUE(log.waitFor("Source 'tiles' has no tile URL templates: it shows no tiles"));
        // Templates arriving later fill the pyramid as usual; losing them empties it.
        update(source, tileImpl(style::SourceType::Raster, tileset()));
        EXPECT_EQ(heldTiles(source).size(), 4u);
        update(source, tileImpl(style::SourceType::Raster, empty));
        EXPECT_TRUE(heldTiles(source).empty());
        // The next pass expects no requests at all, so those of the filled pyramid have to go
        // first.
        fileSource->requests.clear();
    }
}
