// Building tile URLs from templates and turning server URLs into alias URLs:
// done for every tile request and every tile URL of a source.
#include <vdr/storage/resource.hpp>
#include <vdr/storage/tile_server_options.hpp>
#include <vdr/storage/url.hpp>
#include <vdr/storage/url_normalization.hpp>

#include <benchmark/benchmark.h>

using namespace vdr;

namespace {

void TileURLFromTemplate(benchmark::State& state) {
    const std::string tpl = "https://tiles.example.com/{prefix}/{z}/{x}/{y}{ratio}.pbf?key=abc";
    std::int32_t i = 0;
    for (auto _ : state) {
        // Zoom 10 has 1024 columns and rows, so the masks keep both coordinates in range however
        // far the counter runs. The row moves on every eighth call: counter 1025 gives column 1,
        // row 128.
        auto resource = Resource::tile(tpl, 2, i & 1023, (i >> 3) & 1023, 10, Resource::TileScheme::XYZ);
        // Marks the URL as used, so the compiler cannot drop the work that builds it.
        benchmark::DoNotOptimize(resource.url);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TileURLFromTemplate);

void QuadkeyAndBoundingBox(benchmark::State& state) {
    const std::string tpl = "https://h/{quadkey}?bbox={bbox-epsg-3857}";
    std::int32_t i = 0;
    for (auto _ : state) {
        // The mask is 4095 because zoom 12 has 4096 columns and rows; counter 4100 gives column 4,
        // row 1025. TMS counts rows from the south.
        auto resource = Resource::tile(tpl, 1, i & 4095, (i >> 2) & 4095, 12, Resource::TileScheme::TMS);
        benchmark::DoNotOptimize(resource.url);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(QuadkeyAndBoundingBox);

void ParseURL(benchmark::State& state) {
    const std::string url = "https://api.maptiler.com/tiles/v3/4/8/5.png?key=abcdef&lang=en";
    for (auto _ : state) {
        const util::URL parsed(url);
        // The path is located by the pair found in the first step, so it has to be given the same
        // string that was parsed.
        const util::Path path(url, parsed.path.first, parsed.path.second);
        benchmark::DoNotOptimize(path.extension);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ParseURL);

void NormalizeTileURL(benchmark::State& state) {
    // Built once outside the loop, which leaves only the rewriting of the URL in the measured
    // time.
    const auto options = TileServerOptions::MapTilerConfiguration();
    const std::string url = "https://api.maptiler.com/tiles/v3/4/8/5.png?key=abcdef&lang=en";
    for (auto _ : state) {
        benchmark::DoNotOptimize(normalizeTileURL(options, url, style::SourceType::Raster, 512));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NormalizeTileURL);

void ResolveStyleURL(benchmark::State& state) {
    const auto options = TileServerOptions::MapTilerConfiguration();
    for (auto _ : state) {
        // The input carries a query, so handling one is part of what is timed.
        benchmark::DoNotOptimize(resolveStyleURL(options, "maptiler://maps/streets?fresh=true", "key"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ResolveStyleURL);

}  // namespace

// Defines main, which runs the benchmarks registered in this program.
BENCHMARK_MAIN();
