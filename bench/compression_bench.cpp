// Decompression of gzipped tiles, as archive and cache reads do it; then
// zlib's deflate settings beside a greedy encoder of standard zlib streams on
// real vector tiles, seeded polygon tiles and half-compressible payloads, and
// our own inflate beside zlib's on what they write.
#include <vdr/util/compression.hpp>
#include <vdr/util/io.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// 50 KB of tile-like bytes: varints, repeated keys and short runs.
std::string makeTile(unsigned seed) {
    // Seeding by tile number makes each tile differ from the others yet come out the same on the
    // next run.
    std::mt19937 random(seed);
    std::string tile;
    while (tile.size() < 50 * 1024) {
        // A quarter of the draws add the repeated key, a quarter a run of 2 to 7 equal bytes, and
        // the remaining half two random bytes, the second below 128.
        switch (random() % 4) {
            case 0:
                // The bytes 5 and 4 are the lengths of "water" and "name". A hex escape takes in
                // as many hex digits as follow it, so these words work only because w and n aren't
                // hex digits.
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
    // The last append can overshoot: from 51,199 bytes the 13-byte key leads to 51,212, which is
    // cut back to 51,200.
    tile.resize(50 * 1024);
    return tile;
}

const std::vector<std::string>& gzippedTiles() {
    static const std::vector<std::string> tiles = [] {
        std::vector<std::string> result;
        for (unsigned i = 0; i < 1000; ++i) {
            // In zlib's numbering 31 is 15 plus 16, the full 32 KB window with a gzip wrapper.
            result.push_back(vdr::util::compress(makeTile(i), 31));
        }
        return result;
    }();
    return tiles;
}

void BM_DecompressGzipTiles(benchmark::State& state) {
    // Fetched before the loop so that building the 1000 tiles isn't timed; the static keeps them
    // for repeated calls of this function.
    const auto& tiles = gzippedTiles();
    std::size_t compressed = 0;
    for (const auto& tile : tiles) {
        compressed += tile.size();
    }
    std::size_t raw = 0;
    for (auto _ : state) {
        // Reset on each pass, so after the loop raw holds the output of one pass and can be
        // multiplied by the iteration count.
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
    // Counts input bytes, 100 tiles of 51,200 each, so the rate doesn't depend on how well they
    // compress.
    state.SetBytesProcessed(state.iterations() * tiles.size() * 50 * 1024);
}

// Sets: 0 real vector tiles (inflated from the fixtures), 1 seeded polygon
// tiles, 2 half-compressible payloads of 20 KB (the cache bench's), 3 glyph
// ranges, JSON and text.
const std::vector<std::string>& sampleSet(std::int64_t set) {
    static const auto read = [](const char* folder, const char* extension) {
        std::vector<std::string> result;
        std::vector<std::filesystem::path> paths;
        for (const auto& entry : std::filesystem::directory_iterator(std::string(VELDRA_FIXTURES) + folder))
            paths.push_back(entry.path());
        // Directory iteration has no specified order; sorting fixes the order of the samples.
        std::sort(paths.begin(), paths.end());
        for (const auto& path : paths) {
            if (path.string().ends_with(extension))
                result.push_back(vdr::util::readFile(path.string()).value_or(""));
        }
        return result;
    };
    // Filled on the first call, for all four sets at once. The lambda can use read without
    // capturing it because read is static too.
    static const std::vector<std::vector<std::string>> sets = [] {
        std::vector<std::vector<std::string>> result(4);
        for (auto& tile : read("/core/compression/tiles", ".mvt.gz"))
            result[0].push_back(vdr::util::decompress(tile));
        result[1] = read("/tile/bench", ".mvt");
        for (int i = 0; i < 16; ++i) {
            std::mt19937 random(static_cast<unsigned>(i));
            std::string data(20 * 1024, '\0');
            // Odd positions get a random byte and even ones a letter from a to g: j = 0, 2, 4, 6,
            // 8 gives a, c, e, g, b.
            for (std::size_t j = 0; j < data.size(); ++j)
                data[j] = (j % 2) ? char(random() & 0xff) : char('a' + j % 7);
            result[2].push_back(std::move(data));
        }
        result[3] = read("/text", ".pbf");
        for (auto& json : read("/tile/gdal", ".json"))
            result[3].push_back(std::move(json));
        result[3].push_back(vdr::util::readFile(VELDRA_FIXTURES "/core/compression/text.txt").value_or(""));
        return result;
    }();
    return sets[std::size_t(set)];
}

// Encoders: 0 Huffman codes only, 1 runs of one byte, 2..7 zlib levels 1..6,
// 8 the greedy encoder.
std::string encode(std::int64_t encoder, const std::string& raw) {
    using vdr::util::DeflateStrategy;
    if (encoder == 0)
        return vdr::util::compress(raw, 15, 1, DeflateStrategy::HuffmanOnly);
    if (encoder == 1)
        return vdr::util::compress(raw, 15, 1, DeflateStrategy::RunLength);
    // Encoders 0 and 1 have returned by now, so 2 maps to level 1 and 7 to level 6.
    if (encoder <= 7)
        return vdr::util::compress(raw, 15, int(encoder - 1));
    return vdr::util::compress(raw, 15, 1, DeflateStrategy::Greedy);
}

void encoders(benchmark::internal::Benchmark* b) {
    // Nine encoders times four sets make 36 runs. The first list arrives as range(0) and the
    // second as range(1), the order BM_Deflate reads them in.
    b->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3}});
}

