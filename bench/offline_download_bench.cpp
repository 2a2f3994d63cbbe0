// The status estimate of an inactive offline region (what a host polls to show
// progress): a city at zooms 0 to 16 as a box and as a polygon, against the bare
// tile counts it is built from.
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/offline_database.hpp>
#include <vdr/offline/offline_region_download.hpp>
#include <vdr/util/covering_tile_walker.hpp>
#include <vdr/util/tile_cover.hpp>


#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace vdr;

namespace {

const std::string styleURL = "https://example.com/style.json";
const GeoBounds city(GeoPoint(52.3, 13.0), GeoPoint(52.7, 13.8));
constexpr double maxZoom = 16;

GeoGeometry cityPolygon() {
    return Polygon<double>{{{13.0, 52.3}, {13.8, 52.3}, {13.8, 52.7}, {13.0, 52.7}, {13.0, 52.3}}};
}

// A database holding the style (one vector source with its tiles inline) and one region.
struct Fixture {
    explicit Fixture(OfflineRegionDefinition definition)
        : network(FileSourceRegistry::get().getFileSource(FileSourceType::Network, StorageOptions(), ClientOptions())),
          db(":memory:", TileServerOptions()) {
        Response style;
        style.data = std::make_shared<const std::string>(
            R"({"version":8,"layers":[],"sources":{"v":{"type":"vector","maxzoom":16,)"
            R"("tiles":["https://example.com/{z}/{x}/{y}.pbf"]}}})");
        db.put(Resource::style(styleURL), style);
        const auto region = *db.createRegion(definition, {});
        download = std::make_unique<OfflineRegionDownload>(region.id, definition, db, *network);
    }

    std::shared_ptr<FileSource> network;
    OfflineDatabase db;
    std::unique_ptr<OfflineRegionDownload> download;
};

void estimate(benchmark::State& state, OfflineRegionDefinition definition) {
    Fixture fixture(std::move(definition));
    std::uint64_t tiles = 0;
    for (auto _ : state) {
        auto status = fixture.download->status();
        tiles = status->requiredTileCount;
        benchmark::DoNotOptimize(status);
    }
    state.counters["tiles"] = double(tiles);
}

void EstimateBox(benchmark::State& state) {
    estimate(state, PyramidRegionDefinition{styleURL, city, 0, maxZoom, 1, true});
}
BENCHMARK(EstimateBox)->Unit(benchmark::kMicrosecond);

void EstimatePolygon(benchmark::State& state) {
    estimate(state, GeometryRegionDefinition{styleURL, cityPolygon(), 0, maxZoom, 1, true});
}
BENCHMARK(EstimatePolygon)->Unit(benchmark::kMillisecond);

// The counts alone, without the database and the style.
void CountBoxTiles(benchmark::State& state) {
    for (auto _ : state) {
        std::uint64_t tiles = 0;
        for (int z = 0; z <= int(maxZoom); ++z)
            tiles += tileCountForBounds(city, std::uint8_t(z));
        benchmark::DoNotOptimize(tiles);
    }
}
BENCHMARK(CountBoxTiles)->Unit(benchmark::kMicrosecond);

void CountPolygonTiles(benchmark::State& state) {
    const auto polygon = cityPolygon();
    for (auto _ : state) {
        std::uint64_t tiles = 0;
        for (int z = 0; z <= int(maxZoom); ++z)
            tiles += tileCountForGeometry(polygon, z);
        benchmark::DoNotOptimize(tiles);
    }
}
BENCHMARK(CountPolygonTiles)->Unit(benchmark::kMillisecond);

}  // namespace
