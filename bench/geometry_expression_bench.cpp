// ns per feature of "within" and "distance" for a 1,000-vertex polygon
// against 10,000 point and line features of one zoom-10 tile.
#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/json_convertible.hpp>
#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_id.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vdr;
using namespace vdr::style;

// The least a feature needs to be evaluated: a type and a geometry in tile coordinates. Every
// property lookup answers "absent", so the timings contain no property access.
class BenchFeature final : public TileDataFeature {
public:
    BenchFeature(FeatureGeometryType type_, GeometryCollection geometry_)
        : TileDataFeature(type_), geometry(std::move(geometry_)) {}
    std::optional<FeatureValue> getValue(const std::string&) const override { return std::nullopt; }
    const GeometryCollection& getGeometries() const override { return geometry; }

    using TileDataFeature::type;
    GeometryCollection geometry;
};

// Its centre lies near 13.5 degrees east and 52.6 degrees north. The polygon is built around that
// centre and the features are placed in the same tile, so the two overlap.
const CanonicalTileID tile{10, 550, 335};

// The tile's centre in degrees, and its width in degrees of longitude.
void tileCentre(double& lon, double& lat, double& width) {
    const double n = std::exp2(tile.z);
    width = 360.0 / n;
    lon = (tile.x + 0.5) * width - 180;
    // The inverse of the Web Mercator projection: the row becomes a projected y between pi at the
    // top and -pi at the bottom, and the next line turns that into a latitude.
    const double y = M_PI * (1 - 2 * (tile.y + 0.5) / n);
    lat = std::atan(std::sinh(y)) * 180 / M_PI;
}

// A wavy 1,000-vertex ring covering about half the tile.
std::string polygonJson() {
    double lon, lat, width;
    tileCentre(lon, lat, width);
    std::ostringstream out;
    // The default of six significant digits would round to about 0.0001 degrees here, while
    // neighbouring vertices are only some 0.0007 degrees apart, so the outline would turn jagged.
    out.precision(12);
    out << R"(["__OP__", {"type": "Polygon", "coordinates": [[)";
    // The index runs to 1000 and wraps to 0 there, so the last point repeats the first and closes
    // the ring: 1,001 positions for 1,000 distinct vertices.
    for (int i = 0; i <= 1000; ++i) {
        const int k = i % 1000;
        const double a = 2 * M_PI * k / 1000;
        // The radius swings between 0.25 and 0.35 of the tile width in 17 waves. Latitudes are
        // scaled by 0.6 below, close to the cosine of 52.6 degrees, so the shape is nearly round
        // on the map.
        const double r = width * (0.3 + 0.05 * std::sin(17 * a));
        out << (i ? "," : "") << "[" << lon + r * std::cos(a) << "," << lat + 0.6 * r * std::sin(a) << "]";
    }
    out << "]]}]";
    return out.str();
}

std::unique_ptr<Expression> parse(const std::string& op) {
    std::string json = polygonJson();
    // The 6 is the length of the placeholder and must change with it. Both operators take the same
    // polygon, so only the name differs.
    json.replace(json.find("__OP__"), 6, op);
    JsonDocument document;
    document.Parse(json.c_str());
    ExpressionParser parser;
    return parser.parse(conversion::makeJsonConvertible(document));
}

std::vector<BenchFeature> makeFeatures(FeatureGeometryType type) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> coordinate(0, 8191);
    std::uniform_int_distribution<int> step(-200, 200);
    std::vector<BenchFeature> features;
    features.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        TilePointList points{{std::int16_t(coordinate(rng)), std::int16_t(coordinate(rng))}};
        if (type == FeatureGeometryType::LineString) {
            // A line has five points, each at most 200 units from the last on each axis. It may
            // leave the tile, but stays between -800 and 8991, well inside the range of int16_t.
            for (int j = 0; j < 4; ++j)
                points.push_back(
                    {std::int16_t(points.back().x + step(rng)), std::int16_t(points.back().y + step(rng))});
        }
        features.emplace_back(type, GeometryCollection{points});
    }
    return features;
}

void run(benchmark::State& state, const char* op, FeatureGeometryType type) {
    // Parsing and feature creation come before the loop, so only evaluation is timed. A null
    // expression ends the benchmark with an error.
    const auto expression = parse(op);
    if (!expression) {
        state.SkipWithError("parse failed");
        return;
    }
    const auto features = makeFeatures(type);
    for (auto _ : state) {
        for (const auto& feature : features) {
            // The zoom of 10 matches the tile's own. The tile is passed because tile coordinates
            // alone do not say where on Earth a feature lies.
            auto outcome = expression->evaluate(EvaluationContext(10, &feature, &tile));
            benchmark::DoNotOptimize(outcome);
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(features.size()));
    // A rate divides the count by the elapsed time and the inversion turns that into seconds per
    // feature. With 2 ms for 10,000 features the value is 2e-7, shown as 200n, which reads as 200
    // ns.
    state.counters["ns_per_feature"] = benchmark::Counter(double(state.iterations()) * double(features.size()),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WithinPoints(benchmark::State& state) {
    run(state, "within", FeatureGeometryType::Point);
}
void BM_WithinLines(benchmark::State& state) {
    run(state, "within", FeatureGeometryType::LineString);
}
void BM_DistancePoints(benchmark::State& state) {
    run(state, "distance", FeatureGeometryType::Point);
}
void BM_DistanceLines(benchmark::State& state) {
    run(state, "distance", FeatureGeometryType::LineString);
}

BENCHMARK(BM_WithinPoints)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WithinLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistancePoints)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistanceLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
