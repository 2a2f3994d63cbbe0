/*
 * Follows a tile from setLayers and setData on the test thread, through a parse on a worker pool,
 * to the result the tile takes back. Most tests share a fixture that hands its tiles the pool,
 * recording image and glyph stores and an observer, then poll until the tile has settled and
 * compare what was recorded. The ledger is one object for the whole process: the pipeline doubles
 * write into it, and it can also hold a pass so that requests arrive in the middle of it. Two
 * tests drive a parse worker by hand to see its states, and the last one swaps both schedulers to
 * fix the order of steps exactly.
 */
#include <vdr/tile/geometry_tile.hpp>

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/style/bucket.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/tile/tile_parse_worker.hpp>
#include <vdr/util/transform_state.hpp>

#include <support/held_scheduler.hpp>
#include <support/log_capture.hpp>
#include "tile_pipeline_doubles.hpp"

#include <gtest/gtest.h>

using namespace vdr;
using namespace vdr::test;

namespace {

// Each call builds a new impl, so two calls with the same id give separate objects; lookups such
// as getBucket still find the layer, because they do not depend on the object's address. The
// infinite defaults leave the zoom range open. The bits let a test tell one set of properties from
// another, as FadeStatesAndLayerPropertyUpdates does with 1 and 2.
std::shared_ptr<const LayerPropertySnapshot> layer(const std::string& id, const std::string& sourceLayer,
                                                   const style::LayerTypeInfo& info = fillTypeInfo(),
                                                   float minZoom = -INFINITY, float maxZoom = INFINITY,
                                                   std::uint32_t bits = 0) {
    auto impl = std::make_shared<TestLayerImpl>(id, "source", sourceLayer, info);
    impl->minZoom = minZoom;
    impl->maxZoom = maxZoom;
    return std::make_shared<TestLayerProperties>(impl, bits);
}

// Feature i runs from (100 + i, 100) to (200 + i, 200) and has the id i + 1, so a count of 2 gives
// ids 1 and 2 with the second line one unit to the right. The kind is the same for the whole
// batch, which lets a test see from the ledger which call to setData a pass worked on.
std::unique_ptr<const TileData> roads(const std::string& kind, int count = 1) {
    auto data = std::make_unique<ValueTileData>();
    std::vector<ValueFeature> features;
    for (int i = 0; i < count; ++i) {
        features.emplace_back(FeatureGeometryType::LineString,
                              GeometryCollection{{{std::int16_t(100 + i), 100}, {std::int16_t(200 + i), 200}}},
                              PropertyMap{{"kind", kind}}, std::uint64_t(i + 1));
    }
    data->add("roads", std::move(features));
    return data;
}

class GeometryTileTest : public ::testing::Test {
protected:
    // The ledger outlives each test, so it is cleared before a tile can add to it. The pool and
    // the stores are already built here, since member initializers run before this body.
    GeometryTileTest() {
        registerTestLayerTypes();
        PipelineLedger::get().clear();
        parameters.workerScheduler = {tag, pool};
        parameters.imageStore = imageStore;
        parameters.glyphStore = glyphStore;
        parameters.fileSource = std::make_shared<ManualFileSource>();
    }
    ~GeometryTileTest() override {
        // A pass still parked by hold would keep waitForEmpty from returning, so it is let go
        // first. The wait then keeps worker tasks from running on while the fixture's members are
        // destroyed.
        PipelineLedger::get().release();
        pool->waitForEmpty(tag);
    }

    // The tile reads parameters at this call, so a test that wants another mode has to set it
    // before. Column 1 and row 2 are fixed, which needs a zoom of at least 2 to be a real tile.
    // The tile gets a pointer to the observer and must be gone before the fixture is.
    std::unique_ptr<GeometryTile> makeTile(std::uint8_t z = 3) {
        return std::make_unique<GeometryTile>(OverscaledTileID{z, 0, {z, 1, 2}}, "source", parameters, &observer);
    }
    // Both flags are needed: a tile that was never given work is not pending either, and the
    // result of an older pass can be applied while a newer request is still pending. A failed
    // parse settles the tile as well, so success has to be checked apart, through renderable.
    bool settled(GeometryTile& tile) {
        return spinUntil([&] { return !tile.pending && tile.loaded; });
    }

