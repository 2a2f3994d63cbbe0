/*
 * Times two ways of finding the tiles that cover an area. coveringTilesForView asks for the whole
 * list for a camera view, over many sizes, zooms and pitches, while walkPolygon draws tiles one by
 * one from a walker over a large star-shaped polygon and reports the process's peak memory. Views
 * and polygon are set up outside the timed loops, and both benchmarks report their tile count, so
 * that a time can be judged against the size of its result.
 */
#include <vdr/util/covering_tile_walker.hpp>
#include <vdr/util/tile_cover.hpp>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace vdr;

namespace {

constexpr double pi = std::numbers::pi;

// Arguments: width, height, zoom, pitch in degrees. Beyond about 71.5 degrees the camera's
// far plane turns negative and the view degenerates; the camera controller stops short of it.
void coveringTilesForView(benchmark::State& state) {
    util::TileCoverParameters params{TransformState(ConstrainMode::None)};
    params.transformState.setSize({std::uint32_t(state.range(0)), std::uint32_t(state.range(1))});
    const auto zoom = std::uint8_t(state.range(2));
    // The camera sits between zoom levels while whole-level tiles are requested: for 14 it stands
    // at 14.4.
    params.transformState.setCenterZoom(GeoPoint(52.52, 13.405), zoom + 0.4);
    params.transformState.setPitch(double(state.range(3)) * pi / 180);
    params.transformState.setBearing(0.3);
    std::size_t tiles = 0;
    for (auto _ : state) {
        auto result = util::coveringTiles(params, zoom);
        tiles = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["tiles"] = double(tiles);
}

// Makes 2 * 5 * 23 = 230 cases. The order of the values must match the state.range indices in
// coveringTilesForView.
void viewArguments(benchmark::internal::Benchmark* b) {
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
        for (int pitch : {0, 45, 60, 70, 85})
            for (int zoom = 0; zoom <= 22; ++zoom)
                b->Args({w, h, zoom, pitch});
}

GeoGeometry starPolygon(int vertices) {
    std::mt19937 rng(5000);
    std::uniform_real_distribution<double> radius(0.6, 1.0);
    LinearRing<double> ring;
    for (int i = 0; i < vertices; ++i) {
        // The angle only ever grows and the radius stays above zero, so the ring circles (10, 50)
        // once without crossing itself, however jagged it is.
        const double angle = 2 * pi * i / vertices;
        const double r = radius(rng);
        ring.push_back({10 + r * std::cos(angle), 50 + 0.7 * r * std::sin(angle)});
    }
    ring.push_back(ring.front());
    return Polygon<double>{ring};
}

// The highest value since the process started, in kilobytes on Linux. It never falls, so it
// includes benchmarks that ran earlier.
long maxResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The walker yields tiles one at a time: the peak memory stays flat while the tile count
// grows fourfold per zoom.
void walkPolygon(benchmark::State& state) {
    static const GeoGeometry polygon = starPolygon(5000);
    const auto zoom = std::int32_t(state.range(0));
    std::uint64_t tiles = 0;
    for (auto _ : state) {
        CoveringTileWalker walker(polygon, zoom);
        std::uint64_t count = 0;
        while (auto t = walker.next()) {
            benchmark::DoNotOptimize(*t);
            ++count;
        }
        tiles = count;
    }
    state.SetItemsProcessed(std::int64_t(tiles) * state.iterations());
    state.counters["tiles"] = double(tiles);
    state.counters["maxrss_kB"] = double(maxResidentKilobytes());
}

}  // namespace

BENCHMARK(coveringTilesForView)->Apply(viewArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(walkPolygon)->DenseRange(12, 16)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
