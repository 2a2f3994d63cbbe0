// Vector tile decoding: every layer, feature, property and geometry of the
// GDAL-made tiles in test/fixtures/tile/bench and of the bundled example map's
// tiles (zooms 0 to 5 of its archive), with the heap allocations per feature.
// Built with VELDRA_GDAL_INCLUDE_DIR set, it also times GDAL's own OGR MVT
// reader on the same tiles in the same run.
#include <vdr/tile/pbf_tile_data.hpp>
#include <vdr/util/compression.hpp>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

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

#include "support/allocation_counter.hpp"

namespace {

// The bytes are held by shared pointer, so a new PbfTileData can be made from them in each
// iteration without reading the file again.
struct TileFile {
    std::string name;
    std::shared_ptr<const std::string> bytes;
};

// Reads the directory on the first call and keeps the result for the rest of the program. A
// missing directory throws from the iterator, not giving an empty list.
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
        // Directory iteration has no defined order; sorting by name makes every run decode the
        // tiles in the same sequence.
        std::sort(out.begin(), out.end(), [](const TileFile& a, const TileFile& b) { return a.name < b.name; });
        return out;
    }();
    return files;
}

// The example map's archive holds gzipped tiles: decoding starts from the inflated bytes.
const std::vector<TileFile>& bundledTiles() {
    // Filled on the first call. If the archive cannot be opened or queried the list stays empty,
    // which decodeAll reports as an error.
    static const std::vector<TileFile> files = [] {
        std::vector<TileFile> out;
        sqlite3* db = nullptr;
        const std::string path = std::string(VELDRA_FIXTURES) + "/../../examples/data/world.mbtiles";
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db,
                                   "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles "
                                   "ORDER BY zoom_level, tile_column, tile_row",
                                   -1, &statement, nullptr) == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    // SQLite keeps this pointer valid only until the next step, so the blob is
                    // inflated into a string of its own within the same pass of the loop.
                    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, 3));
                    out.push_back({std::to_string(sqlite3_column_int(statement, 0)) + "_" +
                                       std::to_string(sqlite3_column_int(statement, 1)) + "_" +
                                       std::to_string(sqlite3_column_int(statement, 2)),
                                   std::make_shared<const std::string>(vdr::util::decompress(
                                       std::string_view(data, std::size_t(sqlite3_column_bytes(statement, 3)))))});
                }
            }
            // Has to come before the close, which refuses to close a connection that still has an
            // open statement. If preparing failed, the statement is null and this does nothing.
            sqlite3_finalize(statement);
        }
        // Runs after a failed open as well, because SQLite usually hands out a handle then too and
        // it must be released.
        sqlite3_close(db);
        return out;
    }();
    return files;
}

// Not every tile needs to hold all four: the readers pass over a name that a tile lacks.
const std::vector<std::string> bundledLayers{"countries", "coastline", "tiny_countries", "country_labels"};

std::size_t totalBytes(const std::vector<TileFile>& files = tiles()) {
    std::size_t bytes = 0;
    for (const auto& tile : files)
        bytes += tile.bytes->size();
    return bytes;
}

// Every feature of the named layers, with its properties and geometry.
template <typename Layers>
void decodeAll(benchmark::State& state, const std::vector<TileFile>& files, const Layers& names) {
    // Without tiles the loop would time nothing and still report numbers, so the run is marked as
    // failed.
    if (files.empty()) {
        state.SkipWithError("no tiles");
        return;
    }
    std::size_t features = 0, points = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        // The counter is shared by the whole program, so only the difference across the decoding
        // is added, and allocations by any other thread in that span would count too.
        const std::uint64_t before = vdr::bench::allocations.load();
        for (const auto& file : files) {
            // Made anew in each iteration, so the cost of opening a tile is measured along with
            // its features.
            vdr::PbfTileData tile(file.bytes);
            for (const std::string& name : names) {
                auto layer = tile.getLayer(name);
                if (!layer)
                    continue;
                for (std::size_t i = 0; i < layer->featureCount(); ++i) {
                    auto feature = layer->getFeature(i);
                    // Asking for the size makes the properties get decoded, and marking it as used
                    // keeps the compiler from removing the call.
                    benchmark::DoNotOptimize(feature->getProperties().size());
                    for (const auto& ring : feature->getGeometries())
                        points += ring.size();
                    ++features;
                }
            }
        }
        allocations += vdr::bench::allocations.load() - before;
    }
    // Counts whole tiles, including the bytes of layers that are not among the names, so the
    // throughput relates to input size and not to the bytes of the layers read.
    state.SetBytesProcessed(std::int64_t(state.iterations() * totalBytes(files)));
    state.counters["features"] = benchmark::Counter(double(features), benchmark::Counter::kIsRate);
    state.counters["points"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
    // A plain ratio over the whole run, not a rate: 3,000 allocations for 1,000 features give 3.
    // It is 0 when no feature was found.
    state.counters["allocs/feature"] = features ? double(allocations) / double(features) : 0;
}

void BM_DecodeVectorTiles(benchmark::State& state) {
    decodeAll(state, tiles(), std::vector<std::string>{"areas"});
}
BENCHMARK(BM_DecodeVectorTiles)->Unit(benchmark::kMillisecond);

void BM_DecodeBundledMapTiles(benchmark::State& state) {
    // The same loop over the archive's tiles and four layers. Inflating them happens while the
    // arguments are evaluated, before timing starts.
    decodeAll(state, bundledTiles(), bundledLayers);
}
BENCHMARK(BM_DecodeBundledMapTiles)->Unit(benchmark::kMillisecond);