    std::shared_ptr<WorkerPoolScheduler> pool = std::make_shared<WorkerPoolScheduler>(4);
    // Marks this fixture's work in the pool; waitForEmpty and runRenderJobs take the same value to
    // pick it out.
    const std::uint64_t tag = 9001;
    std::shared_ptr<RecordingImageStore> imageStore = std::make_shared<RecordingImageStore>();
    std::shared_ptr<RecordingGlyphStore> glyphStore = std::make_shared<RecordingGlyphStore>();
    RecordingTileObserver observer;
    TileCreateParams parameters;
};

// Runs each task at once, inside the call that schedules it: a tile thread
// that takes a message the moment it is sent.
class AtOnce final : public Scheduler {
public:
    void schedule(Task&& task) override { task(); }
    void schedule(std::uint64_t, Task&& task) override { task(); }
    WeakHandle<Scheduler> weakHandle() const override { return factory.weakHandle(); }
    // Nothing can be outstanding here, because schedule returns only after its task has run.
    void waitForEmpty(std::uint64_t) override {}

    WeakHandleFactory<Scheduler> factory{this};
};

}  // namespace

TEST_F(GeometryTileTest, ParsesOnTheWorkerAndAnswersQueries) {
    auto tile = makeTile();
    tile->setLayers({layer("fill", "roads")});  // no data yet: nothing parses
    tile->setData(roads("road", 2));
    ASSERT_TRUE(settled(*tile));
    // The two calls above lead to a single pass: layers without data start nothing, so there is
    // one StartParse, one EndParse and one change reported.
    EXPECT_EQ(observer.snapshot(), (std::vector<TileAction>{TileAction::StartParse, TileAction::EndParse}));
    EXPECT_EQ(observer.changed, 1);
    EXPECT_TRUE(tile->renderable);
    EXPECT_EQ(PipelineLedger::get().bucketsMade, 1);
    EXPECT_EQ(PipelineLedger::get().passFeatures.at(0), (std::vector<std::string>{"road", "road"}));
    ASSERT_TRUE(tile->getData());

    auto snapshot = tile->createRenderSnapshot();
    const auto impl = std::make_shared<TestLayerImpl>("fill", "source", "roads");
    ASSERT_TRUE(snapshot->getBucket(*impl));
    // Same id, source and source layer as before; only the type differs, and that alone must make
    // the lookup fail.
    const auto retyped = std::make_shared<TestLayerImpl>("fill", "source", "roads", symbolTypeInfo());
    EXPECT_FALSE(snapshot->getBucket(*retyped));  // stale after a change of type

    EnvelopeRenderLayer renderLayer(impl);
    const std::unordered_map<std::string, const RenderLayerBase*> layers{{"fill", &renderLayer}};
    EXPECT_EQ(tile->queryPadding(layers), 3);
    TransformState transform;
    transform.setSize({512, 512});
    transform.setCenterZoom({0, 0}, 3);
    mat4 projection;
    identityMat4(projection);
    std::unordered_map<std::string, std::vector<QueriedFeature>> found;
    // The box from 95 to 105 contains the starts of both lines, (100, 100) and (101, 100), so both
    // features are hits.
    tile->findRenderedFeatures(found, {{95, 95}, {105, 105}}, transform, layers, {}, projection, nullptr);
    // Newest first.
    ASSERT_EQ(found["fill"].size(), 2u);
    EXPECT_EQ(found["fill"][0].id, FeatureIdentifier(std::uint64_t(2)));

    std::vector<QueriedFeature> source;
    LogCapture log;
    // Without source layers the query does not throw: it writes one log line and leaves the output
    // empty. The capture has to exist before the call to see that line.
    tile->findSourceFeatures(source, {});
    const auto lines = log.waitFor(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("At least one sourceLayer required"), std::string::npos);
    EXPECT_TRUE(source.empty());
    SourceQueryOptions options;
    // An unknown layer name is passed over and does not end the query; "roads" still gives its two
    // features.
    options.sourceLayers = std::vector<std::string>{"missing", "roads"};
    tile->findSourceFeatures(source, options);
    EXPECT_EQ(source.size(), 2u);
    options.filter = parseFilter(R"(["filter-==", "kind", "path"])");
    // The vector holds two features from the query before, which would spoil the check that the
    // filter lets nothing through.
    source.clear();
    tile->findSourceFeatures(source, options);
    EXPECT_TRUE(source.empty());
}

