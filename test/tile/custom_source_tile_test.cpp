/*
 * Tests how custom geometry reaches map tiles, from an application's fetch callback through a
 * broker and its cache to features in tile units. Some tests call a CustomTileBroker directly and
 * count fetches, cancels and deliveries; others go through a CustomGeometrySource, whose callbacks
 * run on pool threads. The CustomTileCut tests need neither and check cutCustomTile alone.
 * AppCallbacks is the shared record in the broker and source tests, and it must outlive whatever
 * holds its callbacks. Deliveries are awaited with spinUntil, while settle leaves time for a
 * message that should not come.
 */
#include <vdr/tile/custom_source_tile.hpp>

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/style/filter.hpp>
#include <vdr/style/sources/custom_geometry_source.hpp>
#include <vdr/style/sources/custom_tile_broker.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/geometry/tiler_feature.hpp>
#include <vdr/geometry/tiler_tile.hpp>

#include <support/storage_test_support.hpp>
#include "tile_pipeline_doubles.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace vdr;
using namespace vdr::test;
using style::CustomGeometrySource;

namespace {

// What the application's two callbacks were called with, from whichever thread.
struct AppCallbacks {
    // Guards the three vectors and the copying of answer, because the callbacks may run on pool
    // threads while the test thread reads the counts.
    std::mutex mutex;
    std::vector<CanonicalTileID> fetched;
    std::vector<CanonicalTileID> cancelled;
    std::vector<std::thread::id> threads;
    // Optional reply to a fetch, run on the thread that called the callback. Set it before the
    // first fetch can happen, since tests assign it without taking the mutex.
    std::function<void(const CanonicalTileID&)> answer;

    // The returned function captures this, so the AppCallbacks object has to stay in place for as
    // long as a broker or source can call it.
    CustomTileBroker::TileFunction fetch() {
        return [this](const CanonicalTileID& id) {
            std::function<void(const CanonicalTileID&)> reply;
            {
                // Record and copy under the lock, but call the reply after releasing it. A reply
                // may hand data straight back to the source, and a callback re-entered from there
                // would deadlock on this non-recursive mutex.
                std::lock_guard lock(mutex);
                fetched.push_back(id);
                threads.push_back(std::this_thread::get_id());
                reply = answer;
            }
            if (reply)
                reply(id);
        };
    }
    CustomTileBroker::TileFunction cancel() {
        return [this](const CanonicalTileID& id) {
            std::lock_guard lock(mutex);
            cancelled.push_back(id);
        };
    }
    std::size_t fetches() {
        std::lock_guard lock(mutex);
        return fetched.size();
    }
    std::size_t cancels() {
        std::lock_guard lock(mutex);
        return cancelled.size();
    }
};

// Longitude comes first, as x, then latitude as y.
GeoFeature pointFeature(double longitude, double latitude, PropertyMap properties = {}) {
    return {GeoGeometry(Point<double>{longitude, latitude}), std::move(properties), {}};
}

GeoJSONValue collection(std::vector<GeoFeature> features) {
    return GeoJSONValue(GeoFeatureCollection(std::move(features)));
}

// Tolerance and buffer are in tile pixels. With 512 pixels across 8192 units a pixel is 16 units,
// so 0.375 becomes 6 units and 128 becomes 2048. A smaller tileSize makes both coarser.
CustomGeometrySource::TileOptions tileOptions(bool clip = false, bool wrap = false, std::uint16_t tileSize = 512) {
    return {0.375, tileSize, 128, clip, wrap};
}

class CustomTileTest : public GeometryTilePipelineTest {
protected:
    // With the default empty broker handle the tile's own requests go nowhere, so a test that
    // drives a broker by hand sees just the calls it makes itself.
    std::unique_ptr<CustomSourceTile> makeTile(const OverscaledTileID& id, ActorHandle<CustomTileBroker> broker = {},
                                               CustomGeometrySource::TileOptions options = tileOptions()) {
        return std::make_unique<CustomSourceTile>(id, "custom", parameters,
                                                  std::make_shared<const CustomGeometrySource::TileOptions>(options),
                                                  std::move(broker), &observer);
    }
    // Connects the tile to the source's own options and broker, so setNeed and destruction lead to
    // real callbacks. The source must already have a tile loader, which is why makeSource loads
    // the description first.
    std::unique_ptr<CustomSourceTile> makeTile(const OverscaledTileID& id, const CustomGeometrySource& source) {
        const auto& impl = source.customImpl();
        auto tile = std::make_unique<CustomSourceTile>(id, "custom", parameters, impl.getTileOptions(),
                                                       impl.getTileLoader().value(), &observer);
        // A layer on the same source name gives the tile something to lay out, for the tests that
        // wait for it to become renderable.
        auto layerImpl = std::make_shared<TestLayerImpl>("fill", "custom", "");
        tile->setLayers({std::make_shared<TestLayerProperties>(layerImpl)});
        return tile;
    }
    std::unique_ptr<CustomGeometrySource> makeSource(AppCallbacks& callbacks) {
        CustomGeometrySource::Options options;
        options.fetchTileFunction = callbacks.fetch();
        options.cancelTileFunction = callbacks.cancel();
        options.zoomRange = {0, 14};
        options.tileOptions = tileOptions();
        auto source = std::make_unique<CustomGeometrySource>("custom", options);
        source->loadDescription(*parameters.fileSource);
        return source;
    }
};

// Tiles such as {3, 0, shared}, {4, 0, shared} and {5, 1, shared} have different ids but one
// canonical id. The application sees that canonical id alone, so one setTileData call can serve
// them all.
const CanonicalTileID shared{3, 1, 2};

}  // namespace

