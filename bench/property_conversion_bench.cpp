// Property values read from style JSON: constants, expressions, legacy
// functions and token strings, each converted from a parsed document; then a
// converted categorical function evaluated over synthetic features beside the
// same match written as an expression.
#include <vdr/util/json_convertible.hpp>
#include <vdr/style/conversion/property_value.hpp>
#include <vdr/style/expression/formatted.hpp>
#include <vdr/style/expression/resolved_image.hpp>
#include <vdr/util/rapidjson.hpp>

#include <benchmark/benchmark.h>

#include "../test/support/test_feature.hpp"

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vdr;
using namespace vdr::style;

// Times two stages of handling style values: converting parsed JSON into a typed StyleValue, and
// evaluating a converted value over many features. parsed turns text into a document outside the
// timed loops, runConversion repeats the conversion, and runEvaluation converts once and then
// evaluates for each feature. The string helpers write the longer functions and expressions. The
// benchmarks are registered by a static initializer, so they exist before main starts.
JsonDocument parsed(const std::string& json) {
    JsonDocument document;
    document.Parse(json.c_str());
    if (document.HasParseError())
        throw std::runtime_error("bad JSON: " + json);
    return document;
}

// T is the type the property holds. allowData must be true for JSON that reads feature properties,
// and tokens turns on the reading of {name} in strings. A failed conversion throws with the JSON
// and the converter's message, so an error path is not timed as if it were a result.
template <typename T>
void runConversion(benchmark::State& state, const std::string& json, bool allowData, bool tokens) {
    const JsonDocument document = parsed(json);
    conversion::ConversionError error;
    for (auto _ : state) {
        auto value = conversion::convertStyleValue<StyleValue<T>>(conversion::makeJsonConvertible(document), error,
                                                                  allowData, tokens);
        if (!value)
            throw std::runtime_error(json + ": " + error.message);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

// Two labels give ["c0",0],["c1",1]. The surrounding brackets are left to the caller.
std::string categoricalStops(int labels) {
    std::string stops;
    for (int i = 0; i < labels; ++i)
        stops += std::string(i ? "," : "") + "[\"c" + std::to_string(i) + "\"," + std::to_string(i) + "]";
    return stops;
}

// Writes a stop for each pair of zoom and value, grouped by rising zoom. Zoom index 1 with label 2
// gives {"zoom":4,"value":20} with output 3, and 4 by 5 makes 20 stops.
std::string compositeStops(int zooms, int labels) {
    std::string stops;
    for (int z = 0; z < zooms; ++z)
        for (int l = 0; l < labels; ++l)
            stops += std::string(stops.empty() ? "" : ",") + "[{\"zoom\":" + std::to_string(z * 4) +
                     ",\"value\":" + std::to_string(l * 10) + "}," + std::to_string(z + l) + "]";
    return stops;
}

constexpr int labelCount = 20;
constexpr std::size_t featureCount = 100000;

const std::vector<style::test::TestFeature>& features() {
    // Built once and shared, so both evaluation benchmarks see the same features in the same
    // order.
    static const std::vector<style::test::TestFeature> list = [] {
        std::mt19937 random(11);
        std::vector<style::test::TestFeature> result;
        result.reserve(featureCount);
        for (std::size_t i = 0; i < featureCount; ++i)
            result.emplace_back(
                PropertyMap{{"class", FeatureValue("c" + std::to_string(random() % (labelCount + 5)))}});
        return result;
    }();
    return list;
}

void runEvaluation(benchmark::State& state, const std::string& json) {
    const JsonDocument document = parsed(json);
    conversion::ConversionError error;
    const auto value =
        conversion::convertStyleValue<StyleValue<float>>(conversion::makeJsonConvertible(document), error, true, false);
    // The input has to convert to an expression, since a plain constant would leave nothing to
    // evaluate per feature.
    if (!value || !value->isExpression())
        throw std::runtime_error(json + ": " + error.message);
    // A reference into value, which therefore has to live until the loop is done.
    const auto& property = value->asExpression();
    const auto& list = features();
    double sum = 0;
    for (auto _ : state) {
        // Starts afresh on each pass, so the counter shows the total of one pass. The legacy
        // function and the match expression map classes alike, so equal sums show that they agree.
        sum = 0;
        for (const auto& feature : list)
            sum += property.evaluate(EvaluationContext(14.0f, &feature), -1.0f);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["sum"] = sum;
    state.SetItemsProcessed(std::int64_t(state.iterations() * list.size()));
}

// Two labels give ["match",["get","class"],"c0",0,"c1",1,-1]; the closing -1 plays the part of the
// legacy function's default.
std::string matchExpression(int labels) {
    std::string json = R"(["match",["get","class"])";
    for (int i = 0; i < labels; ++i)
        json += ",\"c" + std::to_string(i) + "\"," + std::to_string(i);
    return json + ",-1]";
}

const int registered = [] {
    benchmark::RegisterBenchmark("Convert/Constant/number",
                                 [](benchmark::State& s) { runConversion<float>(s, "5", false, false); });
    benchmark::RegisterBenchmark("Convert/Constant/color",
                                 [](benchmark::State& s) { runConversion<Color>(s, R"("#ff8800")", false, false); });
    benchmark::RegisterBenchmark("Convert/Expression/interpolate", [](benchmark::State& s) {
        runConversion<float>(s, R"(["interpolate",["exponential",1.5],["zoom"],5,1,10,4,15,12,20,30])", false, false);
    });
    // No operand depends on zoom or feature, so the expression has one value, 2 + 3 * 4 = 14.
    benchmark::RegisterBenchmark("Convert/Expression/folded", [](benchmark::State& s) {
        runConversion<float>(s, R"(["+",2,["*",3,4]])", false, false);
    });
    benchmark::RegisterBenchmark("Convert/Legacy/zoom-exponential", [](benchmark::State& s) {
        runConversion<float>(s, R"({"base":1.5,"stops":[[5,1],[10,4],[15,12],[20,30]]})", false, false);
    });
    benchmark::RegisterBenchmark("Convert/Legacy/categorical-20", [](benchmark::State& s) {
        runConversion<float>(
            s,
            R"({"property":"class","type":"categorical","default":-1,"stops":[)" + categoricalStops(labelCount) + "]}",
            true, false);
    });
    // The stops name both a zoom and a feature value, so data must be allowed here.
    benchmark::RegisterBenchmark("Convert/Legacy/composite-4x5", [](benchmark::State& s) {
        runConversion<float>(s, R"({"property":"rank","stops":[)" + compositeStops(4, 5) + "]}", true, false);
    });
    benchmark::RegisterBenchmark("Convert/Tokens/text-field", [](benchmark::State& s) {
        runConversion<Formatted>(s, "\"{name} ({ref})\"", true, true);
    });
    benchmark::RegisterBenchmark("Evaluate/Legacy/categorical-20", [](benchmark::State& s) {
        runEvaluation(s, R"({"property":"class","type":"categorical","default":-1,"stops":[)" +
                             categoricalStops(labelCount) + "]}");
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Evaluate/Expression/match-20", [](benchmark::State& s) {
        runEvaluation(s, matchExpression(labelCount));
    })->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