TEST_F(GeometryTileTest, RequestsDuringAPassCoalesceIntoOneMorePass) {
    auto tile = makeTile();
    tile->setLayers({layer("fill", "roads")});
    // Set before setData, so that the pass for the first data is certain to stop. Waiting until it
    // is held then guarantees that the next three calls arrive during a pass and not before it.
    PipelineLedger::get().hold = true;
    tile->setData(roads("first"));  // correlation id 2
    PipelineLedger::get().waitUntilHolding();
    tile->setData(roads("second"));
    tile->setData(roads("third"));
    tile->setData(roads("last"));  // correlation id 5
    // setLayers took id 1 and the four calls to setData took 2 to 5. The held pass therefore
    // answers with 2, which is not the current 5, and the tile stays pending.
    EXPECT_EQ(tile->correlationID(), 5u);
    PipelineLedger::get().release();

    // The first pass's result comes back with an old id: applied, still pending.
    ASSERT_TRUE(spinUntil([&] { return observer.changed >= 1; }));
    EXPECT_TRUE(tile->renderable);
    ASSERT_TRUE(settled(*tile));
    EXPECT_EQ(observer.changed, 2);
    // The ledger is read below without its mutex, so the workers must be finished with it first.
    pool->waitForEmpty(tag);
    auto& ledger = PipelineLedger::get();
    // Four calls to setData give two passes: the held one and one for the newest data. "second"
    // and "third" are never parsed.
    ASSERT_EQ(ledger.bucketsMade, 2);
    EXPECT_EQ(ledger.passFeatures.at(1), std::vector<std::string>{"last"});
    // One pair of actions covers both passes, because the tile stayed pending from the first
    // request to the last result.
    EXPECT_EQ(observer.snapshot(), (std::vector<TileAction>{TileAction::StartParse, TileAction::EndParse}));
}

TEST_F(GeometryTileTest, LayerZoomRangeAndEmptyResults) {
    struct Case {
        std::uint8_t z;
        bool kept;
    };
    // The range is 10.5 to 14.2, and a tile serves the zooms from its own z up to the next one.
    // Tile 10 is kept since 10.5 lies between 10 and 11, and tile 14 since 14 is below 14.2; tile
    // 9 ends before the range begins and tile 15 starts after it ends.
    for (const Case c : {Case{9, false}, Case{10, true}, Case{14, true}, Case{15, false}}) {
        PipelineLedger::get().clear();
        auto tile = makeTile(c.z);
        auto zoomed = layer("zoomed", "roads", fillTypeInfo(), 10.5f, 14.2f);
        tile->setLayers({zoomed});
        tile->setData(roads("road"));
        ASSERT_TRUE(settled(*tile));
        EXPECT_EQ(bool(tile->createRenderSnapshot()->getBucket(*zoomed->baseImpl)), c.kept) << int(c.z);
    }
    // A missing source layer, and a filter nothing passes: loaded, renderable, no render data.
    auto filtered = std::make_shared<TestLayerImpl>("filtered", "source", "roads");
    filtered->filter = parseFilter(R"(["filter-==", "kind", "none"])");
    auto tile = makeTile();
    tile->setLayers({layer("absent", "no-such-layer"), std::make_shared<TestLayerProperties>(filtered)});
    tile->setData(roads("road"));
    ASSERT_TRUE(settled(*tile));
    EXPECT_TRUE(tile->renderable);
    auto snapshot = tile->createRenderSnapshot();
    EXPECT_FALSE(snapshot->getBucket(*filtered));
}

TEST_F(GeometryTileTest, ParseErrorsReachTheTileWithTheCurrentId) {
    auto tile = makeTile();
    auto data = std::make_unique<ValueTileData>();
    // Makes the data throw when the worker reads this layer, so the exception starts on a pool
    // thread and has to travel back to the tile.
    data->throwingLayer = "roads";
    tile->setLayers({layer("fill", "roads")});
    tile->setData(std::move(data));
    ASSERT_TRUE(settled(*tile));
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(util::toString(observer.errors[0]), "missing required field: extent");
    // Error takes the place of EndParse; a failed pass does not report both.
    EXPECT_EQ(observer.snapshot(), (std::vector<TileAction>{TileAction::StartParse, TileAction::Error}));
    EXPECT_FALSE(tile->renderable);
    // The worker is Idle again: the next data parses.
    tile->setData(roads("road"));
    // The error has already set loaded, so the wait looks at renderable, which was false until now
    // and shows that the new data was parsed.
    ASSERT_TRUE(spinUntil([&] { return tile->renderable && !tile->pending; }));
}