// The broker is driven by direct calls here; the tiles' own messages go nowhere
// (empty broker handle), and each tile is reached through a mailbox of the test.
TEST_F(CustomTileTest, BrokerFetchesPerTileUntilDataIsCachedAndKeepsTheCacheWhileTilesWait) {
    AppCallbacks app;
    CustomTileBroker broker(app.fetch(), app.cancel());
    auto a = makeTile({3, 0, shared});
    auto b = makeTile({4, 0, shared});
    auto c = makeTile({5, 1, shared});
    // Tile a gets two mailboxes so that its second request can replace the first reference.
    // Deliveries pass through the current scheduler, hence the waits below instead of immediate
    // checks.
    auto boxA = makeActorMailbox(*Scheduler::current());
    auto boxA2 = makeActorMailbox(*Scheduler::current());
    auto boxB = makeActorMailbox(*Scheduler::current());
    auto boxC = makeActorMailbox(*Scheduler::current());

    broker.fetchTile(a->id, ActorHandle<CustomSourceTile>(*a, boxA));
    broker.fetchTile(a->id, ActorHandle<CustomSourceTile>(*a, boxA2));
    EXPECT_EQ(app.fetches(), 1u) << "the same tile asking again only refreshes its reference";
    broker.fetchTile(b->id, ActorHandle<CustomSourceTile>(*b, boxB));
    EXPECT_EQ(app.fetches(), 2u) << "nothing cached yet: one fetch per tile";

    boxA->close();  // the replaced reference; deliveries must use the new one
    broker.setTileData(shared, collection({pointFeature(10, 10)}));
    // correlationID serves as a delivery counter here: 0 before any data, 1 after the first
    // delivery, 2 after the second.
    ASSERT_TRUE(spinUntil([&] { return a->correlationID() == 1 && b->correlationID() == 1; }));

    broker.fetchTile(c->id, ActorHandle<CustomSourceTile>(*c, boxC));
    ASSERT_TRUE(spinUntil([&] { return c->correlationID() == 1; })) << "answered from the cache";
    EXPECT_EQ(app.fetches(), 2u);

    // All three tiles have their data by now, so nobody else is waiting and the removal is
    // reported as a cancel at once.
    broker.removeTile(a->id);
    EXPECT_EQ(app.cancels(), 1u);
    broker.setTileData(shared, collection({pointFeature(20, 20)}));
    ASSERT_TRUE(spinUntil([&] { return b->correlationID() == 2 && c->correlationID() == 2; }));
    settle(20);
    EXPECT_EQ(a->correlationID(), 1u) << "a removed tile gets nothing";

    broker.removeTile(b->id);
    broker.removeTile(c->id);
    EXPECT_EQ(app.cancels(), 3u);
    broker.removeTile(c->id);
    EXPECT_EQ(app.cancels(), 3u) << "an id nobody waits for";

    // Tile a registers afresh. Had the cache survived, this would raise its correlationID to 2
    // without a fetch; instead the application is asked a third time and, with no answer set,
    // nothing arrives.
    broker.fetchTile(a->id, ActorHandle<CustomSourceTile>(*a, boxA2));
    EXPECT_EQ(app.fetches(), 3u) << "the last tile's removal dropped the cached data";
    settle(20);
    EXPECT_EQ(a->correlationID(), 1u);
    EXPECT_EQ(app.fetched, (std::vector<CanonicalTileID>(3, shared)));
}

