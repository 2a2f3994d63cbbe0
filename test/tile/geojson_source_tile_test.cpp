#include <vdr/tile/geojson_source_tile.hpp>

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/style/filter.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>
#include <vdr/style/sources/geojson_tile_provider.hpp>
#include <vdr/tile/queried_feature.hpp>

#include <support/storage_test_support.hpp>
#include "tile_pipeline_doubles.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace vdr;
using namespace vdr::test;
using style::GeoJSONSourceOptions;
using style::GeoJSONTileProvider;

namespace {

GeoFeature pointFeature(double longitude, double latitude, PropertyMap properties = {}) {
    return {GeoGeometry(Point<double>{longitude, latitude}), std::move(properties), {}};
}

// Keeps the callbacks it is asked with, so the test decides when each answer comes.
class HeldProvider final : public GeoJSONTileProvider {
public:
    void getTile(const CanonicalTileID&, const TileCallback& callback) override { pending.push_back(callback); }
    std::vector<GeoFeature> getChildren(std::uint32_t) override { return {}; }
    std::vector<GeoFeature> getLeaves(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
    std::uint8_t getClusterExpansionZoom(std::uint32_t) override { return 0; }

    // Answers the oldest request with `count` points.
    void answer(int count) {
        std::vector<TileGeoFeature> features;
        for (int i = 0; i < count; ++i)
            features.push_back({TilePoint(std::int16_t(100 * i), 100), {{"i", std::uint64_t(i)}}, {}});
        auto callback = pending.front();
        pending.erase(pending.begin());
        callback(std::move(features));
    }

    std::vector<TileCallback> pending;
};

class GeoJSONTileTest : public GeometryTilePipelineTest {
protected:
    // Without layers yet, so the correlation id counts only the data set so far.
    std::unique_ptr<GeoJSONSourceTile> makeBareTile(std::shared_ptr<GeoJSONTileProvider> data) {
        return std::make_unique<GeoJSONSourceTile>(OverscaledTileID{0, 0, {0, 0, 0}}, "geojson", parameters,
                                                   std::move(data), &observer);
    }
    void giveLayers(GeometryTile& tile) {
        auto layerImpl = std::make_shared<TestLayerImpl>("fill", "geojson", "");
        tile.setLayers({std::make_shared<TestLayerProperties>(layerImpl)});
    }
    std::unique_ptr<GeoJSONSourceTile> makeTile(std::shared_ptr<GeoJSONTileProvider> data) {
        auto tile = makeBareTile(std::move(data));
        giveLayers(*tile);
        return tile;
    }
    bool parsed(GeometryTile& tile) {
        return spinUntil([&] { return tile.renderable && !tile.pending; });
    }
    std::size_t sourceFeatures(GeometryTile& tile, const SourceQueryOptions& options = {}) {
        std::vector<QueriedFeature> found;
        tile.findSourceFeatures(found, options);
        return found.size();
    }
};

const GeoFeatureCollection threePoints{pointFeature(-10, 10, {{"kind", "a"}}), pointFeature(10, 10, {{"kind", "b"}}),
                                       pointFeature(10, -10, {{"kind", "b"}})};

}  // namespace

TEST_F(GeoJSONTileTest, CutFeaturesArriveLaterAndAreQueriedWithoutSourceLayers) {
    auto tile = makeBareTile(
        GeoJSONTileProvider::create(threePoints, Scheduler::sequenced(), GeoJSONSourceOptions::defaultOptions()));
    EXPECT_EQ(tile->correlationID(), 0u) << "the tiler answers through this thread's loop";
    giveLayers(*tile);
    EXPECT_EQ(sourceFeatures(*tile), 0u) << "no layout yet";
    ASSERT_TRUE(parsed(*tile));
    EXPECT_EQ(sourceFeatures(*tile), 3u);
    SourceQueryOptions options;
    options.sourceLayers = std::vector<std::string>{"ignored"};
    options.filter = parseFilter(R"(["==", ["get", "kind"], "b"])");
    EXPECT_EQ(sourceFeatures(*tile, options), 2u);
}

TEST_F(GeoJSONTileTest, ClustersArriveBeforeTheConstructorReturns) {
    auto options = std::make_shared<GeoJSONSourceOptions>();
    options->cluster = true;
    auto tile = makeBareTile(GeoJSONTileProvider::create(threePoints, Scheduler::sequenced(), options));
    EXPECT_EQ(tile->correlationID(), 1u) << "the data was set";
    giveLayers(*tile);
    ASSERT_TRUE(parsed(*tile));
    std::vector<QueriedFeature> found;
    tile->findSourceFeatures(found, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].properties.at("point_count"), FeatureValue(std::uint64_t(3)));
}

