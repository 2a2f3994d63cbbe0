// Property-name lookup in the largest layer table (symbol, 71 keys) beside a
// std::unordered_map<std::string, int> over the same keys, and the layout
// grouping key that tile workers compute per layer and tile.
#include <vdr/util/json_convertible.hpp>
#include <vdr/style/conversion/json_document.hpp>
#include <vdr/style/layers/generated/circle_layer.hpp>
#include <vdr/style/layers/generated/symbol_layer.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace vdr;
using namespace vdr::style;

// Times two jobs: finding a property by name, and computing the layout grouping key of a layer.
// The two lookup benchmarks draw on the same sorted key list taken from the symbol table, so both
// make the same successful lookups in the same order. The two grouping benchmarks fill a layer
// through set, which goes by way of parsed JSON, and then time only layoutGroupingKey on the
// finished layer.
std::vector<std::string> symbolKeys() {
    std::vector<std::string> keys;
    for (const auto& entry : SymbolLayer::propertyTable())
        keys.emplace_back(entry.name);
    // Look keys up in alphabetical order, not in the table's hash order.
    std::sort(keys.begin(), keys.end());
    return keys;
}

void BM_PropertyTableLookup(benchmark::State& state) {
    const auto keys = symbolKeys();
    // Fetched once before the loop, so the timing covers the search and not the call that returns
    // the table.
    const auto table = SymbolLayer::propertyTable();
    for (auto _ : state) {
        for (const auto& key : keys)
            benchmark::DoNotOptimize(findLayerProperty(table, key));
    }
    // One iteration looks up the whole key list, so the count is multiplied by its size. With 71
    // keys, 1000 iterations report 71000 items, and the rate reads as lookups per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(BM_PropertyTableLookup);

void BM_UnorderedMapLookup(benchmark::State& state) {
    const auto keys = symbolKeys();
    std::unordered_map<std::string, int> map;
    // The map is filled before timing starts, so neither the string copies nor the rehashing count
    // towards the lookups.
    for (const auto& entry : SymbolLayer::propertyTable())
        map.emplace(entry.name, static_cast<int>(entry.id));
    for (auto _ : state) {
        for (const auto& key : keys)
            benchmark::DoNotOptimize(map.find(key));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(BM_UnorderedMapLookup);

// The value is JSON text, so a string needs its own quotes inside the literal. A true result from
// setProperty means an error, and the parse check comes first so that a broken document never
// reaches the layer. Throwing stops a benchmark from timing a half-configured layer.
void set(Layer& layer, const char* name, const char* json) {
    JsonDocument document;
    document.Parse(json);
    if (document.HasParseError() || layer.setProperty(name, conversion::makeJsonConvertible(document)))
        throw std::runtime_error(std::string("cannot set ") + name);
}

void BM_LayoutGroupingKeyCircle(benchmark::State& state) {
    CircleLayer layer("c", "points");
    set(layer, "source-layer", R"("poi")");
    set(layer, "circle-sort-key", "3");
    for (auto _ : state)
        benchmark::DoNotOptimize(layoutGroupingKey(*layer.impl()));
}
BENCHMARK(BM_LayoutGroupingKeyCircle)->Unit(benchmark::kMicrosecond);

// A street label as styles write them: a filter and a dozen layout keys.
void BM_LayoutGroupingKeySymbol(benchmark::State& state) {
    SymbolLayer layer("road-label", "streets");
    set(layer, "source-layer", R"("transportation_name")");
    set(layer, "minzoom", "10");
    set(layer, "filter", R"(["all", ["==", ["geometry-type"], "LineString"], ["has", "name"]])");
    set(layer, "symbol-placement", R"("line")");
    set(layer, "text-field", R"("{name}")");
    set(layer, "text-font", R"(["Noto Sans Regular"])");
    set(layer, "text-size", R"(["interpolate", ["linear"], ["zoom"], 10, 10, 16, 14])");
    set(layer, "text-letter-spacing", "0.1");
    set(layer, "text-max-angle", "30");
    set(layer, "text-rotation-alignment", R"("map")");
    set(layer, "text-pitch-alignment", R"("viewport")");
    set(layer, "text-offset", "[0, 0.5]");
    set(layer, "icon-image", R"("shield-{ref}")");
    set(layer, "icon-size", "0.8");
    set(layer, "text-color", R"("#333")");
    for (auto _ : state)
        benchmark::DoNotOptimize(layoutGroupingKey(*layer.impl()));
}
BENCHMARK(BM_LayoutGroupingKeySymbol)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