TEST_F(CustomTileTest, BrokerIgnoresDataAndCancelsForIdsNobodyWaitsFor) {
    AppCallbacks app;
    CustomTileBroker broker(app.fetch(), app.cancel());
    auto tile = makeTile({3, 0, shared});
    auto box = makeActorMailbox(*Scheduler::current());

    // Both calls come before any tile has registered, so the data has no receiver and the cancel
    // has no request to withdraw.
    broker.setTileData(shared, collection({pointFeature(10, 10)}));
    broker.cancelTile(tile->id);
    EXPECT_EQ(app.cancels(), 0u);
    broker.fetchTile(tile->id, ActorHandle<CustomSourceTile>(*tile, box));
    EXPECT_EQ(app.fetches(), 1u) << "the early data was not kept";
    settle(20);
    EXPECT_EQ(tile->correlationID(), 0u);

    broker.cancelTile(tile->id);
    EXPECT_EQ(app.cancels(), 1u);
    // Cancelling withdraws the request but not the registration, so a late answer from the
    // application still reaches the tile. Only removeTile ends deliveries.
    broker.setTileData(shared, collection({pointFeature(10, 10)}));
    ASSERT_TRUE(spinUntil([&] { return tile->correlationID() == 1; })) << "a cancelled tile stays registered";

    CustomTileBroker silent({}, {});
    silent.fetchTile(tile->id, ActorHandle<CustomSourceTile>(*tile, box));
    silent.cancelTile(tile->id);
    silent.removeTile(tile->id);  // empty callbacks are skipped
}

TEST_F(CustomTileTest, NeedDecidesBetweenFetchCancelAndNothing) {
    AppCallbacks app;
    auto source = makeSource(app);
    auto tile = makeTile({3, 0, shared}, *source);

    // Repeating the same need must not cause a second fetch, which the count below confirms once
    // the later cancel has come through.
    tile->setNeed(TileNeed::Required);
    tile->setNeed(TileNeed::Required);
    tile->setNeed(TileNeed::Optional);  // no data yet: cancel
    ASSERT_TRUE(spinUntil([&] { return app.cancels() == 1; }));
    EXPECT_EQ(app.fetches(), 1u);
    EXPECT_NE(app.threads.at(0), std::this_thread::get_id()) << "callbacks run on the pool";

    // The tile was cancelled but is still registered, so this answer fills it and also the cache
    // used by the next Required.
    source->setTileData(shared, collection({pointFeature(10, 10)}));
    ASSERT_TRUE(spinUntil([&] { return tile->renderable && !tile->pending; }));
    tile->setNeed(TileNeed::Required);  // served from the cache, no fetch callback
    tile->setNeed(TileNeed::Optional);  // showing data: nothing is sent
    tile.reset();                       // removeTile: one cancel, after whatever the needs sent
    ASSERT_TRUE(spinUntil([&] { return app.cancels() == 2; }));
    // A cancel wrongly sent for the second Optional would make the count three; the pause also
    // lets a stray late callback show up.
    settle(20);
    EXPECT_EQ(app.cancels(), 2u);
    EXPECT_EQ(app.fetches(), 1u);
}

