/*
 * Drives a vector tile against a file source that answers only when the test says so, and checks
 * which requests the tile opens, keeps or drops as its need and the answers change. The fixture
 * prepares a pool, an observer and the tile parameters; a test then builds a tile, sets its need,
 * feeds answers by request index and reads the observer. Request handling shows at once after an
 * answer, while parsing runs on the pool, so tests that look at parsed data first wait for the
 * tile to be loaded and no longer pending.
 */
#include <vdr/tile/vector_source_tile.hpp>

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/style/sources/tileset.hpp>

#include "tile_pipeline_doubles.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace vdr;
using namespace vdr::test;

namespace {

// Reads the whole fixture in binary mode, so no byte of the tile is translated. A file that cannot
// be opened gives an empty string rather than an error, and the mistake then shows only in later
// expectations.
std::shared_ptr<const std::string> gdalTile(const std::string& name) {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/tile/gdal/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return std::make_shared<const std::string>(bytes.str());
}

// Builds an answer that holds nothing but the error; tests add an etag or data to it when they
// play a cache that knows more than it can hand out.
Response notFound() {
    Response response;
    response.error = std::make_unique<Response::Error>(Response::Error::Reason::NotFound, "Not found");
    return response;
}

class TileFetcherTest : public ::testing::Test {
protected:
    // The member initialisers have run before this body, so pool, tag and observer are ready here.
    // The layer types are registered and the ledger is emptied before a test can build a tile that
    // uses them.
    TileFetcherTest() {
        registerTestLayerTypes();
        PipelineLedger::get().clear();
        parameters.workerScheduler = {tag, pool};
        tileset.tiles = {"http://example.test/{z}/{x}/{y}.pbf"};
    }
    // Waits while the members still exist: jobs queued under this tag may still report to the
    // observer, which is destroyed right after this body.
    ~TileFetcherTest() override { pool->waitForEmpty(tag); }

    // The tile is zoom 1, wrap 0, canonical 1/1/0, so the template placeholders z, x and y become
    // 1, 1 and 0. The source is also kept in the shared parameters, and a later call replaces it
    // there.
    std::unique_ptr<VectorSourceTile> makeTile(std::shared_ptr<ManualFileSource> source) {
        parameters.fileSource = source;
        return std::make_unique<VectorSourceTile>(OverscaledTileID{1, 0, {1, 1, 0}}, "source", parameters, tileset,
                                                  &observer);
    }

    std::shared_ptr<WorkerPoolScheduler> pool = std::make_shared<WorkerPoolScheduler>(4);
    const std::uint64_t tag = 9002;
    RecordingTileObserver observer;
    TileCreateParams parameters;
    Tileset tileset;
};

}  // namespace

// Follows one tile through a cache miss and a network answer. The cache request is opened by the
// constructor, before any need is set.
TEST_F(TileFetcherTest, CacheFirstThenNetworkWhenRequired) {
    auto source = std::make_shared<ManualFileSource>(true);
    auto tile = makeTile(source);
    ASSERT_EQ(source->requests.size(), 1u);
    EXPECT_EQ(source->requests[0].resource.loadingMethod, Resource::LoadingMethod::CacheOnly);
    EXPECT_EQ(source->requests[0].resource.url, "http://example.test/1/1/0.pbf");
    EXPECT_EQ(observer.snapshot(), std::vector<TileAction>{TileAction::RequestedFromCache});

    // Required while the cache request runs: no network request yet.
    tile->setNeed(TileNeed::Required);
    tile->setNeed(TileNeed::Optional);  // a cache-only request is never dropped
    EXPECT_FALSE(*source->requests[0].cancelled);
    // Back to Required before the answer comes, because the need at that moment decides whether a
    // miss goes on to the network.
    tile->setNeed(TileNeed::Required);
    EXPECT_EQ(source->requests.size(), 1u);

    // Nothing cached: the validators are kept, the tile is not told, the network is asked.
    Response missing = notFound();
    // A miss may still carry validators; this etag has to turn up as priorEtag of the network
    // request below.
    missing.etag = "\"e1\"";
    source->answer(0, std::move(missing));
    EXPECT_TRUE(tile->cacheTried);
    ASSERT_EQ(source->requests.size(), 2u);
    EXPECT_EQ(source->requests[1].resource.loadingMethod, Resource::LoadingMethod::NetworkOnly);
    EXPECT_EQ(source->requests[1].resource.priorEtag, "\"e1\"");
    EXPECT_EQ(observer.snapshot(),
              (std::vector<TileAction>{TileAction::RequestedFromCache, TileAction::RequestedFromNetwork}));

    Response fresh;
    fresh.data = gdalTile("1_1_0.mvt");
    fresh.expires = Timestamp(std::chrono::seconds(1000));
    // The data arrives before any layers are set, so the tile has to hold it until setLayers gives
    // the worker something to parse it for.
    source->answer(1, std::move(fresh));
    EXPECT_EQ(tile->expires, Timestamp(std::chrono::seconds(1000)));
    tile->setLayers(
        {std::make_shared<TestLayerProperties>(std::make_shared<TestLayerImpl>("fill", "source", "roads"))});
    // The parse result comes back through the event loop, which spinUntil keeps running; a plain
    // sleep here would not deliver it.
    ASSERT_TRUE(spinUntil([&] { return tile->loaded && !tile->pending; }));
    // Entries 0 and 1 are the two requests checked above, so the answer and the start of the parse
    // follow at 2 and 3.
    EXPECT_EQ(observer.snapshot().at(2), TileAction::LoadFromNetwork);
    EXPECT_EQ(observer.snapshot().at(3), TileAction::StartParse);
    EXPECT_TRUE(tile->getData());
    EXPECT_TRUE(tile->getData()->getLayer("roads"));
}

