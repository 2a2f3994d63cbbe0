/*
 * Measures how long inserts, single updates and tile cuts take in AnnotationStore, beside a
 * mutex-guarded flat list that answers the same tile queries by a full scan. Both sides get the
 * same seeded points, so their times can be compared directly. The tile cases move one symbol per
 * iteration, then query the same set of tiles and keep the longest single call as a counter next
 * to the mean time. The last case has no peer: it adds a line, cuts the world tile and removes the
 * line again, so the store does not grow between iterations.
 */
#include <vdr/actor/scheduler.hpp>
#include <vdr/map/annotation_store.hpp>
#include <vdr/map/annotation_tile_data.hpp>
#include <vdr/style/style.hpp>
#include <vdr/util/tile_projection.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

using namespace vdr;

namespace {

// The fixed seed gives equal points for equal counts. Latitudes end at 85 degrees, just inside the
// roughly 85.05 where the square Web Mercator world stops.
std::vector<Point<double>> randomPoints(std::size_t count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> longitude(-180, 180);
    std::uniform_real_distribution<double> latitude(-85, 85);
    std::vector<Point<double>> points(count);
    for (auto& p : points)
        p = {longitude(random), latitude(random)};
    return points;
}

// 30 tiles of zoom 5 around the middle of the world, as one screen at that zoom shows.
std::vector<CanonicalTileID> screenTiles() {
    // Zoom 5 has 32 columns and rows, with the middle at the edge between 15 and 16. Columns 13 to
    // 18 and rows 13 to 17 give 6 x 5 = 30 tiles.
    std::vector<CanonicalTileID> tiles;
    for (std::uint32_t x = 13; x < 19; ++x)
        for (std::uint32_t y = 13; y < 18; ++y)
            tiles.push_back({5, x, y});
    return tiles;
}

struct Fixture {
    // Must stay declared before the store: the store is constructed from it, and reverse
    // destruction order then drops the store first.
    style::Style style{nullptr, 1.0f, TaggedScheduler{1, Scheduler::background()}};
    AnnotationStore store{style};
};

// The independent peer: a flat list under a mutex, each tile found by scanning every symbol.
class ScanningStore {
public:
    void add(const Point<double>& p) {
        std::lock_guard lock(mutex);
        points.push_back(p);
    }
    // The index is the position in insertion order and must be below the number of points added;
    // it is not checked.
    void update(std::size_t index, const Point<double>& p) {
        std::lock_guard lock(mutex);
        points[index] = p;
    }
    // Only counts matches and builds no tile content. The lock covers the whole scan, so a call's
    // duration grows with the number of points and is close to the time the mutex is held.
    std::size_t tileData(const CanonicalTileID& tile) {
        std::lock_guard lock(mutex);
        const GeoBounds b = tileBounds(tile);
        std::size_t found = 0;
        // The tolerance of 1e-9 degrees makes the bounds inclusive, so a point on the edge shared
        // by two tiles is counted in both.
        for (const auto& p : points)
            found +=
                p.x >= b.west() - 1e-9 && p.x <= b.east() + 1e-9 && p.y >= b.south() - 1e-9 && p.y <= b.north() + 1e-9;
        return found;
    }

private:
    std::mutex mutex;
    std::vector<Point<double>> points;
};

void StoreInsertSymbols(benchmark::State& state) {
    const auto points = randomPoints(std::size_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<Fixture>();
        state.ResumeTiming();
        for (const auto& p : points)
            fixture->store.add(SymbolAnnotation{p, ""});
        state.PauseTiming();
        // Destroyed by hand while the clock is paused; left to the end of the loop body, the
        // teardown would be timed as part of the inserts.
        fixture.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void PeerInsertSymbols(benchmark::State& state) {
    const auto points = randomPoints(std::size_t(state.range(0)));
    for (auto _ : state) {
        // Constructing, growing and destroying the list all fall inside the timed part here.
        ScanningStore peer;
        for (const auto& p : points)
            peer.add(p);
        benchmark::DoNotOptimize(peer);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StoreTileDataAfterOneChange(benchmark::State& state) {
    Fixture fixture;
    const auto points = randomPoints(std::size_t(state.range(0)));
    for (const auto& p : points)
        fixture.store.add(SymbolAnnotation{p, ""});
    const auto tiles = screenTiles();
    double longestHold = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        // The move starts from the original point, so symbols do not drift: with 10,000 points,
        // iteration 10,000 puts point 0 at the same place as iteration 0 did.
        const Point<double> moved{points[i % points.size()].x + 0.01, points[i % points.size()].y};
        // Using the index as the id depends on a fresh store numbering its annotations from 0 in
        // insertion order.
        fixture.store.update(AnnotationID(i % points.size()), SymbolAnnotation{moved, ""});
        ++i;
        for (const auto& tile : tiles) {
            // Each call holds the store's mutex from start to end.
            const auto start = std::chrono::steady_clock::now();
            auto data = fixture.store.getTileData(tile);
            longestHold =
                std::max(longestHold,
                         std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            benchmark::DoNotOptimize(data);
        }
    }
    // A plain counter is reported as it stands, so this is the maximum over all iterations and
    // tiles, not an average.
    state.counters["longest_hold_us"] = longestHold;
}

void PeerTileDataAfterOneChange(benchmark::State& state) {
    ScanningStore peer;
    const auto points = randomPoints(std::size_t(state.range(0)));
    for (const auto& p : points)
        peer.add(p);
    const auto tiles = screenTiles();
    double longestHold = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        peer.update(i % points.size(), {points[i % points.size()].x + 0.01, points[i % points.size()].y});
        ++i;
        for (const auto& tile : tiles) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(peer.tileData(tile));
            longestHold =
                std::max(longestHold,
                         std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    state.counters["longest_hold_us"] = longestHold;
}

// The longest any one store call keeps the mutex while a line annotation is added and the world tile is cut.
void StoreLongestHoldWithShapes(benchmark::State& state) {
    Fixture fixture;
    for (const auto& p : randomPoints(std::size_t(state.range(0))))
        fixture.store.add(SymbolAnnotation{p, ""});
    double longestHold = 0;
    double x = 0;
    for (auto _ : state) {
        LineAnnotation line;
        // An inverted V, 40 degrees wide and 20 high. The small shift of x afterwards makes each
        // iteration's geometry differ from the last.
        line.geometry = LineString<double>{{x - 20, -10}, {x, 10}, {x + 20, -10}};
        x += 0.001;
        auto start = std::chrono::steady_clock::now();
        const AnnotationID id = fixture.store.add(line);
        double add = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        // Zoom 0 has one tile spanning the world, so this single cut has the whole set of symbols
        // in its range.
        auto data = fixture.store.getTileData({0, 0, 0});
        const double cut = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(data);
        // Keeps the store at its starting size. The removal counts in the benchmark's mean time
        // but not in longestHold.
        fixture.store.remove(id);
        longestHold = std::max({longestHold, add, cut});
    }
    state.counters["longest_hold_us"] = longestHold;
}

}  // namespace

BENCHMARK(StoreInsertSymbols)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerInsertSymbols)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreTileDataAfterOneChange)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PeerTileDataAfterOneChange)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(StoreLongestHoldWithShapes)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