TEST_F(CustomTileTest, AnApplicationAnsweringFromItsFetchCallbackFillsTheTile) {
    AppCallbacks app;
    auto source = makeSource(app);
    // The answer calls back into the source from inside the fetch callback, on a pool thread. Both
    // points lie inside tile 3/1/2, which spans longitudes -135 to -90.
    app.answer = [&](const CanonicalTileID& id) {
        source->setTileData(
            id, collection({pointFeature(-100, 50, {{"kind", "a"}}), pointFeature(-110, 55, {{"kind", "b"}})}));
    };
    auto tile = makeTile({3, 0, shared}, *source);
    std::vector<QueriedFeature> found;
    tile->findSourceFeatures(found, {});
    EXPECT_TRUE(found.empty()) << "no layout yet";

    tile->setNeed(TileNeed::Required);
    ASSERT_TRUE(spinUntil([&] { return tile->renderable && !tile->pending; }));
    EXPECT_EQ(observer.snapshot().back(), TileAction::EndParse);

    tile->findSourceFeatures(found, {});  // no source layers needed
    ASSERT_EQ(found.size(), 2u);
    SourceQueryOptions options;
    options.filter = parseFilter(R"(["==", ["get", "kind"], "b"])");
    found.clear();
    tile->findSourceFeatures(found, options);
    ASSERT_EQ(found.size(), 1u);
    const auto& point = found[0].geometry.get<Point<double>>();
    // At z3 a tile is 45 degrees wide, so one of its 8192 units is about 0.0055 degrees. The
    // margin of 0.05 allows for rounding to whole units.
    EXPECT_NEAR(point.x, -110, 0.05);
    EXPECT_NEAR(point.y, 55, 0.05);
}

TEST_F(CustomTileTest, MessagesOfTilesOutlivingTheirSourceAreDropped) {
    AppCallbacks app;
    auto source = makeSource(app);
    auto tile = makeTile({3, 0, shared}, *source);
    // The tile still holds a handle to the broker of the destroyed source. Both the need and the
    // tile's removal message are then sent to a receiver that is gone.
    source.reset();
    tile->setNeed(TileNeed::Required);
    tile.reset();
    settle(20);
    EXPECT_EQ(app.fetches(), 0u);
    EXPECT_EQ(app.cancels(), 0u);
}

TEST(CustomTileCut, OnlyNonEmptyFeatureCollectionsMakeFeatures) {
    // A bare geometry or a single feature gives no features even though it holds a valid point;
    // the same point inside a collection gives one.
    const std::vector<std::pair<const char*, GeoJSONValue>> cases{
        {"geometry", GeoJSONValue(GeoGeometry(Point<double>{0, 0}))},
        {"feature", GeoJSONValue(pointFeature(0, 0))},
        {"empty collection", collection({})},
    };
    for (const auto& [name, value] : cases)
        EXPECT_TRUE(cutCustomTile(value, {0, 0, 0}, tileOptions()).empty()) << name;
    EXPECT_EQ(cutCustomTile(collection({pointFeature(0, 0)}), {0, 0, 0}, tileOptions()).size(), 1u);
}