// With no cache-only request to make, the constructor asks for nothing and the first request waits
// for the tile to be required.
TEST_F(TileFetcherTest, SourceWithoutCacheOnlySupportWaitsForNeed) {
    auto source = std::make_shared<ManualFileSource>(false);
    auto tile = makeTile(source);
    EXPECT_TRUE(source->requests.empty());
    tile->setNeed(TileNeed::Required);
    ASSERT_EQ(source->requests.size(), 1u);
    EXPECT_EQ(source->requests[0].resource.loadingMethod, Resource::LoadingMethod::NetworkOnly);
    // Optional again: the network request is dropped.
    tile->setNeed(TileNeed::Optional);
    EXPECT_TRUE(*source->requests[0].cancelled);
}

// A change of refresh parameters replaces the open request, since the values travel inside the
// resource; setting equal values leaves it alone.
TEST_F(TileFetcherTest, RefreshParamsReissueOnlyWhenChanged) {
    auto source = std::make_shared<ManualFileSource>(false);
    auto tile = makeTile(source);
    tile->setNeed(TileNeed::Required);
    // Default parameters equal the ones the tile starts with, so the count stays at 1.
    tile->setRefreshParams({});
    EXPECT_EQ(source->requests.size(), 1u);
    tile->setRefreshParams({std::chrono::seconds(30), true});
    ASSERT_EQ(source->requests.size(), 2u);
    EXPECT_TRUE(*source->requests[0].cancelled);
    EXPECT_EQ(source->requests[1].resource.minimumRefreshInterval, std::chrono::seconds(30));
    EXPECT_TRUE(source->requests[1].resource.transient);
}

// Sends three different answers through the same request 0, one after the other, so each step
// starts from the state the step before it left.
TEST_F(TileFetcherTest, AnswersByKind) {
    auto source = std::make_shared<ManualFileSource>(false);
    auto tile = makeTile(source);
    tile->setNeed(TileNeed::Required);

    // A not-found network answer is an empty tile.
    source->answer(0, notFound());
    EXPECT_TRUE(observer.errors.empty());
    // Even an empty tile has to finish a pass before it counts as loaded; with no layers and no
    // data there is nothing to parse in it.
    tile->setLayers({});
    ASSERT_TRUE(spinUntil([&] { return tile->loaded && !tile->pending; }));
    EXPECT_FALSE(tile->getData());

    // Not modified: the data and the pending state stay as they are.
    const auto actionsBefore = observer.snapshot().size();
    Response same;
    same.notModified = true;
    same.expires = Timestamp(std::chrono::seconds(5));
    source->answer(0, std::move(same));
    EXPECT_FALSE(tile->pending);
    EXPECT_EQ(tile->expires, Timestamp(std::chrono::seconds(5)));
    EXPECT_EQ(observer.snapshot().size(), actionsBefore + 1);  // LoadFromNetwork only

    // Any other error reaches the tile as an error with its message.
    Response failed;
    failed.error = std::make_unique<Response::Error>(Response::Error::Reason::Server, "HTTP status code 500");
    source->answer(0, std::move(failed));
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(util::toString(observer.errors[0]), "HTTP status code 500");
    EXPECT_EQ(observer.snapshot().back(), TileAction::Error);
}

// The errors here come from inside the constructor, so the observer must be usable before the tile
// is complete.
TEST_F(TileFetcherTest, NoFileSourceAndMissingTemplate) {
    parameters.fileSource = nullptr;
    VectorSourceTile tile(OverscaledTileID{1, 0, {1, 1, 0}}, "source", parameters, tileset, &observer);
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(util::toString(observer.errors[0]), "Can't load tile.");
    // A tile that cannot be fetched still counts as loaded, so nothing keeps waiting for it.
    EXPECT_TRUE(tile.loaded);
    // Requiring the tile tries again and reports a second time: one error from the constructor,
    // one from here.
    tile.setNeed(TileNeed::Required);
    EXPECT_EQ(observer.errors.size(), 2u);

    // Without a single template there is no resource to build, and the constructor throws instead
    // of reporting to the observer.
    tileset.tiles.clear();
    EXPECT_THROW(VectorSourceTile(OverscaledTileID{1, 0, {1, 1, 0}}, "source", parameters, tileset, &observer),
                 std::out_of_range);
}

