// Layer filters over one million synthetic features: legacy filters converted
// into the filter builtins, the same conditions written as expressions, and a
// hand-written predicate of each as the floor.
#include <vdr/style/conversion/filter.hpp>
#include <vdr/style/expression/expression.hpp>
#include <vdr/style/filter.hpp>
#include <vdr/util/conversion.hpp>
#include <vdr/util/tile_data.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/allocation_counter.hpp"
#include "support/in_turns.hpp"

namespace {

using namespace vdr;
using namespace vdr::style;

// Measures what a layer filter costs per feature against a plain C++ predicate that tests the same
// condition. A fixed list of synthetic features is built once and shared, and a table holds each
// condition in three forms. At static initialization every table row is registered as a set of
// benchmarks, which convert the JSON form before any timing starts. Some time one form alone,
// others alternate filter and predicate and fail if their pass counts differ.
class SyntheticFeature final : public TileDataFeature {
public:
    SyntheticFeature(PropertyMap properties_, FeatureGeometryType type_)
        : TileDataFeature(type_), properties(std::move(properties_)) {}

    // Returns a copy of the value, so a string property is copied on each call.
    std::optional<FeatureValue> getValue(const std::string& key) const override {
        const auto it = properties.find(key);
        if (it == properties.end())
            return std::nullopt;
        return it->second;
    }
    // Returns a pointer into the map instead of a copy, valid as long as the feature and its
    // properties stay unchanged. A missing key gives null.
    const FeatureValue* findValue(const std::string& key) const override {
        const auto it = properties.find(key);
        return it == properties.end() ? nullptr : &it->second;
    }
    const PropertyMap& getProperties() const override { return properties; }
    FeatureIdentifier getID() const override { return NullValue(); }
    const GeometryCollection& getGeometries() const override { return geometries; }