TEST(CustomTileCut, ToleranceFollowsTileSizeAndZoom) {
    // A zigzag whose small teeth survive only below some tolerance.
    LineString<double> zigzag;
    for (int i = 0; i <= 40; ++i)
        zigzag.push_back({-100.0 + i * 5.0, (i % 2) ? 0.6 : 0.0});
    const GeoJSONValue data = collection({{GeoGeometry(zigzag), {}, {}}});
    auto pointCount = [&](const TileGeoFeatures& features) {
        return features.at(0).geometry.get<LineString<std::int16_t>>().size();
    };
    // Repeats the unclipped, unwrapped cut step by step with an explicit tolerance, given as a
    // fraction of the world's width, so that the one cutCustomTile derives can be compared with
    // it.
    auto byHand = [&](double tolerance) {
        const auto projected = projectTilerFeatures(data.get<GeoFeatureCollection>(), tolerance, false);
        return TilerTile(projected, 0, 0, 0, 8192, tolerance, false).result.features;
    };
    const auto cut = cutCustomTile(data, {0, 0, 0}, tileOptions());
    // 8192 units over 512 pixels is 16 units per pixel, so the tolerance is 6 units, below the
    // 14-unit teeth, and they survive.
    const auto expected = byHand(0.375 * 16 / 8192);
    EXPECT_EQ(cut.at(0).geometry, expected.at(0).geometry);
    // The teeth are 0.6 degrees, about 14 units at z0: a coarser tile size drops them.
    const auto coarse = cutCustomTile(data, {0, 0, 0}, tileOptions(false, false, 16));
    // At 16 pixels per tile a pixel is 512 units and the tolerance 192 units, far above the teeth,
    // so the line loses points.
    EXPECT_LT(pointCount(coarse), pointCount(cut));
    EXPECT_EQ(coarse.at(0).geometry, byHand(0.375 * 512 / 8192).at(0).geometry);
}

TEST(CustomTileCut, ClipKeepsTheBufferedTileAndWrapBringsPointsAcrossTheAntimeridian) {
    // z1 tile (0, 0): longitudes -180..0, latitudes 0..85; buffer 128 px of 512 is 2048 units.
    LineString<double> across{{-170, 40}, {170, 40}};
    const GeoJSONValue line = collection({{GeoGeometry(across), {}, {}}});
    const auto clipped = cutCustomTile(line, {1, 0, 0}, tileOptions(true, false));
    ASSERT_EQ(clipped.size(), 1u);
    for (const auto& p : clipped[0].geometry.get<LineString<std::int16_t>>()) {
        EXPECT_GE(p.x, -2048);
        EXPECT_LE(p.x, 8192 + 2048);
    }
    // The line starts inside the tile at about x 455 and runs far past its right edge, so the cut
    // has to end exactly on the buffer's border at 10240.
    EXPECT_EQ(clipped[0].geometry.get<LineString<std::int16_t>>().back().x, 8192 + 2048);

    const GeoJSONValue east = collection({pointFeature(179.0, 40)});
    // Longitude 179 falls at about x 16338, beyond the buffer's end at 10240. With wrap it also
    // counts as -181, about x -46, which is inside the buffer on the left.
    EXPECT_TRUE(cutCustomTile(east, {1, 0, 0}, tileOptions(true, false)).empty());
    const auto wrapped = cutCustomTile(east, {1, 0, 0}, tileOptions(true, true));
    ASSERT_EQ(wrapped.size(), 1u);
    const auto& p = wrapped[0].geometry.get<Point<std::int16_t>>();
    EXPECT_NEAR(p.x, -8192 * 2.0 / 360, 1.0) << "one degree west of the tile's left edge";
}

TEST(CustomTileCut, UnclippedPointsFarOutsideTheTileSaturate) {
    // Tile 5/0/0 ends at longitude -168.75; longitude 170 lies 31 tiles east.
    const GeoJSONValue far = collection({pointFeature(170, 80), pointFeature(-179, 84)});
    const auto features = cutCustomTile(far, {5, 0, 0}, tileOptions(false, false));
    ASSERT_EQ(features.size(), 2u);
    // Longitude 170 is at about x 254862, too large for 16 bits. Keeping just the low bits would
    // give about -7282, a plausible but wrong place near the tile.
    EXPECT_EQ(features[0].geometry.get<Point<std::int16_t>>().x, 32767) << "not wrapped round to a wrong place";
    const auto& near = features[1].geometry.get<Point<std::int16_t>>();
    // The world is 32 tiles wide at z5, so one degree is about 728 units. This point is inside the
    // tile and must not be affected by the limit.
    EXPECT_NEAR(near.x, 8192 * 32 / 360.0, 1.0);
    EXPECT_GT(near.y, 0);
}

