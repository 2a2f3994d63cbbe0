// GeoJSON tiling and point clustering: index build time and time per tile for
// about 10 MB of polygons and for 100,000 clustered points, with GDAL's
// `ogr2ogr -f MVT` over the same GeoJSON files (zooms 0-5) in the same run.
#include <vdr/geometry/geojson_tiler.hpp>
#include <vdr/geometry/point_clusterer.hpp>
#include <vdr/util/geo_json_reader.hpp>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

constexpr int benchMaxZoom = 5;  // tiles of zooms 0 to 5, as asked of ogr2ogr

// One data set in the forms the two sides need: the file is the input of ogr2ogr, while the
// features go to the tiler or clusterer. Both come from the same text, whose length is kept in
// bytes.
struct DataSet {
    std::filesystem::path file;
    std::vector<vdr::GeoFeature> features;
    std::size_t bytes = 0;
};

std::filesystem::path benchDir() {
    static const std::filesystem::path dir = [] {
        // The process id in the name keeps simultaneous runs from writing over each other's files.
        // The directory is created on the first call and removed at the end of main.
        auto d = std::filesystem::temp_directory_path() / ("veldra_tiler_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

DataSet writeAndRead(const std::string& name, const std::string& text) {
    DataSet set;
    set.file = benchDir() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // ogr2ogr can open the file.
    std::ofstream(set.file) << text;
    set.bytes = text.size();
    vdr::JsonDocument doc;
    doc.Parse(text.c_str());
    // The get call requires the text to be a FeatureCollection at top level, which is what both
    // callers build.
    set.features = vdr::parseGeoJson(doc).get<vdr::GeoFeatureCollection>();
    return set;
}

// Seeded star-shaped polygons (simple by construction) of 280 points each.
const DataSet& polygons() {
    static const DataSet set = [] {
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> lon(-170, 170), lat(-70, 70), size(0.2, 2.0), wobble(0.7, 1.0);
        std::string text = "{\"type\":\"FeatureCollection\",\"features\":[";
        char buf[64];
        // One polygon takes roughly 6.5 KB of text, so the loop ends after some 1,500 features,
        // slightly above 10,000,000 bytes.
        for (int i = 0; text.size() < 10'000'000; ++i) {
            const double cx = lon(rng), cy = lat(rng), r = size(rng);
            text += i ? "," : "";
            text += "{\"type\":\"Feature\",\"properties\":{\"id\":" + std::to_string(i) +
                    "},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[";
            constexpr int n = 280;
            std::string first;
            for (int k = 0; k < n; ++k) {
                // The angle grows with every k and the radius stays between 0.7 r and r, so the
                // outline goes round the centre once without crossing itself. For k = 70 the angle
                // is a quarter turn.
                const double a = 2 * M_PI * k / n, rr = r * wobble(rng);
                // Latitude offsets are scaled by 0.7, so the largest radius of 2 reaches 1.4
                // degrees up or down and latitudes stay within 71.4. Each point is written with a
                // trailing comma because the closing point still follows.
                std::snprintf(buf, sizeof buf, "[%.6f,%.6f],", cx + rr * std::cos(a), cy + rr * std::sin(a) * 0.7);
                if (k == 0)
                    first = buf;
                text += buf;
            }
            // The saved first point ends in a comma, which must go before the brackets. Repeating
            // its text, rather than computing it again, closes the ring with exactly equal
            // coordinates.
            first.pop_back();
            text += first + "]]}}";
        }
        text += "]}";
        return writeAndRead("polygons.geojson", text);
    }();
    return set;
}

// 100,000 seeded points, denser around a few centres as real data are.
const DataSet& points() {
    static const DataSet set = [] {
        std::mt19937 rng(2);
        std::uniform_real_distribution<double> lon(-179, 179), lat(-75, 75);
        std::normal_distribution<double> spread(0, 3);
        std::vector<std::pair<double, double>> centres;
        for (int i = 0; i < 40; ++i)
            centres.emplace_back(lon(rng), lat(rng));
        std::string text = "{\"type\":\"FeatureCollection\",\"features\":[";
        char buf[160];
        for (int i = 0; i < 100'000; ++i) {
            double x, y;
            // Odd indices are spread evenly over the map and even ones fall around a centre, so
            // half of the points form dense groups.
            if (i % 2) {
                x = lon(rng);
                y = lat(rng);
            } else {
                const auto& c = centres[i % centres.size()];
                // A normal distribution has no bounds, so a point near the edge could leave the
                // map: a centre at 178.5 with an offset of 4 gives 182.5, which is held at 179.9.
                x = std::clamp(c.first + spread(rng), -179.9, 179.9);
                y = std::clamp(c.second + spread(rng), -80.0, 80.0);
            }
            // The longest feature is about 112 characters, so it fits the buffer of 160 and is
            // never cut off. The leading comma is left out for the first feature only.
            std::snprintf(buf, sizeof buf,
                          "%s{\"type\":\"Feature\",\"properties\":{\"id\":%d},\"geometry\":{\"type\":\"Point\","
                          "\"coordinates\":[%.6f,%.6f]}}",
                          i ? "," : "", i, x, y);
            text += buf;
        }
        text += "]}";
        return writeAndRead("points.geojson", text);
    }();
    return set;
}

// What a GeoJSON source with the default options writes.
vdr::GeoJSONTilerOptions sourceOptions() {
    // The values are matched to the members of GeoJSONTilerOptions by position, so a change in the
    // order of those members must be followed here. The two products are 6 and 2048.
    return {0.375 * 16, 8192, 128 * 16, false, 14, 5, 100000, false};
}

// The index build and the tile benchmark both take their options from here, so the tiles are cut
// from the same kind of index whose build is timed.
vdr::PointClustererOptions clusterOptions() {
    vdr::PointClustererOptions o;
    o.maxZoom = 17;
    o.radius = 800;
    o.extent = 8192;
    return o;
}

void BM_TilerIndexBuild(benchmark::State& state) {
    const auto& set = polygons();
    for (auto _ : state) {
        // The tiler takes its input over; the copy it is given is not timed.
        state.PauseTiming();
        auto features = set.features;
        state.ResumeTiming();
        // Constructed inside the loop, so the timing covers the build and also the destruction at
        // the end of the iteration.
        vdr::GeoJSONTiler tiler(std::move(features), sourceOptions());
        benchmark::DoNotOptimize(tiler.tileCount());
    }
    state.counters["MB"] = double(set.bytes) / 1e6;
    state.counters["features"] = double(set.features.size());
}

// Every tile of zooms 0-5 from a fresh index, so drill-downs are counted.
void BM_TilerTiles(benchmark::State& state) {
    const auto& set = polygons();
    std::size_t tiles = 0, features = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Tiles cut on demand would make a second pass over the same tiler cheaper, so every
        // iteration gets a new one. Its build is kept out of the timing by the pause.
        vdr::GeoJSONTiler tiler(set.features, sourceOptions());
        state.ResumeTiming();
        // The tile loops are timed by hand because the time per tile has to be divided by a count
        // of tiles, not of iterations.
        const auto start = std::chrono::steady_clock::now();
        // Zoom z has 2^z columns and as many rows, so one pass asks for 1 + 4 + 16 + 64 + 256 +
        // 1024 = 1365 tiles.
        for (int z = 0; z <= benchMaxZoom; ++z) {
            const std::uint32_t n = 1u << z;
            for (std::uint32_t x = 0; x < n; ++x)
                for (std::uint32_t y = 0; y < n; ++y) {
                    features += tiler.getTile(z, x, y).features.size();
                    ++tiles;
                }
        }
        // Taken before the tiler goes out of scope, so its destruction is not part of us_per_tile.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Seconds and tiles both add up over all iterations, so the quotient is a mean over the whole
    // run.
    state.counters["us_per_tile"] = seconds * 1e6 / double(tiles);
    state.counters["features_per_tile"] = double(features) / double(tiles);
}

void BM_ClusterIndexBuild(benchmark::State& state) {
    const auto& set = points();
    for (auto _ : state) {
        vdr::PointClusterer clusterer(set.features, clusterOptions());
        // Reading the top level makes the result of the build observable, so the compiler cannot
        // discard the work.
        benchmark::DoNotOptimize(clusterer.level(0));
    }
    state.counters["points"] = double(set.features.size());
}

void BM_ClusterTiles(benchmark::State& state) {
    const auto& set = points();
    // One index serves all iterations. It is const, and the loop only queries it, so unlike in
    // BM_TilerTiles no fresh one is needed for each pass.
    const vdr::PointClusterer clusterer(set.features, clusterOptions());
    std::size_t tiles = 0, features = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int z = 0; z <= benchMaxZoom; ++z) {
            const std::uint32_t n = 1u << z;
            for (std::uint32_t x = 0; x < n; ++x)
                for (std::uint32_t y = 0; y < n; ++y) {
                    features += clusterer.getTile(z, x, y).size();
                    ++tiles;
                }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["us_per_tile"] = seconds * 1e6 / double(tiles);
    state.counters["features_per_tile"] = double(features) / double(tiles);
}

// GDAL writes every tile of zooms 0-5 to a directory; the paths are our own temp files.
void runOgr2Ogr(benchmark::State& state, const DataSet& set, const std::string& name) {
    // The shell returns a nonzero status when the program is missing, so machines without GDAL
    // skip this benchmark and still run the others.
    if (std::system("ogr2ogr --version > /dev/null 2>&1") != 0) {
        state.SkipWithError("ogr2ogr not found");
        return;
    }
    const auto out = benchDir() / name;
    for (auto _ : state) {
        // The output of an earlier pass is cleared first, so each pass writes a full set of tiles
        // and the count below covers just the last one.
        std::filesystem::remove_all(out);
        // The highest zoom comes from the same constant as in the other benchmarks, so all of them
        // cover the same range. COMPRESS=NO leaves gzip out of the comparison.
        const std::string command = "ogr2ogr -q -f MVT -dsco MINZOOM=0 -dsco MAXZOOM=" + std::to_string(benchMaxZoom) +
                                    " -dsco COMPRESS=NO '" + out.string() + "' '" + set.file.string() + "'";
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("ogr2ogr failed");
    }
    std::size_t tiles = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out))
        tiles += e.path().extension() == ".pbf";
    state.counters["tiles_written"] = double(tiles);
}

void BM_Ogr2OgrMVTPolygons(benchmark::State& state) {
    // The data set is built or fetched while the arguments are evaluated, before the timed loop
    // starts.
    runOgr2Ogr(state, polygons(), "polygons_mvt");
}
void BM_Ogr2OgrMVTPoints(benchmark::State& state) {
    runOgr2Ogr(state, points(), "points_mvt");
}

}  // namespace

// The iteration counts are fixed because each pass is long, and letting the library choose would
// repeat passes to fill its minimum time.
BENCHMARK(BM_TilerIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TilerTiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Ogr2OgrMVTPolygons)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ClusterIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClusterTiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Ogr2OgrMVTPoints)->Unit(benchmark::kMillisecond)->Iterations(1);

// A main of its own, in place of BENCHMARK_MAIN, allows the cleanup after the last benchmark. The
// removal has to come last because the ogr2ogr runs read their input from that directory.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(benchDir());
}
