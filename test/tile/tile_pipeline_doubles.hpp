/*
 * Lets tests watch a tile's worker passes from outside. The registered factories make buckets and
 * layouts that note what happens to them in one ledger shared by the whole process, and a mutex
 * guards it because those notes come from pool threads. The stores only record what they are asked
 * and never answer, so a test decides when glyphs or images arrive. The fixture at the end
 * registers the factories and clears the ledger before a tile is built, and waits for the pool
 * before its members go.
 */
#pragma once

// Layer factories, buckets, layouts and stores standing in for the render
// side while a tile goes through its worker on the real pool.

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/file_source.hpp>
#include <vdr/storage/resource.hpp>
#include <vdr/storage/response.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/style/bucket_layout.hpp>
#include <vdr/style/bucket_parameters.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/renderer_image_store.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/tile/tile_observer.hpp>

#include "tile_test_doubles.hpp"

#include <support/manual_file_source.hpp>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

namespace vdr::test {

// Runs the Qt event loop in short rounds so that results posted to this thread can arrive while it
// waits. The condition is asked once more at the end, so one that comes true in the last round
// still counts; it is called many times and should have no effects of its own.
template <typename Predicate>
bool spinUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

// What the test buckets and layouts did, seen from the test thread.
struct PipelineLedger {
    // Guards all the fields below. It is not recursive, so code that holds it must not destroy a
    // LedgerBucket, whose destructor locks it too.
    std::mutex mutex;
    // Signalled when a bucket creation begins and when release() lifts the hold.
    std::condition_variable changed;
    int bucketsMade = 0;
    int layoutsMade = 0;
    std::vector<std::vector<std::string>> passFeatures;  // "kind" of inserted features, per bucket
    // One entry for each destroyed bucket, so a test can tell whether the last owner let go on a
    // worker or on its own thread.
    std::vector<std::thread::id> bucketsDestroyedOn;
    std::vector<bool> layoutCollisionFlags;
    // The shaped texts handed to layouts, in order.
    std::vector<std::u16string> shapedRuns;
    // While held, bucket creation waits: a parse pass stays busy.
    bool hold = false;
    // Visible to other threads only while a creation really waits: without a hold it is set and
    // cleared again before the mutex is given up.
    bool holding = false;

    // Lets the waiting creations go on. A test that set hold has to call this before the fixture
    // waits for the pool, since a held job keeps the pool busy.
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    // Has no time limit, so hold must be set before the parse begins; otherwise the creation
    // passes by unseen and this waits on.
    void waitUntilHolding() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return holding; });
    }
    // A function-local static is created once, even when several threads ask first at the same
    // time.
    static PipelineLedger& get() {
        static PipelineLedger ledger;
        return ledger;
    }
    // Call it only when no test bucket is in use: a bucket keeps an index into passFeatures, which
    // this empties. It does not signal either, so it cannot take the place of release().
    void clear() {
        std::lock_guard lock(mutex);
        bucketsMade = layoutsMade = 0;
        passFeatures.clear();
        bucketsDestroyedOn.clear();
        layoutCollisionFlags.clear();
        shapedRuns.clear();
        hold = holding = false;
    }
};

class LedgerBucket final : public Bucket {
public:
    explicit LedgerBucket(std::size_t slot_) : slot(slot_) {}
    // Runs on whichever thread drops the last reference and notes that thread.
    ~LedgerBucket() override {
        auto& ledger = PipelineLedger::get();
        std::lock_guard lock(ledger.mutex);
        ledger.bucketsDestroyedOn.push_back(std::this_thread::get_id());
    }
    // The feature count belongs to the bucket alone and needs no lock, the ledger does. A feature
    // whose kind is missing or is not a string is still recorded, as an empty entry, so the list
    // length matches the number of insertions.
    void insertFeature(const TileDataFeature& feature, const GeometryCollection&, const ImagePositions&,
                       const PatternLayerMap&, std::size_t, const CanonicalTileID&) override {
        ++features;
        auto kind = feature.getValue("kind");
        auto& ledger = PipelineLedger::get();
        std::lock_guard lock(ledger.mutex);
        ledger.passFeatures[slot].push_back(kind && kind->is<std::string>() ? kind->get<std::string>() : "");
    }
    void upload(gfx::UploadPass&) override { uploaded = true; }
    bool hasGeometry() const override { return features > 0; }
    float queryRadius(const RenderLayerBase&) const override { return radius; }

