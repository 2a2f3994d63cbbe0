// Vector tile decoding: every layer, feature, property and geometry of the
// GDAL-made tiles in test/fixtures/tile/bench. Built with
// VELDRA_GDAL_INCLUDE_DIR set, it also times GDAL's own OGR MVT reader on the
// same tiles in the same run.
#include <vdr/tile/pbf_tile_data.hpp>

#include <benchmark/benchmark.h>

#include <QtGlobal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef VELDRA_BENCH_GDAL
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_api.h>
#endif

namespace {

struct TileFile {
    std::string name;
    std::shared_ptr<const std::string> bytes;
};

const std::vector<TileFile>& tiles() {
    static const std::vector<TileFile> files = [] {
        std::vector<TileFile> out;
        for (const auto& entry : std::filesystem::directory_iterator(std::string(VELDRA_FIXTURES) + "/tile/bench")) {
            if (entry.path().extension() != ".mvt")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            out.push_back({entry.path().filename().string(),
                           std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                                               std::istreambuf_iterator<char>())});
        }
        std::sort(out.begin(), out.end(), [](const TileFile& a, const TileFile& b) { return a.name < b.name; });
        return out;
    }();
    return files;
}

std::size_t totalBytes() {
    std::size_t bytes = 0;
    for (const auto& tile : tiles())
        bytes += tile.bytes->size();
    return bytes;
}

void BM_DecodeVectorTiles(benchmark::State& state) {
    std::size_t features = 0, points = 0;
    for (auto _ : state) {
        for (const auto& file : tiles()) {
            vdr::PbfTileData tile(file.bytes);
            auto layer = tile.getLayer("areas");
            if (!layer)
                continue;
            for (std::size_t i = 0; i < layer->featureCount(); ++i) {
                auto feature = layer->getFeature(i);
                benchmark::DoNotOptimize(feature->getProperties().size());
                for (const auto& ring : feature->getGeometries())
                    points += ring.size();
                ++features;
            }
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * totalBytes()));
    state.counters["features"] = benchmark::Counter(double(features), benchmark::Counter::kIsRate);
    state.counters["points"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeVectorTiles)->Unit(benchmark::kMillisecond);

// Geometry only: the hot loop of the parse worker.
void BM_DecodeVectorTileGeometry(benchmark::State& state) {
    std::size_t features = 0;
    for (auto _ : state) {
        for (const auto& file : tiles()) {
            vdr::PbfTileData tile(file.bytes);
            auto layer = tile.getLayer("areas");
            if (!layer)
                continue;
            for (std::size_t i = 0; i < layer->featureCount(); ++i) {
                benchmark::DoNotOptimize(layer->getFeature(i)->getGeometries().size());
                ++features;
            }
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * totalBytes()));
    state.counters["features"] = benchmark::Counter(double(features), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeVectorTileGeometry)->Unit(benchmark::kMillisecond);

#ifdef VELDRA_BENCH_GDAL
// GDAL's reader over the same bytes in memory: every feature, its fields and its geometry.
void BM_GdalReadVectorTiles(benchmark::State& state) {
    GDALAllRegister();
    std::vector<std::string> paths;
    for (const auto& file : tiles()) {
        // Neutral names: GDAL would georeference a path that reads as z/x/y.
        const std::string path = "/vsimem/bench_" + std::to_string(paths.size()) + ".pbf";
        VSIFCloseL(VSIFileFromMemBuffer(path.c_str(), reinterpret_cast<GByte*>(const_cast<char*>(file.bytes->data())),
                                        vsi_l_offset(file.bytes->size()), FALSE));
        paths.push_back(path);
    }
    const char* drivers[] = {"MVT", nullptr};
    const char* options[] = {"CLIP=NO", nullptr};
    std::size_t features = 0, points = 0;
    for (auto _ : state) {
        for (const auto& path : paths) {
            GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, drivers, options, nullptr);
            if (!dataset) {
                state.SkipWithError("GDAL could not open a tile");
                return;
            }
            OGRLayerH layer = GDALDatasetGetLayerByName(dataset, "areas");
            if (layer) {
                OGR_L_ResetReading(layer);
                while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
                    const int fields = OGR_F_GetFieldCount(feature);
                    for (int f = 0; f < fields; ++f)
                        benchmark::DoNotOptimize(OGR_F_IsFieldSet(feature, f));
                    if (OGRGeometryH geometry = OGR_F_GetGeometryRef(feature)) {
                        for (int g = 0; g < OGR_G_GetGeometryCount(geometry); ++g) {
                            OGRGeometryH part = OGR_G_GetGeometryRef(geometry, g);
                            const int rings = OGR_G_GetGeometryCount(part);
                            if (rings == 0)
                                points += std::size_t(OGR_G_GetPointCount(part));
                            for (int r = 0; r < rings; ++r) {
                                points += std::size_t(OGR_G_GetPointCount(OGR_G_GetGeometryRef(part, r)));
                            }
                        }
                    }
                    OGR_F_Destroy(feature);
                    ++features;
                }
            }
            GDALClose(dataset);
        }
    }
    for (const auto& path : paths)
        VSIUnlink(path.c_str());
    state.SetBytesProcessed(std::int64_t(state.iterations() * totalBytes()));
    state.counters["features"] = benchmark::Counter(double(features), benchmark::Counter::kIsRate);
    state.counters["points"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GdalReadVectorTiles)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