    // Public so that the hand-written predicates can look properties up directly, without a
    // virtual call.
    PropertyMap properties;
    using TileDataFeature::type;
    // Left empty: the conditions look at properties and geometry type, not at shapes.
    GeometryCollection geometries;
};

constexpr std::size_t featureCount = 1000000;

const std::vector<SyntheticFeature>& features() {
    static const std::vector<SyntheticFeature> list = [] {
        // The fixed seed and plain remainders give the same features on every run and platform.
        // Adding, removing or reordering a draw changes all the features after it, and with them
        // the pass counts.
        std::mt19937 random(7);
        const char* classes[] = {"park", "wood", "road", "water", "building", "rail"};
        std::vector<SyntheticFeature> result;
        result.reserve(featureCount);
        for (std::size_t i = 0; i < featureCount; ++i) {
            PropertyMap properties;
            properties.emplace("class", FeatureValue(std::string(classes[random() % 6])));
            properties.emplace("rank", FeatureValue(std::uint64_t(random() % 20)));
            // About half the features get a name, which gives the "has" condition something to
            // reject. The names repeat every thousand features: feature 1234 would be "n234".
            if (random() % 2)
                properties.emplace("name", FeatureValue(std::string("n") + std::to_string(i % 1000)));
            result.emplace_back(std::move(properties), FeatureGeometryType(1 + random() % 3));
        }
        return result;
    }();
    return list;
}

// One condition in its three equivalent forms. The predicate is a bare function pointer, so only
// lambdas without captures fit.
struct Condition {
    const char* name;
    const char* legacy;
    const char* expression;
    bool (*handWritten)(const SyntheticFeature&);
};

// Null means the key is missing or holds something other than a string. The pointer refers into
// the feature's own map, so nothing is copied.
const std::string* stringOf(const SyntheticFeature& f, const char* key) {
    const auto it = f.properties.find(key);
    return it == f.properties.end() ? nullptr : it->second.getIf<std::string>();
}

// Minus one stands for a missing or differently typed value, which works because ranks are
// unsigned and run from 0 to 19.
double numberOf(const SyntheticFeature& f, const char* key) {
    const auto it = f.properties.find(key);
    if (it == f.properties.end())
        return -1;
    if (const auto* u = it->second.getIf<std::uint64_t>())
        return double(*u);
    return -1;
}

// The three forms of a row must accept the same features, or the in-turns runs report an error.
// With six evenly drawn classes, "Equals" passes about 167,000 of the million and "In" about
// 500,000. In the last row a missing rank has to fail everywhere: the expression falls back to
// 1e9, which is not below 10, and the predicate gets -1, which its lower bound rejects.
const Condition conditions[] = {
    {"Equals", R"(["==", "class", "park"])", R"(["==", ["get", "class"], "park"])",
     [](const SyntheticFeature& f) {
         const auto* s = stringOf(f, "class");
         return s && *s == "park";
     }},
    {"In", R"(["in", "class", "park", "wood", "water"])",
     R"(["match", ["get", "class"], ["park", "wood", "water"], true, false])",
     [](const SyntheticFeature& f) {
         const auto* s = stringOf(f, "class");
         return s && (*s == "park" || *s == "wood" || *s == "water");
     }},
    {"AllTypeRankHas", R"(["all", ["==", "$type", "Polygon"], ["<", "rank", 10], ["has", "name"]])",
     R"(["all", ["==", ["geometry-type"], "Polygon"], ["<", ["number", ["get", "rank"], 1e9], 10], ["has", "name"]])",
     [](const SyntheticFeature& f) {
         return f.type == FeatureGeometryType::Polygon && numberOf(f, "rank") >= 0 && numberOf(f, "rank") < 10 &&
                f.properties.count("name");
     }},
};

// Throws with the JSON text and the converter's message when a condition does not convert, so a
// broken table row cannot be timed as if it were a filter.
Filter convert(const char* json) {
    conversion::ConversionError error;
    auto filter = conversion::convertJSON<Filter>(json, error);
    if (!filter)
        throw std::runtime_error(std::string(json) + ": " + error.message);
    return *filter;
}

void runFilter(benchmark::State& state, const Filter& filter) {
    const auto& list = features();
    std::size_t passed = 0;
    // Read after the feature list exists and the filter has been converted, so neither adds to the
    // allocation count.
    const std::size_t before = vdr::bench::allocations.load();
    for (auto _ : state) {
        // Reset for each pass, so the counter reports the matches of one pass and not a sum that
        // grows with the iterations.
        passed = 0;
        for (const auto& feature : list)
            passed += filter(EvaluationContext(14.0f, &feature));
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = double(passed);
    // Averaged over every evaluation: 10 passes over a million features with 10 million
    // allocations would show as 1.
    state.counters["allocs_per_feature"] =
        double(vdr::bench::allocations.load() - before) / double(state.iterations() * list.size());
    state.SetItemsProcessed(std::int64_t(state.iterations() * list.size()));
}

// The same loop as runFilter with the predicate in place of the filter. Its "passed" counter
// should match that of the filter benchmarks for the same condition.
void runHandWritten(benchmark::State& state, bool (*predicate)(const SyntheticFeature&)) {
    const auto& list = features();
    std::size_t passed = 0;
    for (auto _ : state) {
        passed = 0;
        for (const auto& feature : list)
            passed += predicate(feature);
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = double(passed);
    state.SetItemsProcessed(std::int64_t(state.iterations() * list.size()));
}

// A filter and the hand-written predicate in turns (support/in_turns.hpp),
// over the first `count` features: all of them, or few enough to stay in
// cache, where the cost of the calls shows rather than that of memory.
void runInTurns(benchmark::State& state, const Filter& filter, bool (*predicate)(const SyntheticFeature&),
                std::size_t count = featureCount) {
    using Clock = std::chrono::steady_clock;
    // A view of the shared list, not a copy, so count must not exceed featureCount.
    const std::span<const SyntheticFeature> list(features().data(), count);
    std::size_t filterPassed = 0, peerPassed = 0;
    const auto runFilterPass = [&] {
        filterPassed = 0;
        for (const auto& feature : list)
            filterPassed += filter(EvaluationContext(14.0f, &feature));
        benchmark::DoNotOptimize(filterPassed);
    };
    const auto runPeerPass = [&] {
        peerPassed = 0;
        for (const auto& feature : list)
            peerPassed += predicate(feature);
        benchmark::DoNotOptimize(peerPassed);
    };
    // The order of the two passes matters: the filter's time is read back as the engine's and the
    // predicate's as the peer's.
    const auto times = vdr::bench::timeInTurns(state, runFilterPass, runPeerPass);
    // Each pass resets its own total, so this compares the matches of the last filter pass with
    // those of the last predicate pass.
    if (filterPassed != peerPassed)
        state.SkipWithError("the filter and its hand-written predicate disagree");
    // This local hides the features() function for the rest of the body. It is the number of
    // evaluations each side made, the divisor for all the figures below.
    const double features = double(state.iterations() * list.size());
    // Turns a side's total time into nanoseconds per feature: 8 ms over 500 passes of 2000
    // features is 8 ns.
    const auto ns = [&](Clock::duration d) {
        return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / features;
    };
    state.counters["filter_ns"] = ns(times.engine);
    state.counters["peer_ns"] = ns(times.peer);
    // Above 1 the filter is the slower side: 12 ns against 4 ns gives 3.
    state.counters["ratio"] = ns(times.engine) / ns(times.peer);
    state.counters["allocs_per_feature"] = double(times.engineAllocations + times.peerAllocations) / features;
}

// The initializer runs before main, so the benchmarks are registered by the time the library looks
// for them. The lambdas run later but may hold references to the rows, because the table has
// static storage.
const int registered = [] {
    for (const auto& c : conditions) {
        benchmark::RegisterBenchmark((std::string("Filter/Legacy/") + c.name).c_str(), [&c](benchmark::State& state) {
            runFilter(state, convert(c.legacy));
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Filter/Expression/") + c.name).c_str(),
                                     [&c](benchmark::State& state) { runFilter(state, convert(c.expression)); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Filter/HandWritten/") + c.name).c_str(),
                                     [&c](benchmark::State& state) { runHandWritten(state, c.handWritten); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            (std::string("Filter/InTurns/Legacy/") + c.name).c_str(),
            [&c](benchmark::State& state) { runInTurns(state, convert(c.legacy), c.handWritten); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            (std::string("Filter/InTurns/Expression/") + c.name).c_str(),
            [&c](benchmark::State& state) { runInTurns(state, convert(c.expression), c.handWritten); })
            ->Unit(benchmark::kMillisecond);
        for (const bool legacy : {true, false}) {
            benchmark::RegisterBenchmark(
                (std::string("Filter/InTurns/InCache/") + (legacy ? "Legacy/" : "Expression/") + c.name).c_str(),
                [&c, legacy](benchmark::State& state) {
                    // The legacy flag is captured by value, since the loop variable is gone when
                    // the benchmark runs. Only the first 2000 features are used here.
                    runInTurns(state, convert(legacy ? c.legacy : c.expression), c.handWritten, 2000);
                });
        }
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