TEST_F(TileFetcherTest, CallbacksAfterDestructionDoNothing) {
    auto source = std::make_shared<ManualFileSource>(true);
    auto tile = makeTile(source);
    tile.reset();
    EXPECT_TRUE(*source->requests[0].cancelled);
    // Taken after the tile is gone, so whatever its destruction reported is not mistaken for an
    // effect of the late answer.
    const auto actions = observer.snapshot().size();
    Response late;
    late.data = gdalTile("1_1_0.mvt");
    source->answer(0, std::move(late));  // would touch the gone tile
    EXPECT_EQ(observer.snapshot().size(), actions);
}

// The retained cache cancels a tile on its thread and destroys it on a worker:
// answers that arrive after the cancel must not reach the tile being destroyed.
TEST_F(TileFetcherTest, AnswersAfterCancelDoNothing) {
    auto source = std::make_shared<ManualFileSource>(true);
    auto tile = makeTile(source);
    tile->setNeed(TileNeed::Required);
    // Unlike destruction, this leaves the object in place, so its fields can still be inspected
    // after the late answer.
    tile->cancel();
    const auto actions = observer.snapshot().size();
    Response cached;
    cached.data = gdalTile("1_1_0.mvt");
    source->answer(0, std::move(cached));
    EXPECT_EQ(observer.snapshot().size(), actions);
    // The flag stays false because the cache answer was ignored as a whole, not merely kept from
    // starting a parse.
    EXPECT_FALSE(tile->cacheTried);
    EXPECT_EQ(source->requests.size(), 1u) << "no network request after the cancel";
}

// The network source retries failures and refreshes expired data on the
// request it was given: the tile keeps that request open and takes each answer.
TEST_F(TileFetcherTest, NetworkRequestStaysOpenForRetriesAndRefreshes) {
    auto source = std::make_shared<ManualFileSource>(false);
    auto tile = makeTile(source);
    tile->setNeed(TileNeed::Required);
    ASSERT_EQ(source->requests.size(), 1u);

    Response failed;
    failed.error = std::make_unique<Response::Error>(Response::Error::Reason::Server, "HTTP status code 500");
    source->answer(0, std::move(failed));
    ASSERT_EQ(observer.errors.size(), 1u);
    // An error does not close the request; closing it would cut the tile off from the retry below.
    EXPECT_FALSE(*source->requests[0].cancelled);

    // The retry's answer arrives on the same request.
    Response retried;
    retried.data = gdalTile("1_1_0.mvt");
    retried.etag = "\"e2\"";
    retried.expires = Timestamp(std::chrono::seconds(2000));
    source->answer(0, std::move(retried));
    tile->setLayers(
        {std::make_shared<TestLayerProperties>(std::make_shared<TestLayerImpl>("fill", "source", "roads"))});
    ASSERT_TRUE(spinUntil([&] { return tile->loaded && !tile->pending; }));
    ASSERT_TRUE(tile->getData());
    EXPECT_TRUE(tile->getData()->getLayer("roads"));
    EXPECT_EQ(tile->expires, Timestamp(std::chrono::seconds(2000)));
    EXPECT_FALSE(*source->requests[0].cancelled);

    // Needed again while the request is open: no second request.
    tile->setNeed(TileNeed::Optional);
    EXPECT_TRUE(*source->requests[0].cancelled);
    tile->setNeed(TileNeed::Required);
    ASSERT_EQ(source->requests.size(), 2u);
    // The etag came with the retried answer and outlives the dropped request, so the new one can
    // ask for revalidation.
    EXPECT_EQ(source->requests[1].resource.priorEtag, "\"e2\"");
    tile->setNeed(TileNeed::Required);
    EXPECT_EQ(source->requests.size(), 2u);
    EXPECT_FALSE(*source->requests[1].cancelled);
}

// The copy the cache could not hand out goes along for revalidation; once the
// network brought something else, a later request must not carry that copy, or
// a not-modified answer to the new tag would bring the old tile back.
TEST_F(TileFetcherTest, NewDataDropsTheCopyTheCacheHeld) {
    // Runs once with new data and once with a no-content answer, as both must replace the old
    // copy.
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty);
        auto source = std::make_shared<ManualFileSource>(true);
        auto tile = makeTile(source);
        tile->setNeed(TileNeed::Required);
        Response unusable = notFound();
        // An error together with data stands for a copy the cache holds but may not serve as it
        // is.
        unusable.data = gdalTile("1_0_0.mvt");
        unusable.etag = "\"old\"";
        source->answer(0, std::move(unusable));
        ASSERT_EQ(source->requests.size(), 2u);
        EXPECT_TRUE(source->requests[1].resource.priorData);

        Response current;
        if (empty)
            current.noContent = true;
        else
            current.data = gdalTile("1_1_0.mvt");
        current.etag = "\"new\"";
        source->answer(1, std::move(current));

        // Optional drops request 1 and Required opens request 2, whose resource shows what the
        // tile still remembers.
        tile->setNeed(TileNeed::Optional);
        tile->setNeed(TileNeed::Required);
        ASSERT_EQ(source->requests.size(), 3u);
        EXPECT_EQ(source->requests[2].resource.priorEtag, "\"new\"");
        EXPECT_FALSE(source->requests[2].resource.priorData);
    }
}
