// A geometry tile asking the real glyph store for its glyphs over HTTP.
#include <vdr/text/glyph_store.hpp>

#include <vdr/storage/file_source_registry.hpp>
#include <vdr/tile/geometry_tile.hpp>
#include <vdr/util/system_font_glyph_renderer.hpp>

#include <support/http_test_server.hpp>
#include <support/storage_test_support.hpp>
#include "../tile/tile_pipeline_doubles.hpp"
#include "text_fixtures.hpp"

#include <gtest/gtest.h>

using namespace vdr;
using namespace vdr::test;

namespace {

// Counts are enough here, since the tile under test asks for a single range.
struct CountingObserver final : GlyphStoreObserver {
    void onGlyphsLoaded(const FontStack&, const GlyphIdRange&) override { ++loaded; }
    void onGlyphsError(const FontStack&, const GlyphIdRange&, std::exception_ptr) override { ++errors; }
    void onGlyphsRequested(const FontStack&, const GlyphIdRange&) override { ++requested; }
    int loaded = 0, errors = 0, requested = 0;
};

class GlyphStoreTileTest : public ::testing::Test {
protected:
    GlyphStoreTileTest() {
        registerTestLayerTypes();
        // The ledger is reached through a global accessor and outlasts a test, so entries of an
        // earlier one have to be cleared before a tile is made.
        PipelineLedger::get().clear();
        store->setObserver(&storeObserver);
        store->setGlyphURL(server.url("/fonts/{fontstack}/{range}.pbf"));
        // The tag marks the work of this fixture on the pool, so that the destructor can wait for
        // exactly that work.
        parameters.workerScheduler = {tag, pool};
        parameters.imageStore = std::make_shared<RecordingImageStore>();
        parameters.glyphStore = store;
        parameters.fileSource =
            FileSourceRegistry::get().getFileSource(FileSourceType::ResourceLoader, uniqueOptions(), ClientOptions());
    }
    // Work still queued could use members of the fixture. The ledger is released first, then the
    // pool is drained, and only after that are the members destroyed.
    ~GlyphStoreTileTest() override {
        PipelineLedger::get().release();
        pool->waitForEmpty(tag);
    }

    std::unique_ptr<GeometryTile> labelledTile() {
        auto tile = std::make_unique<GeometryTile>(OverscaledTileID{3, 0, {3, 1, 2}}, "source", parameters, &observer);
        // The layer reads the source layer "roads", the name under which the feature is added
        // below. With any other name the layout would find no feature and ask for no glyphs.
        tile->setLayers({std::make_shared<TestLayerProperties>(
            std::make_shared<TestLayerImpl>("labels", "source", "roads", symbolTypeInfo()))});
        auto data = std::make_unique<ValueTileData>();
        std::vector<ValueFeature> features;
        features.emplace_back(FeatureGeometryType::LineString, GeometryCollection{{{100, 100}, {200, 200}}},
                              PropertyMap{{"kind", std::string("road")}}, std::uint64_t(1));
        data->add("roads", std::move(features));
        tile->setData(std::move(data));
        return tile;
    }

    HttpTestServer server;
    // Declared before the store, which holds its address, and so destroyed after it.
    CountingObserver storeObserver;
    std::shared_ptr<GlyphStore> store =
        std::make_shared<GlyphStore>(std::make_unique<SystemFontGlyphRenderer>(std::nullopt));
    std::shared_ptr<WorkerPoolScheduler> pool = std::make_shared<WorkerPoolScheduler>(4);
    const std::uint64_t tag = 9301;
    RecordingTileObserver observer;
    TileCreateParams parameters;
};

}  // namespace

TEST_F(GlyphStoreTileTest, TheTileLaysOutOnceTheRangeArrived) {
    server.setHandler([](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        if (request.target == "/fonts/Test/0-255.pbf")
            reply.body = textFixture("range_0_255.pbf");
        else
            reply.status = 404;
        return reply;
    });
    auto tile = labelledTile();
    // The tile counts as finished only when it is loaded and no longer pending. Checking one of
    // the two could end the wait while the glyphs are still on their way.
    ASSERT_TRUE(spinUntil([&] { return tile->loaded && !tile->pending; }, std::chrono::seconds(10)));
    EXPECT_TRUE(tile->renderable);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(storeObserver.loaded, 1);
    // The handler answers any other target with 404, so a wrong stack name or range would be
    // counted here.
    EXPECT_EQ(storeObserver.errors, 0);
    // The tile was given the fixture's observer by address, so it goes before the teardown begins.
    tile.reset();
}

// A range that never comes must not leave the tile waiting: it lays out without those glyphs.
TEST_F(GlyphStoreTileTest, AFailedRangeDoesNotLeaveTheTileWaiting) {
    server.setHandler([](const HttpTestServer::Request&) { return HttpTestServer::status(404); });
    auto tile = labelledTile();
    ASSERT_TRUE(spinUntil([&] { return tile->loaded && !tile->pending; }, std::chrono::seconds(10)));
    // Exactly one error: the failed range is reported once and not asked for again while the tile
    // finishes its layout.
    EXPECT_EQ(storeObserver.errors, 1);
    EXPECT_EQ(storeObserver.loaded, 0);
    tile.reset();
}