// Geometry only: the hot loop of the parse worker.
void BM_DecodeVectorTileGeometry(benchmark::State& state) {
    std::size_t features = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = vdr::bench::allocations.load();
        for (const auto& file : tiles()) {
            vdr::PbfTileData tile(file.bytes);
            auto layer = tile.getLayer("areas");
            if (!layer)
                continue;
            for (std::size_t i = 0; i < layer->featureCount(); ++i) {
                // The properties are not asked for, so comparing this with BM_DecodeVectorTiles
                // shows what they add. The feature is a temporary that is gone at the end of the
                // statement.
                benchmark::DoNotOptimize(layer->getFeature(i)->getGeometries().size());
                ++features;
            }
        }
        allocations += vdr::bench::allocations.load() - before;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * totalBytes()));
    state.counters["features"] = benchmark::Counter(double(features), benchmark::Counter::kIsRate);
    state.counters["allocs/feature"] = features ? double(allocations) / double(features) : 0;
}
BENCHMARK(BM_DecodeVectorTileGeometry)->Unit(benchmark::kMillisecond);

#ifdef VELDRA_BENCH_GDAL
// GDAL's reader over the same bytes in memory: every feature, its fields and its geometry.
template <typename Layers>
void gdalReadAll(benchmark::State& state, const std::vector<TileFile>& files, const Layers& names) {
    // GDAL finds no driver until they are registered, so this has to come before the first open.
    GDALAllRegister();
    std::vector<std::string> paths;
    for (const auto& file : files) {
        // Neutral names: GDAL would georeference a path that reads as z/x/y.
        const std::string path = "/vsimem/bench_" + std::to_string(paths.size()) + ".pbf";
        // FALSE leaves the buffer with its owner: GDAL reads the string's bytes in place, so the
        // list of files must outlive these paths. The cast only satisfies the signature. Closing
        // the handle does not remove the memory file.
        VSIFCloseL(VSIFileFromMemBuffer(path.c_str(), reinterpret_cast<GByte*>(const_cast<char*>(file.bytes->data())),
                                        vsi_l_offset(file.bytes->size()), FALSE));
        paths.push_back(path);
    }
    // Both lists must end in a null pointer. Naming the one driver keeps GDAL from probing others.
    const char* drivers[] = {"MVT", nullptr};
    // Geometry that reaches past the tile's edge stays whole, so the point count is not changed by
    // clipping.
    const char* options[] = {"CLIP=NO", nullptr};
    std::size_t features = 0, points = 0;
    for (auto _ : state) {
        for (const auto& path : paths) {
            // Opened in each iteration, as PbfTileData is rebuilt in decodeAll, so both readers
            // pay for opening the tile.
            GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, drivers, options, nullptr);
            if (!dataset) {
                state.SkipWithError("GDAL could not open a tile");
                return;
            }
            for (const std::string& name : names) {
                OGRLayerH layer = GDALDatasetGetLayerByName(dataset, name.c_str());
                if (layer) {
                    OGR_L_ResetReading(layer);
                    // Each feature returned belongs to the caller and has to be destroyed at the
                    // end of the pass.
                    while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
                        const int fields = OGR_F_GetFieldCount(feature);
                        for (int f = 0; f < fields; ++f)
                            benchmark::DoNotOptimize(OGR_F_IsFieldSet(feature, f));
                        // Only a reference: the geometry belongs to the feature and goes with it,
                        // so it must not be freed here or used after the feature is destroyed.
                        if (OGRGeometryH geometry = OGR_F_GetGeometryRef(feature)) {
                            for (int g = 0; g < OGR_G_GetGeometryCount(geometry); ++g) {
                                OGRGeometryH part = OGR_G_GetGeometryRef(geometry, g);
                                const int rings = OGR_G_GetGeometryCount(part);
                                // A part without children, such as a line of a multi-line or a
                                // ring of a single polygon, holds its points itself. A polygon
                                // inside a multipolygon holds rings instead: one with rings of 5
                                // and 4 points adds 9 through the loop below.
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
            }
            // The layers belong to the dataset, so this comes after the last use of them. It is
            // inside the timed loop, as the destruction of a PbfTileData is in decodeAll.
            GDALClose(dataset);
        }
    }
    // Removes the memory files, whose names the next benchmark uses again. The bytes stay, since
    // GDAL was not given ownership of them.
    for (const auto& path : paths)
        VSIUnlink(path.c_str());
    state.SetBytesProcessed(std::int64_t(state.iterations() * totalBytes(files)));
    state.counters["features"] = benchmark::Counter(double(features), benchmark::Counter::kIsRate);
    state.counters["points"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
}

void BM_GdalReadVectorTiles(benchmark::State& state) {
    gdalReadAll(state, tiles(), std::vector<std::string>{"areas"});
}
BENCHMARK(BM_GdalReadVectorTiles)->Unit(benchmark::kMillisecond);

void BM_GdalReadBundledMapTiles(benchmark::State& state) {
    // Uses the same tiles and layer names as BM_DecodeBundledMapTiles, so the features and points
    // of the two can be set side by side.
    gdalReadAll(state, bundledTiles(), bundledLayers);
}
BENCHMARK(BM_GdalReadBundledMapTiles)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// A main of its own, so this file has to be linked apart from any other that defines one.
BENCHMARK_MAIN();