TEST_F(GeometryTileTest, SymbolLayoutsWaitForGlyphs) {
    auto tile = makeTile();
    tile->setLayers({layer("labels", "roads", symbolTypeInfo())});
    tile->setData(roads("road"));
    ASSERT_TRUE(spinUntil([&] { return !glyphStore->requests.empty(); }));
    // The tile itself is the requestor, and it is also the one that receives the answer through
    // onGlyphsAvailable below.
    EXPECT_EQ(glyphStore->requests[0].first, tile.get());
    EXPECT_EQ(glyphStore->requests[0].second.glyphs.at({"Test"}), GlyphIDs{GlyphId('a')});
    EXPECT_FALSE(tile->loaded);

    // With the result still waiting for glyphs the flag does not start a pass.
    tile->setCollisionDebug(true);
    tile->setCollisionDebug(true);  // unchanged: not sent again
    // Layers, data and the first change of the flag make 3; a repeated value must not use up
    // another id.
    EXPECT_EQ(tile->correlationID(), 3u);
    pool->waitForEmpty(tag);
    EXPECT_EQ(PipelineLedger::get().layoutsMade, 1);

    auto glyph = std::make_shared<Glyph>();
    glyph->id = 'a';
    // The test plays the glyph store. The request named the font stack itself, while the answer is
    // keyed by its hash.
    tile->onGlyphsAvailable({{hashFontStack({"Test"}), {{GlyphId('a'), glyph}}}});
    ASSERT_TRUE(settled(*tile));
    EXPECT_EQ(PipelineLedger::get().layoutsMade, 1);
    // The layout was made before the flag was set but is finished with the flag on. So the flag is
    // read when the waiting layout is completed, and no second layout is needed.
    EXPECT_EQ(PipelineLedger::get().layoutCollisionFlags, std::vector<bool>{true});
    EXPECT_TRUE(tile->createRenderSnapshot()->getBucket(*layer("labels", "roads", symbolTypeInfo())->baseImpl));
}

// The labels go while their glyphs are on the way: the pass without them waits for those glyphs, and
// must finish when they come.
TEST_F(GeometryTileTest, APassWithoutLabelsFinishesWhenTheGlyphsOfAnEarlierOneArrive) {
    auto tile = makeTile();
    tile->setLayers({layer("labels", "roads", symbolTypeInfo()), layer("fill", "roads")});
    tile->setData(roads("road"));
    ASSERT_TRUE(spinUntil([&] { return !glyphStore->requests.empty(); }));
    tile->setLayers({layer("fill", "roads")});
    // Lets the pass without labels run up to its wait before the glyphs come. Glyphs arriving
    // earlier could complete the first pass instead, and the case would not be tested.
    pool->waitForEmpty(tag);
    auto glyph = std::make_shared<Glyph>();
    glyph->id = 'a';
    tile->onGlyphsAvailable({{hashFontStack({"Test"}), {{GlyphId('a'), glyph}}}});
    ASSERT_TRUE(settled(*tile));
    EXPECT_TRUE(tile->renderable);
    auto snapshot = tile->createRenderSnapshot();
    EXPECT_TRUE(snapshot->getBucket(*layer("fill", "roads")->baseImpl));
    // The late glyphs must not bring back the label layout of the earlier pass.
    EXPECT_FALSE(snapshot->getBucket(*layer("labels", "roads", symbolTypeInfo())->baseImpl));
}

TEST_F(GeometryTileTest, ObsoleteTilesIgnoreDataButForwardLayers) {
    auto tile = makeTile();
    tile->cancel();
    tile->setData(roads("road"));
    // The ignored data uses no correlation id, so the first request that is passed on, setLayers
    // below, gets 1.
    EXPECT_EQ(tile->correlationID(), 0u);
    EXPECT_FALSE(tile->pending);
    tile->setLayers({layer("fill", "roads")});
    EXPECT_EQ(tile->correlationID(), 1u);
    EXPECT_TRUE(tile->pending);
}

