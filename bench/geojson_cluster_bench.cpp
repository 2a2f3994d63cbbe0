// Building the cluster provider of a GeoJSON source over 100,000 points:
// without cluster properties, with two aggregated properties evaluated as style
// expressions, and the same two aggregates written as plain C++ callbacks of
// the clusterer, which is the floor the expressions are measured against.
#include <vdr/actor/scheduler.hpp>
#include <vdr/style/conversion/geojson_options.hpp>
#include <vdr/util/json_convertible.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>
#include <vdr/style/sources/geojson_tile_provider.hpp>
#include <vdr/geometry/point_clusterer.hpp>
#include <vdr/util/tile_id.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

using namespace vdr;
using style::GeoJSONSourceOptions;
using style::GeoJSONTileProvider;

constexpr int pointCount = 100000;

const GeoFeatureCollection& points() {
    // Built on the first call and shared after that, so all benchmarks here cluster the same
    // seeded points. The property n is stored as a double, which the native callbacks rely on when
    // they call get<double>().
    static const GeoFeatureCollection features = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> lon(-170, 170), lat(-70, 70), n(0, 100);
        GeoFeatureCollection out;
        out.reserve(pointCount);
        for (int i = 0; i < pointCount; ++i)
            out.push_back({Point<double>{lon(rng), lat(rng)}, {{"n", n(rng)}, {"name", std::string("p")}}, {}});
        return out;
    }();
    return features;
}

std::shared_ptr<const GeoJSONSourceOptions> options(const char* json) {
    style::conversion::ConversionError error;
    auto converted = style::conversion::convertJSON<GeoJSONSourceOptions>(json, error);
    // The options are moved into shared, immutable storage, the form in which
    // GeoJSONTileProvider::create is given them.
    return std::make_shared<const GeoJSONSourceOptions>(std::move(*converted));
}

// Options, scheduler and data are made once before the loop, so neither the JSON conversion nor
// the copy of the points counts. What is timed is creating the provider and destroying it again.
void BM_ClusterProvider(benchmark::State& state, const char* json) {
    const auto settings = options(json);
    const auto scheduler = Scheduler::sequenced();
    const GeoJSONValue data(points());
    for (auto _ : state)
        benchmark::DoNotOptimize(GeoJSONTileProvider::create(data, scheduler, settings));
    state.SetItemsProcessed(state.iterations() * pointCount);
}
BENCHMARK_CAPTURE(BM_ClusterProvider, no_properties, R"({"cluster": true})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(
    BM_ClusterProvider, sum_and_max_expressions,
    R"({"cluster": true, "clusterProperties": {"sum": ["+", ["get", "n"]], "top": ["max", ["get", "n"]]}})")
    ->Unit(benchmark::kMillisecond);

// The same clustering with the two aggregates as C++ callbacks.
void BM_ClustererWithNativeCallbacks(benchmark::State& state) {
    // These settings have to stay in step with what the provider uses for a plain "cluster": true
    // source. Otherwise the two benchmarks would cluster differently and the gap between them
    // would no longer show the cost of the expressions.
    PointClustererOptions settings;
    settings.maxZoom = 17;
    settings.radius = 800;
    settings.extent = 8192;
    // Each point starts both aggregates with its own n, so a single point with n = 5 maps to sum 5
    // and top 5. The name property is not carried over.
    settings.map = [](const PropertyMap& in) {
        const double n = in.at("n").get<double>();
        return PropertyMap{{"sum", n}, {"top", n}};
    };
    // Folds other into acc in place: {sum 5, top 5} with {sum 3, top 3} becomes {sum 8, top 5}.
    // Both keys must exist on both sides, which the map callback ensures.
    settings.reduce = [](PropertyMap& acc, const PropertyMap& other) {
        acc["sum"] = acc["sum"].get<double>() + other.at("sum").get<double>();
        acc["top"] = std::max(acc["top"].get<double>(), other.at("top").get<double>());
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(PointClusterer(points(), settings));
    state.SetItemsProcessed(state.iterations() * pointCount);
}
BENCHMARK(BM_ClustererWithNativeCallbacks)->Unit(benchmark::kMillisecond);

// One cluster tile of zoom 3, as the render thread asks for it.
void BM_ClusterTile(benchmark::State& state) {
    // Created before the loop, so the time per iteration is that of one tile request and not of
    // the clustering.
    const auto provider =
        GeoJSONTileProvider::create(GeoJSONValue(points()), Scheduler::sequenced(),
                                    options(R"({"cluster": true, "clusterProperties": {"sum": ["+", ["get", "n"]]}})"));
    std::size_t features = 0;
    std::uint32_t x = 0;
    for (auto _ : state) {
        // Zoom 3 has 2^3 = 8 columns, so the remainder cycles through every x of row 3 and the
        // result averages over fuller and emptier tiles.
        provider->getTile(CanonicalTileID{3, x++ % 8, 3},
                          [&](std::vector<TileGeoFeature> list) { features += list.size(); });
    }
    // Using the total after the loop keeps the counting in the callback from being optimised away.
    benchmark::DoNotOptimize(features);
}
BENCHMARK(BM_ClusterTile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