    // An index and not a reference, because passFeatures may move its contents when another worker
    // adds an entry.
    std::size_t slot;
    int features = 0;
    // A fixed answer for queryRadius, whatever the layer, which a test can change through the
    // field.
    float radius = 3;
};

// Waits for glyph "a" of font stack "Test" and then makes a bucket.
class GlyphLayout final : public BucketLayout {
public:
    explicit GlyphLayout(LayerPropertyGroup group_) : group(std::move(group_)) {}
    void createBucket(const ImagePositions&, FeatureIndex& index, LayerRenderDataMap& renderData, bool,
                      bool showCollisionBoxes, const CanonicalTileID&) override {
        auto& ledger = PipelineLedger::get();
        std::size_t slot;
        {
            std::lock_guard lock(ledger.mutex);
            ledger.layoutCollisionFlags.push_back(showCollisionBoxes);
            // The size before the new entry is that entry's index: with two entries present, the
            // slot is 2.
            slot = ledger.passFeatures.size();
            ledger.passFeatures.emplace_back();
        }
        auto bucket = std::make_shared<LedgerBucket>(slot);
        // Set by hand because no feature is inserted here; without it hasGeometry() would say no.
        // The entry in passFeatures stays empty.
        bucket->features = 1;
        // Puts one point into the index under the first layer of the group, so a query has
        // something to find. The group must not be empty.
        index.insert({{{100, 100}}}, 0, group.front()->baseImpl->sourceLayer, group.front()->baseImpl->id);
        // All layers of the group share this bucket, so it is destroyed once, after the last of
        // them has let go.
        for (const auto& layer : group)
            renderData.emplace(layer->baseImpl->id, {bucket, layer});
    }
    bool hasLabels() const override { return true; }
    bool hasDependencies() const override { return true; }
    bool needsSecondPass() const override { return true; }
    // Flattens the results by font stack, then type, then run, and keeps only the text of each.
    void completeShaping(const ShapingResults& results) override {
        auto& ledger = PipelineLedger::get();
        std::lock_guard lock(ledger.mutex);
        for (const auto& [fontStack, byType] : results) {
            for (const auto& [type, runs] : byType) {
                for (const auto& [run, shaped] : runs)
                    ledger.shapedRuns.push_back(shaped.text);
            }
        }
    }
    LayerPropertyGroup group;
};

// Makes the buckets for fill layers and is the place where a test can stop a pass halfway.
class FillFactory final : public style::LayerFactory {
public:
    const style::LayerTypeInfo* getTypeInfo() const noexcept override { return &fillTypeInfo(); }
    std::unique_ptr<Bucket> createBucket(const BucketParameters&, const LayerPropertyGroup&) override {
        auto& ledger = PipelineLedger::get();
        std::unique_lock lock(ledger.mutex);
        ++ledger.bucketsMade;
        ledger.holding = true;
        ledger.changed.notify_all();
        // Waiting gives up the mutex, so the test thread can see holding and lift the hold. If
        // nothing is held the lock is kept throughout.
        ledger.changed.wait(lock, [&] { return !ledger.hold; });
        ledger.holding = false;
        ledger.passFeatures.emplace_back();
        // The new entry is already in place, so its index is the size less one. The bucket's
        // constructor takes no lock, so it can run under this one.
        return std::make_unique<LedgerBucket>(ledger.passFeatures.size() - 1);
    }
};

