// GeoJSON reading: the bare JSON parse against parse plus GeoJSON read.
#include <vdr/util/geo_json_reader.hpp>

#include <rapidjson/document.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

// A feature collection of about `bytes` bytes: points, lines and polygons
// with a handful of properties each, like a typical GeoJSON source.
std::string makeCollection(std::size_t bytes) {
    // The fixed seed gives the same text on every run, so timings of different builds can be
    // compared.
    std::mt19937 random(42);
    std::uniform_real_distribution<double> lon(-180, 180), lat(-85, 85), step(-0.01, 0.01);
    std::string text = R"({"type":"FeatureCollection","features":[)";
    // The longest position is about 24 characters, such as "[-179.123456,-84.123456]", so 64 bytes
    // leave ample room.
    char buffer[64];
    auto position = [&](double x, double y) {
        std::snprintf(buffer, sizeof(buffer), "[%.6f,%.6f]", x, y);
        text += buffer;
    };
    // The size is tested only between features, so the text passes the target by at most one
    // feature and the closing brackets. A target of 0 would give a collection with no features.
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += R"({"type":"Feature","id":)" + std::to_string(i) + R"(,"properties":{"name":"feature )" +
                std::to_string(i) + R"(","class":"road","rank":)" + std::to_string(i % 17) +
                R"(,"height":12.5,"oneway":true},"geometry":)";
        double x = lon(random), y = lat(random);
        // Kinds rotate with the index, so points, lines and polygons occur in equal numbers, give
        // or take one.
        switch (i % 3) {
            case 0:
                text += R"({"type":"Point","coordinates":)";
                position(x, y);
                break;
            case 1:
                text += R"({"type":"LineString","coordinates":[)";
                for (int p = 0; p < 20; ++p) {
                    text += p ? "," : "";
                    // The assignments move x and y themselves, so each vertex starts from the last
                    // one and lies at most 0.01 degrees away on each axis, which keeps the line
                    // short and connected.
                    position(x += step(random), y += step(random));
                }
                text += ']';
                break;
            default:
                text += R"({"type":"Polygon","coordinates":[[)";
                const double x0 = x, y0 = y;
                for (int p = 0; p < 15; ++p) {
                    position(x += step(random), y += step(random));
                    text += ',';
                }
                position(x0, y0);
                text += "]]";
                break;
        }
        text += "}}";
    }
    text += "]}";
    return text;
}

const std::string& collection(std::size_t megabytes) {
    // The benchmarks share one text per size, and generating it stays outside their timed loops.
    // References into a std::map survive later insertions, so a text handed out for 10 stays valid
    // when 100 is added.
    static std::map<std::size_t, std::string> cache;
    auto& text = cache[megabytes];
    if (text.empty()) {
        // The shift turns megabytes into bytes: 10 << 20 is 10,485,760.
        text = makeCollection(megabytes << 20);
    }
    return text;
}

void BM_JsonParse(benchmark::State& state) {
    const std::string& text = collection(state.range(0));
    for (auto _ : state) {
        // A new document for each iteration puts its allocation and release inside the
        // measurement. Parse reads the text without altering it, so the next iteration gets the
        // same input.
        vdr::JsonDocument document;
        document.Parse(text.c_str());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_GeoJsonParseAndRead(benchmark::State& state) {
    const std::string& text = collection(state.range(0));
    for (auto _ : state) {
        vdr::JsonDocument document;
        document.Parse(text.c_str());
        auto value = vdr::parseGeoJson(document);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_GeoJsonReadFromDocument(benchmark::State& state) {
    const std::string& text = collection(state.range(0));
    // Parsed once before the loop, so only the conversion from the document is timed.
    vdr::JsonDocument document;
    document.Parse(text.c_str());
    for (auto _ : state) {
        auto value = vdr::parseGeoJson(document);
        benchmark::DoNotOptimize(value);
    }
    // The rate still refers to the size of the text, not of the document, so it can be set beside
    // the other two benchmarks.
    state.SetBytesProcessed(state.iterations() * text.size());
}

}  // namespace

BENCHMARK(BM_JsonParse)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeoJsonParseAndRead)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeoJsonReadFromDocument)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
