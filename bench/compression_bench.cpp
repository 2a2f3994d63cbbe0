// Decompression of gzipped tiles, as archive and cache reads do it.
#include <vdr/util/compression.hpp>

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

// 50 KB of tile-like bytes: varints, repeated keys and short runs.
std::string makeTile(unsigned seed) {
    std::mt19937 random(seed);
    std::string tile;
    while (tile.size() < 50 * 1024) {
        switch (random() % 4) {
            case 0:
                tile += "\x0a\x05water\x12\x04name";
                break;
            case 1:
                tile.append(2 + random() % 6, static_cast<char>(random() % 8));
                break;
            default:
                tile += static_cast<char>(random() % 256);
                tile += static_cast<char>(random() % 128);
                break;
        }
    }
    tile.resize(50 * 1024);
    return tile;
}

const std::vector<std::string>& gzippedTiles() {
    static const std::vector<std::string> tiles = [] {
        std::vector<std::string> result;
        for (unsigned i = 0; i < 1000; ++i) {
            result.push_back(vdr::util::compress(makeTile(i), 31));
        }
        return result;
    }();
    return tiles;
}

void BM_DecompressGzipTiles(benchmark::State& state) {
    const auto& tiles = gzippedTiles();
    std::size_t compressed = 0;
    for (const auto& tile : tiles) {
        compressed += tile.size();
    }
    std::size_t raw = 0;
    for (auto _ : state) {
        raw = 0;
        for (const auto& tile : tiles) {
            raw += vdr::util::decompress(tile).size();
        }
    }
    state.SetBytesProcessed(state.iterations() * raw);
    state.counters["compressed_bytes"] = compressed;
    state.counters["tiles_per_second"] =
        benchmark::Counter(double(tiles.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_CompressTiles(benchmark::State& state) {
    std::vector<std::string> tiles;
    for (unsigned i = 0; i < 100; ++i) {
        tiles.push_back(makeTile(i));
    }
    for (auto _ : state) {
        for (const auto& tile : tiles) {
            benchmark::DoNotOptimize(vdr::util::compress(tile));
        }
    }
    state.SetBytesProcessed(state.iterations() * tiles.size() * 50 * 1024);
}

}  // namespace

BENCHMARK(BM_DecompressGzipTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressTiles)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
