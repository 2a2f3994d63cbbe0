// correctPolygons on random self-crossing rings and on rings of real tiles,
// beside GEOS MakeValid on the same rings (built into GEOS polygons before
// timing, one polygon per ring), and on single rings of 100-5,000 vertices.
#include <vdr/geometry/polygon_correction.hpp>

#include "tile/polygon_judge.hpp"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace vdr;

namespace {

// Times correctPolygons against GEOS on the same input, first over whole sets of rings and then on
// single self-crossing rings of growing size. dataSet supplies either random rings or rings read
// from a fixture, and crossingRing makes the single ones. The GEOS benchmarks turn rings into GEOS
// polygons before their loops, so only the repair and the release of its result are timed. Fixed
// seeds make both sides see the same rings.
std::vector<GeometryCollection> randomSet() {
    std::mt19937 rng(7);
    std::vector<GeometryCollection> set;
    for (int i = 0; i < 2000; ++i) {
        set.push_back(test::randomRings(rng, 4096, 20, 3));
    }
    return set;
}

const std::vector<GeometryCollection>& dataSet(int which) {
    // Both sets are built on the first call, whichever is asked for, and the returned reference
    // stays valid for the rest of the run.
    static const std::vector<GeometryCollection> random = randomSet();
    static const std::vector<GeometryCollection> real =
        test::readRingFixture(VELDRA_FIXTURES "/tile/polygon_rings.txt");
    return which == 0 ? random : real;
}

void countRings(benchmark::State& state, const std::vector<GeometryCollection>& set) {
    double rings = 0, vertices = 0;
    for (const auto& feature : set) {
        rings += static_cast<double>(feature.size());
        for (const auto& r : feature) {
            vertices += static_cast<double>(r.size());
        }
    }
    // The count covers one pass over the set; this flag multiplies it by the iterations and
    // divides by the time. A set of 100 rings passed 50 times in 2 seconds shows 2500 rings per
    // second.
    state.counters["rings"] = benchmark::Counter(rings, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["vertices"] = benchmark::Counter(vertices, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CorrectPolygons(benchmark::State& state) {
    const auto& set = dataSet(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const auto& feature : set) {
            benchmark::DoNotOptimize(correctPolygons(feature));
        }
    }
    countRings(state, set);
}

void BM_GeosMakeValid(benchmark::State& state) {
    const auto& set = dataSet(static_cast<int>(state.range(0)));
    GEOSContextHandle_t h = GEOS_init_r();
    std::vector<GEOSGeometry*> polygons;
    for (const auto& feature : set) {
        for (const auto& r : feature) {
            std::vector<double> xy;
            for (const auto& p : r) {
                xy.push_back(p.x);
                xy.push_back(p.y);
            }
            // GEOS wants a linear ring closed, so the first point is repeated at the end. This
            // needs a ring with at least one point.
            xy.push_back(r.front().x);
            xy.push_back(r.front().y);
            // Eight numbers are four points, the least a closed ring can have: a triangle plus its
            // repeated first point. Shorter rings are left out before GEOS sees them.
            if (xy.size() < 8) {
                continue;
            }
            GEOSCoordSequence* seq =
                GEOSCoordSeq_copyFromBuffer_r(h, xy.data(), static_cast<unsigned>(xy.size() / 2), 0, 0);
            // The ring takes ownership of the sequence and the polygon that of the ring, so
            // destroying the polygon later frees all three.
            polygons.push_back(GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0));
        }
    }
    for (auto _ : state) {
        for (GEOSGeometry* p : polygons) {
            GEOSGeometry* valid = GEOSMakeValid_r(h, p);
            benchmark::DoNotOptimize(valid);
            GEOSGeom_destroy_r(h, valid);
        }
    }
    for (GEOSGeometry* p : polygons) {
        GEOSGeom_destroy_r(h, p);
    }
    // The context must outlive the geometries made with it, so it is finished last.
    GEOS_finish_r(h);
    countRings(state, set);
}

// One ring of n vertices crossing itself: uniform over the tile (crossings
// grow with the square of n) or wandering in steps of at most 64 units
// (crossings grow about linearly).
TilePointList crossingRing(int n, bool wandering) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> coordinate(0, 4096), step(-64, 64);
    int x = 2048, y = 2048;
    TilePointList ring;
    for (int i = 0; i < n; ++i) {
        if (wandering) {
            // Clamping keeps the walk on the tile: from 4080 a step of 50 ends at 4096, not 4130.
            x = std::clamp(x + step(rng), 0, 4096);
            y = std::clamp(y + step(rng), 0, 4096);
        } else {
            x = coordinate(rng);
            y = coordinate(rng);
        }
        ring.emplace_back(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    }
    return ring;
}

// Arguments: vertices, and 1 for a wandering ring, 0 for a uniform one.
void BM_CorrectCrossingRing(benchmark::State& state) {
    // Wraps the ring as the only one of its feature, because correctPolygons takes a collection.
    const GeometryCollection rings{crossingRing(static_cast<int>(state.range(0)), state.range(1) != 0)};
    for (auto _ : state) {
        benchmark::DoNotOptimize(correctPolygons(rings));
    }
}

void BM_GeosMakeValidCrossingRing(benchmark::State& state) {
    const TilePointList ring = crossingRing(static_cast<int>(state.range(0)), state.range(1) != 0);
    GEOSContextHandle_t h = GEOS_init_r();
    std::vector<double> xy;
    for (const auto& p : ring) {
        xy.push_back(p.x);
        xy.push_back(p.y);
    }
    xy.push_back(ring.front().x);
    xy.push_back(ring.front().y);
    GEOSCoordSequence* seq = GEOSCoordSeq_copyFromBuffer_r(h, xy.data(), static_cast<unsigned>(xy.size() / 2), 0, 0);
    GEOSGeometry* polygon = GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
    for (auto _ : state) {
        GEOSGeometry* valid = GEOSMakeValid_r(h, polygon);
        benchmark::DoNotOptimize(valid);
        GEOSGeom_destroy_r(h, valid);
    }
    GEOSGeom_destroy_r(h, polygon);
    GEOS_finish_r(h);
}

// Gives eight runs, six wandering and two uniform. Both single-ring benchmarks apply it, so each
// size of one has its counterpart in the other.
void crossingRingSizes(benchmark::internal::Benchmark* b) {
    for (int n : {100, 200, 500, 1000, 2000, 5000}) {
        b->Args({n, 1});
    }
    // GEOS needs seconds for a uniform ring of 200 vertices already.
    for (int n : {100, 200}) {
        b->Args({n, 0});
    }
}

}  // namespace

BENCHMARK(BM_CorrectCrossingRing)->Apply(crossingRingSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeosMakeValidCrossingRing)->Apply(crossingRingSizes)->Unit(benchmark::kMillisecond);

// Argument 0: 2000 random sets of 1-3 rings over the tile; 1: rings of real tiles.
BENCHMARK(BM_CorrectPolygons)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeosMakeValid)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