// A host that honours a cancel drops the request; the engine must ask again whenever a tile still wants the id.
TEST_F(CustomTileTest, ACancelledRequestIsAskedForAgainAndNeverWithdrawnFromATileStillWaiting) {
    // The counts are what the application must have seen right after the steps. bServed tells
    // whether data sent afterwards must reach b; when false, that delivery is simply not checked.
    struct Case {
        const char* name;
        std::function<void(CustomTileBroker&, CustomSourceTile&, CustomSourceTile&)> steps;
        std::size_t fetches, cancels;
        bool bServed;
    };
    std::vector<std::shared_ptr<ActorMailbox>> boxes;
    // Each registration gets its own mailbox, kept in boxes so that it outlives the steps and can
    // be closed at the end of the case.
    const auto handle = [&](CustomSourceTile& tile) {
        boxes.push_back(makeActorMailbox(*Scheduler::current()));
        return ActorHandle<CustomTileDataReceiver>(tile, boxes.back());
    };
    const std::vector<Case> cases{
        {"one tile wanted again after its cancel",
         [&](CustomTileBroker& broker, CustomSourceTile& a, CustomSourceTile&) {
             broker.fetchTile(a.id, handle(a));
             broker.cancelTile(a.id);
             // Unlike a plain repeated request, this one follows a cancel, so the application has
             // dropped the work and must be asked again.
             broker.fetchTile(a.id, handle(a));
         },
         2, 1, false},
        {"one of two waiting tiles removed",
         [&](CustomTileBroker& broker, CustomSourceTile& a, CustomSourceTile& b) {
             broker.fetchTile(a.id, handle(a));
             broker.fetchTile(b.id, handle(b));
             // Tile b still waits for the same canonical id, so reporting a's removal would make
             // the application drop data that b needs.
             broker.removeTile(a.id);
         },
         2, 0, true},
        {"one of two waiting tiles no longer needed",
         [&](CustomTileBroker& broker, CustomSourceTile& a, CustomSourceTile& b) {
             broker.fetchTile(a.id, handle(a));
             broker.fetchTile(b.id, handle(b));
             broker.cancelTile(a.id);
         },
         2, 0, true},
        {"both no longer needed",
         [&](CustomTileBroker& broker, CustomSourceTile& a, CustomSourceTile& b) {
             broker.fetchTile(a.id, handle(a));
             broker.fetchTile(b.id, handle(b));
             broker.cancelTile(a.id);
             // The first cancel is held back because b waits; the second leaves nobody waiting, so
             // one cancel goes out for the shared id. Both tiles stay registered, and b is still
             // served.
             broker.cancelTile(b.id);
         },
         2, 1, true},
        {"the last waiting tile removed after the other's cancel",
         [&](CustomTileBroker& broker, CustomSourceTile& a, CustomSourceTile& b) {
             broker.fetchTile(a.id, handle(a));
             broker.fetchTile(b.id, handle(b));
             broker.cancelTile(a.id);
             // Tile a no longer waits after its cancel, though it is still registered, so removing
             // b leaves no waiting tile and the cancel is sent now.
             broker.removeTile(b.id);
         },
         2, 1, false},
    };
    for (const Case& c : cases) {
        AppCallbacks app;
        CustomTileBroker broker(app.fetch(), app.cancel());
        auto a = makeTile({3, 0, shared});
        auto b = makeTile({4, 0, shared});
        c.steps(broker, *a, *b);
        // The broker is called directly and runs the callbacks on this thread, so the counts are
        // final without waiting.
        EXPECT_EQ(app.fetches(), c.fetches) << c.name;
        EXPECT_EQ(app.cancels(), c.cancels) << c.name;
        broker.setTileData(shared, collection({pointFeature(10, 10)}));
        if (c.bServed) {
            EXPECT_TRUE(spinUntil([&] { return b->correlationID() == 1; })) << c.name;
        }
        // Close the mailboxes before a and b are destroyed at the end of this pass, so a delivery
        // nobody waited for, such as the one to a, cannot reach a dead tile.
        for (const auto& box : boxes)
            box->close();
        boxes.clear();
    }
}