TEST_F(GeoJSONTileTest, AnAnswerOfAReplacedProviderIsDropped) {
    auto first = std::make_shared<HeldProvider>();
    auto second = std::make_shared<HeldProvider>();
    auto tile = makeTile(first);
    tile->updateData(second, true);
    giveLayers(*tile);  // a reset drops the layers as well
    second->answer(1);
    ASSERT_TRUE(parsed(*tile));
    const auto answered = tile->correlationID();
    first->answer(3);  // late, for the provider the tile no longer uses
    settle(50);
    EXPECT_EQ(tile->correlationID(), answered);
    EXPECT_EQ(sourceFeatures(*tile), 1u);

    tile->updateData(first, true);  // back to the first: its new request counts
    giveLayers(*tile);
    first->answer(2);
    ASSERT_TRUE(spinUntil([&] { return tile->correlationID() > answered && !tile->pending; }));
    EXPECT_EQ(sourceFeatures(*tile), 2u);
}

TEST_F(GeoJSONTileTest, AnAnswerAfterTheTileIsGoneIsDropped) {
    auto held = std::make_shared<HeldProvider>();
    auto tile = makeTile(held);
    tile.reset();
    held->answer(2);  // must not reach the destroyed tile

    // A real tiler answering through the loop after the tile is gone.
    auto cut = makeTile(
        GeoJSONTileProvider::create(threePoints, Scheduler::sequenced(), GeoJSONSourceOptions::defaultOptions()));
    cut.reset();
    settle(50);
    for (const TileAction action : observer.snapshot())
        EXPECT_NE(action, TileAction::EndParse);
}

// The answer of a provider that is gone must not pass for the answer of a new
// provider placed at the same address.
TEST_F(GeoJSONTileTest, AnAnswerOfAGoneProviderIsDroppedWhenItsAddressIsReused) {
    // One place in memory for two providers in turn.
    alignas(HeldProvider) unsigned char slot[sizeof(HeldProvider)];
    auto inSlot = [&slot] {
        return std::shared_ptr<HeldProvider>(std::construct_at(reinterpret_cast<HeldProvider*>(slot)),
                                             [](HeldProvider* provider) { std::destroy_at(provider); });
    };
    auto first = inSlot();
    auto tile = makeTile(first);
    auto late = first->pending.front();  // still in flight when its provider goes
    tile->updateData(std::make_shared<HeldProvider>(), true);
    first.reset();

    auto second = inSlot();
    tile->updateData(second, true);
    giveLayers(*tile);
    const auto before = tile->correlationID();
    late({{TilePoint(10, 10), {}, {}}, {TilePoint(20, 20), {}, {}}});
    settle(50);
    EXPECT_EQ(tile->correlationID(), before) << "the gone provider's answer was taken";

    second->answer(1);
    ASSERT_TRUE(parsed(*tile));
    EXPECT_EQ(sourceFeatures(*tile), 1u);
    tile.reset();
    second.reset();
}

namespace {

// Holds the tile's thread inside the answer (the parse it starts is reported
// here) for a while, and notes whether the tile was destroyed meanwhile.
class StallingObserver final : public TileStatusObserver {
public:
    void onTileChanged(Tile&) override {}
    void onTileError(Tile&, std::exception_ptr) override {}
    void onTileAction(OverscaledTileID, std::string, TileAction action) override {
        if (action != TileAction::StartParse || !armed.exchange(false))
            return;
        inside = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!destroyed && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        destroyedWhileInside = destroyed.load();
    }
    std::atomic<bool> armed{true}, inside{false}, destroyed{false}, destroyedWhileInside{false};
};

}  // namespace

// A tile that the retained cache lets go is destroyed on a worker: an answer
// running on the tile's own thread at that moment keeps the tile until it is done.
TEST_F(GeoJSONTileTest, ATileDestroyedOnAnotherThreadWaitsForTheAnswerItIsIn) {
    auto held = std::make_shared<HeldProvider>();
    StallingObserver stalling;
    auto tile =
        std::make_unique<GeoJSONSourceTile>(OverscaledTileID{0, 0, {0, 0, 0}}, "geojson", parameters, held, &stalling);
    std::thread destroyer([&] {
        while (!stalling.inside)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tile.reset();
        stalling.destroyed = true;
    });
    held->answer(2);
    destroyer.join();
    EXPECT_TRUE(stalling.destroyed);
    EXPECT_FALSE(stalling.destroyedWhileInside) << "the tile went while its answer still ran";
}
