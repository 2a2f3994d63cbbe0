// correctPolygons on random self-crossing rings and on rings of real tiles,
// beside GEOS MakeValid on the same rings (built into GEOS polygons before
// timing, one polygon per ring).
#include <vdr/geometry/polygon_correction.hpp>

#include "tile/polygon_judge.hpp"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <random>
#include <vector>

using namespace vdr;

namespace {

std::vector<GeometryCollection> randomSet() {
    std::mt19937 rng(7);
    std::vector<GeometryCollection> set;
    for (int i = 0; i < 2000; ++i) {
        set.push_back(test::randomRings(rng, 4096, 20, 3));
    }
    return set;
}

const std::vector<GeometryCollection>& dataSet(int which) {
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
            xy.push_back(r.front().x);
            xy.push_back(r.front().y);
            if (xy.size() < 8) {
                continue;
            }
            GEOSCoordSequence* seq =
                GEOSCoordSeq_copyFromBuffer_r(h, xy.data(), static_cast<unsigned>(xy.size() / 2), 0, 0);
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
    GEOS_finish_r(h);
    countRings(state, set);
}

}  // namespace

// Argument 0: 2000 random sets of 1-3 rings over the tile; 1: rings of real tiles.
BENCHMARK(BM_CorrectPolygons)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeosMakeValid)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