// Makes layouts in place of buckets, so its layers take the path that depends on glyphs.
class SymbolFactory final : public style::LayerFactory {
public:
    const style::LayerTypeInfo* getTypeInfo() const noexcept override { return &symbolTypeInfo(); }
    std::unique_ptr<BucketLayout> createLayout(const LayoutParameters& parameters, std::unique_ptr<TileDataLayer>,
                                               const LayerPropertyGroup& group) override {
        {
            auto& ledger = PipelineLedger::get();
            std::lock_guard lock(ledger.mutex);
            ++ledger.layoutsMade;
        }
        // Writes the need for glyph a into the set the caller passed in; the layout itself only
        // says that it has dependencies.
        parameters.glyphDependencies.glyphs[{"Test"}].insert(GlyphId('a'));
        return std::make_unique<GlyphLayout>(group);
    }
};

// The registry is shared by the whole process while each test builds a new fixture, so the static
// makes sure the factories are added only once.
inline void registerTestLayerTypes() {
    static const bool done = [] {
        style::LayerRegistry::get().addLayerType(std::make_unique<FillFactory>());
        style::LayerRegistry::get().addLayerType(std::make_unique<SymbolFactory>());
        return true;
    }();
    (void)done;
}

// Actions are recorded under a lock, because the start of a parse may be reported from a worker.
// The other two fields have none and must stay on one thread.
class RecordingTileObserver final : public TileStatusObserver {
public:
    void onTileChanged(Tile&) override { ++changed; }
    void onTileError(Tile&, std::exception_ptr error) override { errors.push_back(error); }
    void onTileAction(OverscaledTileID, std::string, TileAction action) override {
        std::lock_guard lock(mutex);
        actions.push_back(action);
    }
    // Returns a copy, so the caller can look through it while workers add more.
    std::vector<TileAction> snapshot() {
        std::lock_guard lock(mutex);
        return actions;
    }
    int changed = 0;
    std::vector<std::exception_ptr> errors;
    std::mutex mutex;
    std::vector<TileAction> actions;
};

class RecordingGlyphStore final : public GlyphProvider {
public:
    void getGlyphs(GlyphConsumer& consumer, GlyphRequestSet request, std::shared_ptr<FileSource>) override {
        requests.emplace_back(&consumer, std::move(request));
    }
    void removeConsumer(GlyphConsumer& consumer) override { removed.push_back(&consumer); }
    std::shared_ptr<const FontFaces> fontTable() const override { return nullptr; }
    // The consumers are not owned. Their addresses serve to recognise them and may outlive the
    // tile they point to.
    std::vector<std::pair<GlyphConsumer*, GlyphRequestSet>> requests;
    std::vector<GlyphConsumer*> removed;
};

class RecordingImageStore final : public RendererImageStore {
public:
    std::set<std::string> getAvailableImages() const override { return {"icon-a"}; }
    void getImages(ImageConsumer&, std::pair<ImageRequestSet, std::uint64_t> request) override {
        requests.push_back(std::move(request));
    }
    StyleImagePtr getSharedImage(const std::string&) const override { return nullptr; }
    void removeRequestor(ImageConsumer& consumer) override { removed.push_back(&consumer); }
    std::vector<std::pair<std::string, std::uint32_t>> getUpdatedImageVersions() const override { return {}; }
    // Keeps the number that came with each request, so a test can answer that very request.
    std::vector<std::pair<ImageRequestSet, std::uint64_t>> requests;
    std::vector<ImageConsumer*> removed;
};

// What a geometry tile needs around it: the test layer types, a pool of its
// own, test stores and a file source that answers only when told.
class GeometryTilePipelineTest : public ::testing::Test {
protected:
    GeometryTilePipelineTest() {
        registerTestLayerTypes();
        PipelineLedger::get().clear();
        parameters.workerScheduler = {tag, pool};
        parameters.imageStore = std::make_shared<RecordingImageStore>();
        parameters.glyphStore = std::make_shared<RecordingGlyphStore>();
        parameters.fileSource = std::make_shared<ManualFileSource>();
    }
    // Runs before the observer and the parameters are destroyed, so jobs still in the pool do not
    // outlive what they use.
    ~GeometryTilePipelineTest() override { pool->waitForEmpty(tag); }

    std::shared_ptr<WorkerPoolScheduler> pool = std::make_shared<WorkerPoolScheduler>(4);
    const std::uint64_t tag = 9101;
    RecordingTileObserver observer;
    TileCreateParams parameters;
};

}  // namespace vdr::test