void BM_Deflate(benchmark::State& state) {
    const auto& samples = sampleSet(state.range(1));
    std::size_t raw = 0;
    std::size_t packed = 0;
    std::size_t kept = 0;
    for (const auto& sample : samples) {
        const std::string stream = encode(state.range(0), sample);
        // Checked ahead of the timed loop, so a broken encoder stops the run rather than posting a
        // good speed.
        if (vdr::util::decompress(stream, 15) != sample)
            throw std::runtime_error("a stream does not inflate to its input");
        raw += sample.size();
        packed += stream.size();
        // Takes the smaller form of each sample, as a store that keeps raw bytes when packing
        // doesn't help. A 1000-byte sample packed to 1100 adds 1100 to packed but 1000 here, so
        // kept_fraction can't exceed 1.
        kept += std::min(stream.size(), sample.size());
    }
    for (auto _ : state) {
        for (const auto& sample : samples)
            benchmark::DoNotOptimize(encode(state.range(0), sample));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * raw));
    state.counters["stored_fraction"] = double(packed) / double(raw);
    state.counters["kept_fraction"] = double(kept) / double(raw);
}

// Inflaters: 0 zlib's, 1 ours (falling back to zlib's, as reads do).
std::string inflate(std::int64_t inflater, const std::string& stream) {
    // To zlib 47 is 15 plus 32, which detects a zlib or gzip header by itself. Both kinds pass
    // through here: the streams from encode and the gzipped archive tiles.
    return inflater == 0 ? vdr::util::zlibDecompress(stream, 47) : vdr::util::decompress(stream, 47);
}

// Arguments: the encoder, the sample set, the inflater. Bytes are output bytes.
void BM_Inflate(benchmark::State& state) {
    std::vector<std::string> streams;
    std::size_t raw = 0;
    for (const auto& sample : sampleSet(state.range(1))) {
        // Encoding happens once, outside the timing, and the round trip is checked with the same
        // inflater that the loop will time.
        streams.push_back(encode(state.range(0), sample));
        if (inflate(state.range(2), streams.back()) != sample)
            throw std::runtime_error("a stream does not inflate to its input");
        raw += sample.size();
    }
    for (auto _ : state) {
        for (const auto& stream : streams)
            benchmark::DoNotOptimize(inflate(state.range(2), stream));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * raw));
}

// The real tiles gzipped as archives store them, by zlib's inflate (0) and ours (1).
void BM_InflateArchiveTiles(benchmark::State& state) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(VELDRA_FIXTURES "/core/compression/tiles"))
        files.push_back(vdr::util::readFile(entry.path().string()).value_or(""));
    // Sized with zlib's inflate for either argument, so both rates are based on the same byte
    // count.
    std::size_t raw = 0;
    for (const auto& file : files)
        raw += vdr::util::zlibDecompress(file).size();
    for (auto _ : state) {
        for (const auto& file : files)
            benchmark::DoNotOptimize(inflate(state.range(0), file));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * raw));
}

}  // namespace

BENCHMARK(BM_DecompressGzipTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deflate)->Apply(encoders)->Unit(benchmark::kMicrosecond);
// Huffman codes only, zlib levels 1 and 6, the greedy encoder; real tiles, payloads, text.
BENCHMARK(BM_Inflate)->ArgsProduct({{0, 2, 7, 8}, {0, 2, 3}, {0, 1}})->Unit(benchmark::kMicrosecond);
// The argument goes to inflate unchanged: 0 runs zlib's, 1 ours.
BENCHMARK(BM_InflateArchiveTiles)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
