// Expression parsing and evaluation: parse-and-fold of a generated style's
// expressions beside the bare JSON parse, and per-feature evaluation of typical
// filters and data-driven values beside hand-written C++ of the same conditions.
#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/json_convertible.hpp>
#include <vdr/util/math.hpp>
#include <vdr/util/tile_data.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "support/allocation_counter.hpp"
#include "support/in_turns.hpp"

namespace {

using namespace vdr;
using namespace vdr::style;

// Expression shapes of a typical vector style; %d is replaced per layer.
const char* const kTemplates[] = {
    R"(["filter-in", "class", "motorway", "trunk", "primary"])",
    R"(["to-color", ["get", "colour"], "#ff%02d00"])",
    R"(["+", ["*", ["number", ["get", "width"], 1], 2], %d])",
    R"(["concat", ["upcase", ["to-string", ["get", "name"]]], " ", ["to-string", ["get", "ref"]]])",
    R"(["rgba", %d, 20, 30, 0.5])",
    R"(["number", ["get", "height"], 0])",
    R"(["filter-<", "rank", %d])",
    R"(["to-number", ["get", "population"], 0])",
    R"(["literal", [1, 2, %d]])",
    R"(["*", ["+", 1, %d], ["/", 10, 4]])",
    R"(["filter-has", "name"])",
    R"(["to-boolean", ["get", "oneway"]])",
    R"(["max", ["number", ["get", "lanes"], 1], %d])",
    R"(["filter-type-in", "LineString", "Polygon"])",
    R"(["to-string", ["get", "name"]])",
    R"(["filter-==", "class", "street"])",
    R"(["round", ["/", ["number", ["get", "height"], 0], %d]])",
};

// A style of 300 layers whose filter and paint values are expressions.
std::string makeStyle(std::size_t layers) {
    // Writes one paint object per layer with each template as a property p0, p1 and so on. The
    // text must be valid JSON, hence the commas before every element but the first.
    std::string text = R"({"version":8,"layers":[)";
    char buffer[256];
    for (std::size_t i = 0; i < layers; ++i) {
        if (i)
            text += ',';
        text += R"({"id":"layer-)" + std::to_string(i) + R"(","type":"line","paint":{)";
        for (std::size_t t = 0; t < std::size(kTemplates); ++t) {
            if (t)
                text += ',';
            // The number runs from 1 to 90. Two digits at most keep "#ff%02d00" a six-digit colour
            // (5 gives #ff0500), and starting at 1 avoids a division by zero in the last template.
            // Templates without %d ignore the argument.
            std::snprintf(buffer, sizeof(buffer), kTemplates[t], int(i % 90 + 1));
            text += "\"p" + std::to_string(t) + "\":" + buffer;
        }
        text += "}}";
    }
    text += "]}";
    return text;
}

const std::string& styleText() {
    // Built on first use and shared, so both parsing benchmarks read the same text.
    static const std::string text = makeStyle(300);
    return text;
}

// The first 5,000 expressions of the style.
std::vector<const JsonValue*> expressionsOf(const JsonDocument& document) {
    // The pointers refer into the document, which must stay alive and unchanged while they are
    // used.
    std::vector<const JsonValue*> result;
    for (const auto& layer : document["layers"].GetArray()) {
        for (const auto& member : layer["paint"].GetObject()) {
            // 300 layers of 17 templates give 5,100 values, so the limit cuts off the last 100.
            if (result.size() < 5000)
                result.push_back(&member.value);
        }
    }
    return result;
}

void BM_JsonDomParse(benchmark::State& state) {
    const std::string& text = styleText();
    for (auto _ : state) {
        // A new document each time, so allocating and freeing the tree is part of the measured
        // parse.
        JsonDocument document;
        document.Parse(text.c_str());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonDomParse)->Unit(benchmark::kMillisecond);

void BM_ParseAndFold(benchmark::State& state) {
    JsonDocument document;
    document.Parse(styleText().c_str());
    // The JSON is parsed before the loop, so only the work from JSON tree to finished expression
    // is timed.
    const auto expressions = expressionsOf(document);
    std::size_t failures = 0;
    for (auto _ : state) {
        for (const JsonValue* value : expressions) {
            // Each expression gets its own parser, so no state or errors carry over from the one
            // before.
            ExpressionParser parser;
            auto expression = parser.parse(conversion::makeJsonConvertible(*value));
            failures += expression ? 0 : 1;
            benchmark::DoNotOptimize(expression);
        }
    }
    // Failures are only counted while timing and reported here, because a run in which some
    // expressions stopped early would look faster than it is.
    if (failures)
        state.SkipWithError("an expression failed to parse");
    // kIsRate divides the count by the elapsed seconds and kInvert turns that over, giving seconds
    // per expression: 5,000 expressions in 10 ms come out as 2e-6.
    state.counters["s_per_expression"] = benchmark::Counter(double(expressions.size() * state.iterations()),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(std::int64_t(state.iterations() * expressions.size()));
}
BENCHMARK(BM_ParseAndFold)->Unit(benchmark::kMillisecond);

// A synthetic tile feature with eight properties. Its type is held, not a
// constant of the class: a peer that reads it is then no constant either.
class Feature final : public TileDataFeature {
public:
    Feature(PropertyMap properties_, FeatureGeometryType type_)
        : TileDataFeature(type_), properties(std::move(properties_)) {}
    // Returns a copy of the value, where findValue below returns a pointer to the stored one. A
    // missing key is an empty optional here and a null pointer there.
    std::optional<FeatureValue> getValue(const std::string& key) const override {
        auto it = properties.find(key);
        if (it == properties.end())
            return std::nullopt;
        return it->second;
    }
    // The pointer stays valid as long as the feature and its properties are left alone; the shared
    // list is const, so the peers can read through it without copying.
    const FeatureValue* findValue(const std::string& key) const override {
        auto it = properties.find(key);
        return it == properties.end() ? nullptr : &it->second;
    }
    const PropertyMap& getProperties() const override { return properties; }
    FeatureIdentifier getID() const override { return NullValue(); }
    const GeometryCollection& getGeometries() const override { return geometries; }

    PropertyMap properties;
    using TileDataFeature::type;
    // Left empty: the geometry filter among the cases needs only the feature's type.
    GeometryCollection geometries;
};

// Few enough to stay in cache: the evaluation's own cost shows, not the
// memory of a machine shared with other work.
constexpr int kFeatureCount = 1000;

// Builds the list once and hands out the same one to every benchmark. Callers fetch it before they
// start timing or counting allocations, so that building it is not charged to the first one run.
const std::vector<Feature>& features() {
    static const std::vector<Feature> list = [] {
        const char* classes[] = {"motorway", "trunk", "primary", "street", "path"};
        std::vector<Feature> result;
        result.reserve(kFeatureCount);
        // Different moduli mix the values so that filters match some features and not others.
        // Feature 7 is a "primary" with rank 7, width 0.5, height 7, oneway true, 3 lanes and
        // colour #336699. Rank, width and height use a signed, a floating and an unsigned value,
        // so each numeric kind is read.
        for (int i = 0; i < kFeatureCount; ++i) {
            result.emplace_back(
                PropertyMap{
                    {"class", classes[i % 5]},
                    {"name", "Road " + std::to_string(i)},
                    {"rank", std::int64_t(i % 12)},
                    {"width", double(i % 7) + 0.5},
                    {"height", std::uint64_t(i % 40)},
                    {"oneway", bool(i % 2)},
                    {"lanes", std::int64_t(i % 4)},
                    {"colour", i % 3 ? "#336699" : "red"},
                },
                FeatureGeometryType(1 + i % 3));
        }
        return result;
    }();
    return list;
}

// The peers read values in place, as the fastest hand-written code would.
double numberProperty(const Feature& f, const std::string& key, double fallback) {
    // A missing key and a value that is not a number both give the fallback. A bool also lands
    // there: the generic lambda matches it exactly, while the numeric ones would need a
    // conversion.
    const FeatureValue* value = f.findValue(key);
    if (!value)
        return fallback;
    return value->match([](std::uint64_t n) { return double(n); }, [](std::int64_t n) { return double(n); },
                        [](double n) { return n; }, [&](const auto&) { return fallback; });
}

bool stringIs(const Feature& f, const std::string& key, const char* text) {
    // Compares in place without copying the string; a missing or non-string value counts as no
    // match.
    const FeatureValue* value = f.findValue(key);
    return value && value->is<std::string>() && value->get<std::string>() == text;
}

// One expression and its peer. byHand returns a double whatever the expression yields: 0 or 1 for
// a condition, the length for a string and the red channel for a colour, so one signature serves
// the whole table.
struct Case {
    const char* json;
    std::function<double(const Feature&)> byHand;
};

// Benchmarks pick a case by its position, 0 to 14, so adding or moving one means changing the
// registered ranges too, above all in BM_InTurnsTyped. The comparisons use fallbacks that fail the
// test when the number is missing: 1e9 is not below 5, and -1e9 is not at least 10.
const std::vector<Case>& cases() {
    static const std::vector<Case> list = {
        {R"(["filter-in", "class", "motorway", "trunk", "primary"])",
         [](const Feature& f) {
             // Stops at the first match, so a "motorway" costs one lookup and a "street" costs
             // three.
             return double(stringIs(f, "class", "motorway") || stringIs(f, "class", "trunk") ||
                           stringIs(f, "class", "primary"));
         }},
        {R"(["filter-==", "class", "street"])",
         [](const Feature& f) { return double(stringIs(f, "class", "street")); }},
        {R"(["filter-<", "rank", 5])", [](const Feature& f) { return double(numberProperty(f, "rank", 1e9) < 5); }},
        {R"(["filter-has", "name"])", [](const Feature& f) { return double(f.findValue("name") != nullptr); }},
        {R"(["filter-type-in", "LineString", "Polygon"])",
         [](const Feature& f) {
             return double(f.getType() == FeatureGeometryType::LineString ||
                           f.getType() == FeatureGeometryType::Polygon);
         }},
        {R"(["filter->=", "height", 10])",
         [](const Feature& f) { return double(numberProperty(f, "height", -1e9) >= 10); }},
        {R"(["number", ["get", "height"], 0])", [](const Feature& f) { return numberProperty(f, "height", 0); }},
        {R"(["+", ["*", ["number", ["get", "width"], 1], 2], 1])",
         [](const Feature& f) { return numberProperty(f, "width", 1) * 2 + 1; }},
        {R"(["max", ["number", ["get", "lanes"], 1], 2])",
         [](const Feature& f) { return std::fmax(numberProperty(f, "lanes", 1), 2); }},
        {R"(["round", ["/", ["number", ["get", "height"], 0], 3]])",
         [](const Feature& f) { return std::round(numberProperty(f, "height", 0) / 3); }},
        {R"(["to-boolean", ["get", "oneway"]])",
         [](const Feature& f) {
             const FeatureValue* v = f.findValue("oneway");
             return double(v && v->is<bool>() && v->get<bool>());
         }},
        {R"(["to-color", ["get", "colour"], "#ff0000"])",
         [](const Feature& f) {
             const FeatureValue* v = f.findValue("colour");
             auto c = v && v->is<std::string>() ? Color::parse(v->get<std::string>()) : std::nullopt;
             // The fallback 1.0 is the red channel of #ff0000, the expression's own default
             // colour.
             return double(c ? c->r : 1.0f);
         }},
        {R"(["to-string", ["get", "name"]])",
         [](const Feature& f) {
             const FeatureValue* v = f.findValue("name");
             return double(v && v->is<std::string>() ? v->get<std::string>().size() : 0);
         }},
        {R"(["concat", ["upcase", ["to-string", ["get", "class"]]], "-", ["to-string", ["get", "rank"]]])",
         [](const Feature& f) {
             const FeatureValue* v = f.findValue("class");
             // The copy is needed because the text is changed in place.
             std::string text = v && v->is<std::string>() ? v->get<std::string>() : "";
             // The cast matters: passing a negative char to toupper is undefined.
             for (char& c : text)
                 c = char(std::toupper(static_cast<unsigned char>(c)));
             // Goes back to an integer so that the rank prints as "3" and not "3.000000". Feature
             // 3 gives "STREET-3", length 8.
             text += "-" + std::to_string(std::int64_t(numberProperty(f, "rank", 0)));
             return double(text.size());
         }},
        {R"(["to-number", ["get", "rank"], 0])", [](const Feature& f) { return numberProperty(f, "rank", 0); }},
    };
    return list;
}

void BM_Evaluate(benchmark::State& state) {
    const Case& c = cases()[std::size_t(state.range(0))];
    JsonDocument document;
    document.Parse(c.json);
    ExpressionParser parser;
    auto expression = parser.parse(conversion::makeJsonConvertible(document));
    // A parse failure shows up as a skipped benchmark carrying the parser's messages, and the null
    // expression is never evaluated.
    if (!expression) {
        state.SkipWithError(parser.joinedErrors().c_str());
        return;
    }
    state.SetLabel(c.json);
    const auto& list = features();
    // Taken after parsing and after features() has built its list, so the difference holds only
    // what happens from here on.
    std::size_t before = vdr::bench::allocations.load();
    for (auto _ : state) {
        for (const auto& feature : list) {
            // The outcome is made and destroyed for each feature, so its allocations and their
            // release count towards the evaluation.
            auto outcome = expression->evaluate(EvaluationContext(14.f, &feature));
            benchmark::DoNotOptimize(outcome);
        }
    }
    const double evaluations = double(state.iterations() * list.size());
    // Despite the name, the stored value is in seconds, inverted from a rate as in
    // BM_ParseAndFold; 25 ns is 2.5e-8. The in-turns benchmarks further down store plain
    // nanoseconds instead.
    state.counters["ns_per_eval"] =
        benchmark::Counter(evaluations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_eval"] = double(vdr::bench::allocations.load() - before) / evaluations;
}
BENCHMARK(BM_Evaluate)->DenseRange(0, 14)->Unit(benchmark::kMillisecond);

void BM_ByHand(benchmark::State& state) {
    const Case& c = cases()[std::size_t(state.range(0))];
    state.SetLabel(c.json);
    const auto& list = features();
    std::size_t before = vdr::bench::allocations.load();
    for (auto _ : state) {
        // Each call goes through std::function, so the peer's time includes that indirect call.
        for (const auto& feature : list)
            benchmark::DoNotOptimize(c.byHand(feature));
    }
    const double evaluations = double(state.iterations() * list.size());
    state.counters["ns_per_eval"] =
        benchmark::Counter(evaluations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_eval"] = double(vdr::bench::allocations.load() - before) / evaluations;
}
// Has the same range as BM_Evaluate, so equal arguments mean the same case.
BENCHMARK(BM_ByHand)->DenseRange(0, 14)->Unit(benchmark::kMillisecond);

// Curves: an exponential zoom interpolate of colours (evaluated at the zooms of
// a frame) and a data-driven step, each beside a hand-written equivalent.
void BM_ColourCurve(benchmark::State& state) {
    JsonDocument document;
    document.Parse(R"(["interpolate", ["exponential", 1.5], ["zoom"], 5, "#ff0000", 10, "#00ff00", 15, "#0000ff"])");
    // Expecting a colour makes the parser treat the stop outputs as colours and not as plain
    // strings.
    ExpressionParser parser(type::Color);
    auto expression = parser.parse(conversion::makeJsonConvertible(document));
    std::size_t before = vdr::bench::allocations.load();
    std::size_t evaluations = 0;
    for (auto _ : state) {
        // Runs from below the first stop to above the last, so both clamped ends are covered along
        // with the two blended intervals. Adding 0.01f accumulates rounding, so evaluations are
        // counted and not taken to be exactly 1,200.
        for (float zoom = 4; zoom < 16; zoom += 0.01f, ++evaluations) {
            // No feature is passed, since the curve depends on zoom alone.
            benchmark::DoNotOptimize(expression->evaluate(EvaluationContext(zoom)));
        }
    }
    state.counters["ns_per_eval"] =
        benchmark::Counter(double(evaluations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_eval"] = double(vdr::bench::allocations.load() - before) / double(evaluations);
}
BENCHMARK(BM_ColourCurve);

// The colour curve written by hand.
Color colourByHand(float zoom) {
    static const float stops[] = {5, 10, 15};
    // Parsed once, on the first call. Dereferencing without a check relies on the three literals
    // being valid colours.
    static const Color colours[] = {*Color::parse("#ff0000"), *Color::parse("#00ff00"), *Color::parse("#0000ff")};
    if (zoom >= stops[2])
        return colours[2];
    // Written as a negation so that a NaN zoom, which fails both comparisons, also returns the
    // first colour and does not reach the interpolation.
    if (!(zoom > stops[0]))
        return colours[0];
    // Picks the interval. Zoom 7 takes i = 0 and blends red towards green; zoom 10 is not below
    // stops[1], so it takes i = 1 and starts from green.
    const int i = zoom < stops[1] ? 0 : 1;
    const float t = interpolationFactor(1.5f, stops[i], stops[i + 1], zoom);
    const Color& a = colours[i];
    const Color& b = colours[i + 1];
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

void BM_ColourCurveByHand(benchmark::State& state) {
    std::size_t evaluations = 0;
    for (auto _ : state) {
        for (float zoom = 4; zoom < 16; zoom += 0.01f, ++evaluations)
            benchmark::DoNotOptimize(colourByHand(zoom));
    }
    state.counters["ns_per_eval"] =
        benchmark::Counter(double(evaluations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ColourCurveByHand);

void BM_DataStep(benchmark::State& state) {
    JsonDocument document;
    // Output 1 applies below 10, and each later pair is a threshold followed by its output.
    // Heights run from 0 to 39, so each of the four outputs is chosen for 250 of the 1,000
    // features.
    document.Parse(R"(["step", ["number", ["get", "height"], 0], 1, 10, 2, 20, 3, 30, 4])");
    ExpressionParser parser;
    auto expression = parser.parse(conversion::makeJsonConvertible(document));
    const auto& list = features();
    std::size_t before = vdr::bench::allocations.load();
    for (auto _ : state) {
        for (const auto& feature : list)
            benchmark::DoNotOptimize(expression->evaluate(EvaluationContext(14.f, &feature)));
    }
    const double evaluations = double(state.iterations() * list.size());
    state.counters["ns_per_eval"] =
        benchmark::Counter(evaluations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_eval"] = double(vdr::bench::allocations.load() - before) / evaluations;
}
BENCHMARK(BM_DataStep)->Unit(benchmark::kMillisecond);

double stepByHand(const Feature& feature) {
    const double h = numberProperty(feature, "height", 0);
    // Tests from the top down, and a threshold belongs to the step it opens: 10 gives 2, 9 gives
    // 1.
    return h >= 30 ? 4.0 : h >= 20 ? 3.0 : h >= 10 ? 2.0 : 1.0;
}

void BM_DataStepByHand(benchmark::State& state) {
    const auto& list = features();
    for (auto _ : state) {
        // Reads the same features as BM_DataStep, so the two times per evaluation can be set side
        // by side.
        for (const auto& feature : list)
            benchmark::DoNotOptimize(stepByHand(feature));
    }
    state.counters["ns_per_eval"] = benchmark::Counter(double(state.iterations() * list.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DataStepByHand)->Unit(benchmark::kMillisecond);

// The engine and its peer in turns (support/in_turns.hpp), reported per evaluation.
template <typename Engine, typename Peer>
void timeInTurns(benchmark::State& state, std::size_t evaluationsPerPass, Engine engine, Peer peer) {
    // The qualified name selects the helper from the support header and not this template. Each
    // callable must do one whole pass of evaluationsPerPass evaluations, or the figures below are
    // scaled wrongly.
    const auto times = vdr::bench::timeInTurns(state, engine, peer);
    // Computed after the timing, when the iteration count is final.
    const double evaluations = double(state.iterations() * evaluationsPerPass);
    const auto ns = [&](std::chrono::steady_clock::duration d) {
        return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / evaluations;
    };
    state.counters["engine_ns"] = ns(times.engine);
    state.counters["peer_ns"] = ns(times.peer);
    // Above 1 the engine is slower than its peer: 60 ns against 40 ns gives 1.5.
    state.counters["ratio"] = ns(times.engine) / ns(times.peer);
    // Engine and peer allocations are added together, so a value above zero does not say by itself
    // which side allocated.
    state.counters["allocs_per_eval"] = double(times.engineAllocations + times.peerAllocations) / evaluations;
}

// Returns null once it has marked the benchmark as skipped; callers must check for that and return
// before timing. Passing an expected type matters for the colour curve, and the other callers
// leave it open.
std::unique_ptr<Expression> parseOrSkip(benchmark::State& state, const char* json,
                                        std::optional<ExpressionType> expected = std::nullopt) {
    JsonDocument document;
    document.Parse(json);
    ExpressionParser parser = expected ? ExpressionParser(*expected) : ExpressionParser();
    auto expression = parser.parse(conversion::makeJsonConvertible(document));
    if (!expression)
        state.SkipWithError(parser.joinedErrors().c_str());
    return expression;
}

// A case of the table in turns with its peer; `evaluate` runs the engine on one feature.
template <typename Evaluate>
void timeCaseInTurns(benchmark::State& state, const Case& c, Evaluate evaluate) {
    state.SetLabel(c.json);
    // Fetched before timing so that building the list falls outside both measured passes.
    const auto& list = features();
    timeInTurns(
        state, list.size(),
        [&] {
            // The engine's result is not seen here, so evaluate has to consume it itself, or the
            // compiler could remove the work.
            for (const auto& feature : list)
                evaluate(EvaluationContext(14.f, &feature));
        },
        [&] {
            for (const auto& feature : list)
                benchmark::DoNotOptimize(c.byHand(feature));
        });
}

void BM_InTurns(benchmark::State& state) {
    const Case& c = cases()[std::size_t(state.range(0))];
    if (auto expression = parseOrSkip(state, c.json)) {
        // Makes the full outcome for each feature, which is the cost that BM_InTurnsTyped leaves
        // out.
        timeCaseInTurns(state, c, [&](const EvaluationContext& context) {
            auto outcome = expression->evaluate(context);
            benchmark::DoNotOptimize(outcome);
        });
    }
}
BENCHMARK(BM_InTurns)->DenseRange(0, 14);

// The same through the typed reads that filters and number or boolean
// properties use: no outcome is made.
void BM_InTurnsTyped(benchmark::State& state) {
    const Case& c = cases()[std::size_t(state.range(0))];
    auto expression = parseOrSkip(state, c.json);
    if (!expression)
        return;
    // Decided once from the expression's type, since it cannot change between features.
    const bool isBool = expression->getType() == type::Boolean;
    // Colour and string results have no typed read here, so such a case is reported as skipped.
    if (!isBool && expression->getType() != type::Number) {
        state.SkipWithError("neither a number nor a boolean");
        return;
    }
    timeCaseInTurns(state, c, [&](const EvaluationContext& context) {
        double number = 0;
        bool flag = false;
        // The value comes back through the second argument and the return value is a flag. Both
        // are consumed below, so neither the read nor its result can be optimised away.
        const bool read =
            isBool ? expression->evaluateBool(context, flag) : expression->evaluateNumber(context, number);
        benchmark::DoNotOptimize(read);
        benchmark::DoNotOptimize(isBool ? double(flag) : number);
    });
}
// Leaves out cases 11 to 13, which yield a colour and two strings; 14 is a number again.
BENCHMARK(BM_InTurnsTyped)->DenseRange(0, 10)->Arg(14);

void BM_InTurnsDataStep(benchmark::State& state) {
    // The same expression as BM_DataStep, so its peer stepByHand stays a fair match only if both
    // are changed together.
    auto expression = parseOrSkip(state, R"(["step", ["number", ["get", "height"], 0], 1, 10, 2, 20, 3, 30, 4])");
    if (!expression)
        return;
    const auto& list = features();
    timeInTurns(
        state, list.size(),
        [&] {
            for (const auto& feature : list)
                benchmark::DoNotOptimize(expression->evaluate(EvaluationContext(14.f, &feature)));
        },
        [&] {
            for (const auto& feature : list)
                benchmark::DoNotOptimize(stepByHand(feature));
        });
}
BENCHMARK(BM_InTurnsDataStep);

void BM_InTurnsColourCurve(benchmark::State& state) {
    auto expression = parseOrSkip(
        state, R"(["interpolate", ["exponential", 1.5], ["zoom"], 5, "#ff0000", 10, "#00ff00", 15, "#0000ff"])",
        type::Color);
    if (!expression)
        return;
    std::size_t zooms = 0;
    // Counts with the very loop that the passes use. The rounding is then identical, and the
    // number per pass is exact where dividing 12 by 0.01 might be off by one.
    for (float zoom = 4; zoom < 16; zoom += 0.01f)
        ++zooms;
    timeInTurns(
        state, zooms,
        [&] {
            // Engine and peer walk the same zooms in the same order, so any difference in time
            // comes from the evaluation.
            for (float zoom = 4; zoom < 16; zoom += 0.01f)
                benchmark::DoNotOptimize(expression->evaluate(EvaluationContext(zoom)));
        },
        [&] {
            for (float zoom = 4; zoom < 16; zoom += 0.01f)
                benchmark::DoNotOptimize(colourByHand(zoom));
        });
}
BENCHMARK(BM_InTurnsColourCurve);

}  // namespace

// Defines main, so it has to stand outside the anonymous namespace, where it would not be the
// program's entry point.
BENCHMARK_MAIN();
