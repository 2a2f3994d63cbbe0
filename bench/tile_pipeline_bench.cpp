// Tiles per second through vector tile decoding and the parse worker on the
// worker pool, with a plain line-and-fill layer set standing in for the
// render layers.
#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/style/bucket.hpp>
#include <vdr/style/bucket_parameters.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/tile/geometry_tile.hpp>
#include <vdr/tile/pbf_tile_data.hpp>
#include <vdr/tile/tile_observer.hpp>
#include <vdr/util/tile_data.hpp>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace vdr;

namespace {

// The factory and the layer impls both return the address of this one object, so the layers built
// below and the registered factory name the same layer type.
const style::LayerTypeInfo benchFillInfo{"bench-fill", 0, 1, 1, 1, 1, 0};

// Reads every vertex, as a real bucket would when it builds its vertices.
class VertexCountBucket final : public Bucket {
public:
    // Adds the size of each ring to a running total: rings of 5 and 4 points add 9. The geometry
    // has to be decoded before it can be passed in here, so that cost is part of the measurement.
    void insertFeature(const TileDataFeature&, const GeometryCollection& geometry, const ImagePositions&,
                       const PatternLayerMap&, std::size_t, const CanonicalTileID&) override {
        for (const auto& ring : geometry)
            vertices += ring.size();
    }
    void upload(gfx::UploadPass&) override {}
    // False for a bucket that received no features, or only features whose rings are empty.
    bool hasGeometry() const override { return vertices > 0; }
    std::size_t vertices = 0;
};

class BenchFactory final : public style::LayerFactory {
public:
    const style::LayerTypeInfo* getTypeInfo() const noexcept override { return &benchFillInfo; }
    std::unique_ptr<Bucket> createBucket(const BucketParameters&, const LayerPropertyGroup&) override {
        return std::make_unique<VertexCountBucket>();
    }
};

class BenchLayerImpl final : public style::Layer::Impl {
public:
    BenchLayerImpl(std::string id_, std::string sourceLayer_, int size_) : Impl(std::move(id_), "bench"), size(size_) {
        sourceLayer = std::move(sourceLayer_);
    }
    bool hasLayoutDifference(const Impl&) const override { return false; }
    // Gives {"size":1} for the fill and {"size":2} for the outline, so the two layers differ in
    // layout although they share a source layer.
    void stringifyLayout(style::LayoutJsonWriter& writer) const override {
        writer.StartObject();
        writer.Key("size");
        writer.Int(size);
        writer.EndObject();
    }
    const style::LayerTypeInfo* getTypeInfo() const noexcept override { return &benchFillInfo; }
    int size;
};

class BenchProperties final : public LayerPropertySnapshot {
public:
    using LayerPropertySnapshot::LayerPropertySnapshot;
    std::uint32_t constantsMask() const override { return 0; }
};

// The benchmark waits on the sum of both counters, so a tile that fails counts as finished too.
// They are plain ints, which relies on the callbacks running on the thread that pumps the events
// and reads them.
class CountingObserver final : public TileStatusObserver {
public:
    void onTileChanged(Tile&) override { ++changed; }
    void onTileError(Tile&, std::exception_ptr) override { ++errors; }
    void onTileAction(OverscaledTileID, std::string, TileAction) override {}
    int changed = 0;
    int errors = 0;
};

// Loads the tiles into memory before timing starts. One entry is pushed per name whatever the file
// holds, so the result has 15 entries and the modulo that picks a tile below cannot divide by
// zero.
std::vector<std::shared_ptr<const std::string>> benchTiles() {
    std::vector<std::shared_ptr<const std::string>> tiles;
    for (const char* name : {"0_0_0", "1_0_0", "1_0_1", "1_1_0", "1_1_1", "2_0_1", "2_0_2", "2_1_0", "2_1_1", "2_1_2",
                             "2_2_1", "2_2_2", "2_2_3", "2_3_1", "2_3_2"}) {
        std::ifstream in(std::string(VELDRA_FIXTURES) + "/tile/bench/" + name + ".mvt", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        tiles.push_back(std::make_shared<const std::string>(bytes.str()));
    }
    return tiles;
}

void BM_DecodeAndParse1000Tiles(benchmark::State& state) {
    // The library may call this function several times while it settles on an iteration count; the
    // static initialiser keeps the registration to one.
    static const bool registered = [] {
        style::LayerRegistry::get().addLayerType(std::make_unique<BenchFactory>());
        return true;
    }();
    (void)registered;
    const auto tiles = benchTiles();
    // Two groups over the same source layer: a fill and its outline.
    const std::vector<std::shared_ptr<const LayerPropertySnapshot>> layers{
        std::make_shared<BenchProperties>(std::make_shared<BenchLayerImpl>("fill", "areas", 1)),
        std::make_shared<BenchProperties>(std::make_shared<BenchLayerImpl>("outline", "areas", 2))};
    auto pool = std::make_shared<WorkerPoolScheduler>(4);
    TileCreateParams parameters;
    // The tag 5 must match the one given to runRenderJobs at the end of each iteration.
    parameters.workerScheduler = {5, pool};
    constexpr int count = 1000;

    for (auto _ : state) {
        CountingObserver observer;
        std::vector<std::unique_ptr<GeometryTile>> made;
        made.reserve(count);
        for (int i = 0; i < count; ++i) {
            // The second field runs from 0 to 999, so the ids are distinct while the canonical
            // tile stays 2/1/1, whichever file the bytes came from.
            made.push_back(std::make_unique<GeometryTile>(OverscaledTileID{2, std::int16_t(i), {2, 1, 1}}, "bench",
                                                          parameters, &observer));
            made.back()->setLayers(layers);
            // The files are dealt out in turn: tile 17 gets entry 2. With 15 files and 1000 tiles,
            // the first ten files are used 67 times and the others 66 times. The bytes are shared,
            // not read again.
            made.back()->setData(std::make_unique<PbfTileData>(tiles[i % tiles.size()]));
        }
        // The tiles report back through this thread's event loop, so it has to be pumped for the
        // counters to move. The loop has no time limit: it ends once 1000 reports have come in.
        while (observer.changed + observer.errors < count) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        // Tearing down the tiles is kept out of the measured time. They go before the observer
        // they point to, and the jobs left under their tag run before the next iteration starts.
        state.PauseTiming();
        made.clear();
        pool->runRenderJobs(5, false);
        state.ResumeTiming();
    }
    state.counters["tiles/s"] = benchmark::Counter(double(count) * state.iterations(), benchmark::Counter::kIsRate);
}
// The work happens on the pool's threads, which the default CPU time of the calling thread would
// leave out; wall time covers them and is also what the tiles/s rate is divided by.
BENCHMARK(BM_DecodeAndParse1000Tiles)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