TEST_F(GeometryTileTest, DestructionCancelsAndHandsBucketsToRenderJobs) {
    auto tile = makeTile();
    tile->setLayers({layer("fill", "roads")});
    tile->setData(roads("road"));
    ASSERT_TRUE(settled(*tile));
    tile->setData(roads("again"));  // pending again
    tile.reset();
    // The tile was destroyed with a request open, so the last action reported is Cancelled. It
    // also withdraws once from the glyph store and once from the image store.
    EXPECT_EQ(observer.snapshot().back(), TileAction::Cancelled);
    EXPECT_EQ(glyphStore->removed.size(), 1u);
    EXPECT_EQ(imageStore->removed.size(), 1u);
    pool->waitForEmpty(tag);
    // The first bucket belongs to the layout result the render thread releases.
    {
        // The lock ends with this block. The render jobs below destroy buckets, which the ledger
        // records, so they must not run while this thread holds its mutex.
        std::lock_guard lock(PipelineLedger::get().mutex);
        for (auto thread : PipelineLedger::get().bucketsDestroyedOn)
            EXPECT_EQ(thread, std::this_thread::get_id());
    }
    const std::size_t before = PipelineLedger::get().bucketsDestroyedOn.size();
    // This thread plays the render thread. The count has to grow here, which shows that buckets
    // were kept for these jobs and not destroyed on a worker.
    pool->runRenderJobs(tag, false);
    std::lock_guard lock(PipelineLedger::get().mutex);
    ASSERT_GT(PipelineLedger::get().bucketsDestroyedOn.size(), before);
    for (auto thread : PipelineLedger::get().bucketsDestroyedOn)
        EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(GeometryTileTest, FadeStatesAndLayerPropertyUpdates) {
    auto tile = makeTile();
    EXPECT_FALSE(tile->keepForFade());
    // The states go one way: the first mark starts the fade, a placement moves it to
    // SecondFadePending, marking again changes nothing there, and the next placement ends it in
    // FadeDone. The tile is no longer kept from then on, and resetFadeState returns it to Settled.
    tile->markFadeRendered();
    EXPECT_TRUE(tile->keepForFade());
    tile->advanceFadeAfterPlacement();
    EXPECT_EQ(tile->fadeState, GeometryTile::FadeState::SecondFadePending);
    tile->markFadeRendered();
    EXPECT_EQ(tile->fadeState, GeometryTile::FadeState::SecondFadePending);
    tile->advanceFadeAfterPlacement();
    EXPECT_EQ(tile->fadeState, GeometryTile::FadeState::FadeDone);
    EXPECT_FALSE(tile->keepForFade());
    tile->resetFadeState();
    EXPECT_EQ(tile->fadeState, GeometryTile::FadeState::Settled);
    // In these two modes a tile is not kept for fading, even right after it was marked.
    for (MapMode mode : {MapMode::Static, MapMode::Tile}) {
        parameters.mode = mode;
        auto still = makeTile();
        still->markFadeRendered();
        EXPECT_FALSE(still->keepForFade());
    }

    auto original = layer("fill", "roads", fillTypeInfo(), -INFINITY, INFINITY, 1);
    EXPECT_FALSE(tile->updateLayerProperties(original));  // no result yet
    tile->setLayers({original});
    tile->setData(roads("road"));
    ASSERT_TRUE(settled(*tile));
    auto sameMask = std::make_shared<TestLayerProperties>(original->baseImpl, 1);
    EXPECT_TRUE(tile->updateLayerProperties(sameMask));
    auto otherMask = std::make_shared<TestLayerProperties>(original->baseImpl, 2);
    EXPECT_TRUE(tile->updateLayerProperties(otherMask));
    // Both updates returned true, yet the stored properties are still those with mask 1. True
    // means that the layer was found with its type unchanged, not that the new properties were
    // taken over.
    EXPECT_EQ(tile->createRenderSnapshot()->getLayerRenderData(*original->baseImpl)->layerProperties, sameMask);
    auto retyped = layer("fill", "roads", symbolTypeInfo());
    EXPECT_FALSE(tile->updateLayerProperties(retyped));
}

TEST_F(GeometryTileTest, ShapingResultsReachLayoutsThatWaitForThem) {
    std::atomic<bool> obsolete{false};
    auto mailbox = makeActorMailbox();
    TileParseWorker worker(mailbox, {}, {tag, pool}, OverscaledTileID{3, 0, {3, 1, 2}}, "source", obsolete,
                           MapMode::Continuous, 1, false, nullptr, nullptr);
    worker.setLayers({layer("labels", "roads", symbolTypeInfo())}, {}, 1);
    // No tile drives this worker, so the test sends coalesced() itself after each request. Without
    // it the worker would still be coalescing when the data comes.
    worker.coalesced();
    worker.setData(roads("road"), {}, 2);
    worker.coalesced();
    ASSERT_EQ(worker.state(), TileParseWorker::State::Idle);

    worker.onGlyphsAvailable({}, {});
    EXPECT_TRUE(PipelineLedger::get().shapedRuns.empty());
    ShapingResults results;
    // The ledger records the shaped text and not the source text "ab", so the two differ on
    // purpose. The empty answer before this one shaped nothing.
    results[{"Face"}][1][u"ab"] = ShapedRun{u"\u0101\u0102", nullptr};
    worker.onGlyphsAvailable({}, results);
    EXPECT_EQ(PipelineLedger::get().shapedRuns, std::vector<std::u16string>{u"\u0101\u0102"});
}

TEST_F(GeometryTileTest, StaleImageAnswersAreIgnored) {
    // A worker driven directly: its tile handle points nowhere, so nothing
    // is answered; only its state is observed.
    std::atomic<bool> obsolete{false};
    auto mailbox = makeActorMailbox();
    TileParseWorker worker(mailbox, {}, {tag, pool}, OverscaledTileID{3, 0, {3, 1, 2}}, "source", obsolete,
                           MapMode::Continuous, 1, false, nullptr, nullptr);
    worker.setLayers({layer("labels", "roads", symbolTypeInfo())}, {}, 1);
    // A request to an idle worker is handled at once and leaves it Coalescing; coalesced() takes
    // it back to Idle if nothing else came in.
    EXPECT_EQ(worker.state(), TileParseWorker::State::Coalescing);
    worker.coalesced();
    worker.setData(roads("road"), {}, 2);  // the layout now waits for a glyph
    worker.coalesced();
    ASSERT_EQ(worker.state(), TileParseWorker::State::Idle);
    worker.onImagesAvailable({}, {}, {}, 7);  // not the worker's image id: ignored
    EXPECT_EQ(worker.state(), TileParseWorker::State::Idle);
    worker.onImagesAvailable({}, {}, {}, 0);  // its own: a finalize attempt, then coalescing
    EXPECT_EQ(worker.state(), TileParseWorker::State::Coalescing);
    // A request that arrives while the worker is coalescing is only noted, as NeedsParse. The next
    // coalesced() acts on it and starts coalescing again.
    worker.reset(3);
    EXPECT_EQ(worker.state(), TileParseWorker::State::NeedsParse);
    worker.coalesced();  // parses nothing without data or layers
    EXPECT_EQ(worker.state(), TileParseWorker::State::Coalescing);
}

// The tile may upload a layout's buckets and be gone, its render thread and
// context with it, before the worker that sent the layout goes on: the render
// thread's share of the layout must be queued first, or it would be queued
// after the render jobs ran for the last time and free graphics objects of a
// context that no longer exists.
TEST_F(GeometryTileTest, TheRenderThreadHoldsALayoutBeforeTheTileTakesIt) {
    auto held = std::make_shared<HeldScheduler>();
    AtOnce tileThread;
    struct Watcher final : TileStatusObserver {
        // Runs inside the worker's send, because the tile thread takes messages at once. The count
        // is therefore the number of render jobs queued before the layout was handed over.
        void onTileChanged(Tile&) override { jobsWhenTaken.push_back(pool->renderJobs.size()); }
        void onTileError(Tile&, std::exception_ptr) override {}
        void onTileAction(OverscaledTileID, std::string, TileAction) override {}
        HeldScheduler* pool = nullptr;
        std::vector<std::size_t> jobsWhenTaken;
    } watcher;
    watcher.pool = held.get();
    parameters.workerScheduler = {tag, held};
    Scheduler* const previous = Scheduler::current(false);
    // The tile is created while tileThread is the current scheduler, so its messages are delivered
    // there. The old scheduler is put back straight away, since the setting outlasts this test.
    Scheduler::setCurrent(&tileThread);
    auto tile = std::make_unique<GeometryTile>(OverscaledTileID{3, 0, {3, 1, 2}}, "source", parameters, &watcher);
    Scheduler::setCurrent(previous);
    tile->setLayers({layer("fill", "roads")});
    tile->setData(roads("road"));
    // Each run may queue follow-up tasks, so one round is not enough. The limit of 20 keeps a
    // worker that queues tasks forever from hanging the test.
    for (int pass = 0; pass < 20 && !held->tasks.empty(); ++pass)
        held->runAll();
    ASSERT_EQ(watcher.jobsWhenTaken.size(), 1u) << "the layout never reached the tile";
    EXPECT_EQ(watcher.jobsWhenTaken[0], 1u) << "render jobs queued when the tile took its layout";
    tile.reset();
    // Nobody runs the render jobs in this test, so the layout they hold is released here, on this
    // thread.
    held->renderJobs.clear();
}
