/*
 * Tests the fill, fill-extrusion, heatmap, hillshade, line and raster layers through their
 * property names, their serialised form and their impl objects. Most tests walk a table of rows: a
 * row names a layer type and a key, a fresh layer is built for it, JSON text is set by name, and
 * the returned message, the value read back or the observer's count is compared. The later tests
 * go below that interface, casting the impl to its concrete type to reach paint values, dependency
 * bits and the evaluated property snapshots. No state passes from one test to another; the two
 * expression maps they share are constant.
 */
#include "layer_test_support.hpp"

#include <vdr/style/layers/generated/fill_extrusion_layer_properties.hpp>
#include <vdr/style/layers/generated/fill_layer_properties.hpp>
#include <vdr/style/layers/generated/heatmap_layer_properties.hpp>
#include <vdr/style/layers/generated/hillshade_layer_properties.hpp>
#include <vdr/style/layers/generated/line_layer_properties.hpp>
#include <vdr/style/layers/generated/raster_layer_properties.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace vdr;
using namespace vdr::style;
using namespace vdr::style::test;

namespace {

// Paint keys in id order, then layout keys in id order, as the tables number them.
ExpectedKeys keys(const std::vector<std::string>& paint, const std::vector<std::string>& layout = {}) {
    ExpectedKeys result;
    // The ids form three runs: paint keys from 0, their transitions from count, and layout keys
    // from 2 * count, which have no transition. With the seven paint keys of fill, "fill-color" is
    // 1, "fill-color-transition" is 7 + 1 = 8 and "fill-sort-key" is 14. The names must therefore
    // be passed in id order; a name inserted in the wrong place shifts the expected ids after it.
    const auto count = static_cast<std::uint32_t>(paint.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        result.emplace_back(paint[i], i);
        result.emplace_back(paint[i] + "-transition", count + i);
    }
    for (std::uint32_t i = 0; i < layout.size(); ++i)
        result.emplace_back(layout[i], 2 * count + i);
    return result;
}

// Any name not matched above the last line yields a raster layer, so a misspelt type in a row does
// not fail here. The id and source are fixed, so two layers of one type differ only in what a test
// sets on them.
std::unique_ptr<Layer> makeLayer(const std::string& type) {
    if (type == "fill")
        return std::make_unique<FillLayer>("l", "s");
    if (type == "fill-extrusion")
        return std::make_unique<FillExtrusionLayer>("l", "s");
    if (type == "heatmap")
        return std::make_unique<HeatmapLayer>("l", "s");
    if (type == "hillshade")
        return std::make_unique<HillshadeLayer>("l", "s");
    if (type == "line")
        return std::make_unique<LineLayer>("l", "s");
    return std::make_unique<RasterLayer>("l", "s");
}

// An expression of the value kind that reads a feature property.
const std::map<std::string, std::string> featureExpression = {
    {"number", R"(["get", "n"])"},
    {"color", R"(["to-color", ["get", "c"]])"},
    {"bool", R"(["to-boolean", ["get", "b"]])"},
    {"enum", R"(["to-string", ["get", "e"]])"},
    {"pair", R"(["array", "number", 2, ["get", "t"]])"},
    {"numbers", R"(["array", "number", ["get", "d"]])"},
    {"image", R"(["image", ["get", "p"]])"},
};
// Holds the same kinds as featureExpression, since the rows look both maps up with at(), which
// throws for a kind that is absent. These expressions depend on zoom alone and read no feature, so
// a key that refuses feature data can still take them.
const std::map<std::string, std::string> zoomExpression = {
    {"number", R"(["interpolate", ["linear"], ["zoom"], 0, 0.5, 10, 1])"},
    {"color", R"(["step", ["zoom"], "red", 5, "blue"])"},
    {"bool", R"(["step", ["zoom"], false, 5, true])"},
    {"enum", R"(["step", ["zoom"], "map", 5, "viewport"])"},
    {"pair", R"(["step", ["zoom"], ["literal", [0, 0]], 5, ["literal", [1, 1]]])"},
    {"numbers", R"(["step", ["zoom"], ["literal", [1, 2]], 5, ["literal", [2, 1]]])"},
    {"image", R"(["step", ["zoom"], ["image", "a"], 5, ["image", "b"]])"},
};

}  // namespace

// The expected size follows from the key lists as twice the paint keys plus the layout keys: 15
// for fill, 27 for line and 16 for raster. A property added to a type has to be added here too, in
// its id position, or the size check fails before a key is compared.
TEST(LayerTables, FillFillExtrusionHeatmapHillshadeLineAndRasterKeys) {
    expectTable(FillLayer::propertyTable(), keys({"fill-antialias", "fill-color", "fill-opacity", "fill-outline-color",
                                                  "fill-pattern", "fill-translate", "fill-translate-anchor"},
                                                 {"fill-sort-key"}));
    expectTable(FillExtrusionLayer::propertyTable(),
                keys({"fill-extrusion-base", "fill-extrusion-color", "fill-extrusion-height", "fill-extrusion-opacity",
                      "fill-extrusion-pattern", "fill-extrusion-translate", "fill-extrusion-translate-anchor",
                      "fill-extrusion-vertical-gradient"}));
    expectTable(HeatmapLayer::propertyTable(),
                keys({"heatmap-color", "heatmap-intensity", "heatmap-opacity", "heatmap-radius", "heatmap-weight"}));
    expectTable(HillshadeLayer::propertyTable(),
                keys({"hillshade-accent-color", "hillshade-exaggeration", "hillshade-highlight-color",
                      "hillshade-illumination-anchor", "hillshade-illumination-direction", "hillshade-shadow-color"}));
    expectTable(LineLayer::propertyTable(),
                keys({"line-blur", "line-color", "line-dasharray", "line-gap-width", "line-gradient", "line-offset",
                      "line-opacity", "line-pattern", "line-translate", "line-translate-anchor", "line-width"},
                     {"line-cap", "line-join", "line-miter-limit", "line-round-limit", "line-sort-key"}));
    expectTable(RasterLayer::propertyTable(),
                keys({"raster-brightness-max", "raster-brightness-min", "raster-contrast", "raster-fade-duration",
                      "raster-hue-rotate", "raster-opacity", "raster-resampling", "raster-saturation"}));
}

TEST(LayerTypes, FeatureExpressionsOnlyWhereTheTableAllowsThem) {
    // The data column says whether the key may depend on a feature. The kind column picks an
    // expression whose result type suits the key, so that a refusal comes from the feature
    // dependency and not from a type mismatch.
    const struct {
        const char* type;
        const char* key;
        const char* kind;
        bool data;
    } rows[] = {
        {"fill", "fill-antialias", "bool", false},
        {"fill", "fill-color", "color", true},
        {"fill", "fill-opacity", "number", true},
        {"fill", "fill-outline-color", "color", true},
        {"fill", "fill-pattern", "image", true},
        {"fill", "fill-translate", "pair", false},
        {"fill", "fill-translate-anchor", "enum", false},
        {"fill", "fill-sort-key", "number", true},
        {"fill-extrusion", "fill-extrusion-base", "number", true},
        {"fill-extrusion", "fill-extrusion-color", "color", true},
        {"fill-extrusion", "fill-extrusion-height", "number", true},
        {"fill-extrusion", "fill-extrusion-opacity", "number", false},
        {"fill-extrusion", "fill-extrusion-pattern", "image", true},
        {"fill-extrusion", "fill-extrusion-translate", "pair", false},
        {"fill-extrusion", "fill-extrusion-translate-anchor", "enum", false},
        {"fill-extrusion", "fill-extrusion-vertical-gradient", "bool", false},
        {"heatmap", "heatmap-intensity", "number", false},
        {"heatmap", "heatmap-opacity", "number", false},
        {"heatmap", "heatmap-radius", "number", true},
        {"heatmap", "heatmap-weight", "number", true},
        {"hillshade", "hillshade-accent-color", "color", false},
        {"hillshade", "hillshade-exaggeration", "number", false},
        {"hillshade", "hillshade-illumination-anchor", "enum", false},
        {"hillshade", "hillshade-illumination-direction", "number", false},
        {"line", "line-blur", "number", true},
        {"line", "line-dasharray", "numbers", false},
        {"line", "line-pattern", "image", true},
        {"line", "line-translate-anchor", "enum", false},
        {"line", "line-width", "number", true},
        {"line", "line-cap", "enum", false},
        {"line", "line-join", "enum", true},
        {"line", "line-miter-limit", "number", false},
        {"line", "line-round-limit", "number", false},
        {"line", "line-sort-key", "number", true},
        {"raster", "raster-opacity", "number", false},
        {"raster", "raster-fade-duration", "number", false},
        {"raster", "raster-resampling", "enum", false},
    };
    for (const auto& row : rows) {
        auto layer = makeLayer(row.type);
        CountingObserver observer;
        layer->setObserver(&observer);
        // Taken before the set, so that a refused value can be shown to leave the layer with the
        // impl it had.
        const auto before = layer->impl();
        const std::string message = setJson(*layer, row.key, featureExpression.at(row.kind));
        if (row.data) {
            EXPECT_EQ(message, "") << row.key;
            EXPECT_EQ(layer->getProperty(row.key).kind, StyleProperty::Kind::Expression) << row.key;
            EXPECT_EQ(observer.changes, 1) << row.key;
        } else {
            // A refusal has to be complete: the message is returned, the impl stays as it was and
            // the observer hears nothing.
            EXPECT_EQ(message, "data expressions not supported") << row.key;
            EXPECT_TRUE(layer->impl() == before) << row.key;
            EXPECT_EQ(observer.changes, 0) << row.key;
            // The zoom expression shows that such a key refuses feature data, not expressions as a
            // whole. The two line rows of kind "enum" in this branch, "line-translate-anchor" and
            // "line-cap", are left out of this second step; "raster-resampling" and the other
            // anchors go through it.
            if (std::string(row.type) != "line" || std::string(row.kind) != "enum") {
                EXPECT_EQ(setJson(*layer, row.key, zoomExpression.at(row.kind)), "") << row.key;
            }
        }
    }
}

TEST(LayerTypes, EnumerationsReadBackAsTheirNames) {
    const struct {
        const char* type;
        const char* key;
        const char* name;
    } rows[] = {
        {"hillshade", "hillshade-illumination-anchor", "viewport"},
        {"raster", "raster-resampling", "nearest"},
        {"fill", "fill-translate-anchor", "viewport"},
        {"line", "line-cap", "square"},
        {"line", "line-join", "fakeround"},
    };
    for (const auto& row : rows) {
        auto layer = makeLayer(row.type);
        // The name is wrapped in quotes to make it a JSON string, so square is passed as "square"
        // with its quotes.
        EXPECT_EQ(setJson(*layer, row.key, std::string("\"") + row.name + "\""), "") << row.key;
        const StyleProperty read = layer->getProperty(row.key);
        EXPECT_EQ(read.kind, StyleProperty::Kind::Constant) << row.key;
        EXPECT_EQ(read.value, FeatureValue(row.name)) << row.key;
        // An unknown name is refused with a message, and the read after it shows that the earlier
        // valid value is still in place.
        EXPECT_EQ(setJson(*layer, row.key, R"("diagonal")"), "value must be a valid enumeration value") << row.key;
        EXPECT_EQ(layer->getProperty(row.key).value, FeatureValue(row.name)) << row.key;
    }
}

TEST(LayerTypes, SerialisationPutsKeysIntoPaintOrLayout) {
    HillshadeLayer hillshade("h", "dem");
    // With nothing set, the "paint" and "layout" members are absent altogether, not present as
    // empty objects.
    EXPECT_EQ(hillshade.serialize(), jsonValue(R"({"id": "h", "type": "hillshade", "source": "dem"})"));
    EXPECT_EQ(setJson(hillshade, "hillshade-exaggeration", "0.5"), "");
    EXPECT_EQ(
        hillshade.serialize(),
        jsonValue(R"({"id": "h", "type": "hillshade", "source": "dem", "paint": {"hillshade-exaggeration": 0.5}})"));

    RasterLayer raster("r", "img");
    EXPECT_EQ(setJson(raster, "raster-opacity", "0.75"), "");
    // Transitions are serialised next to the paint values under their full suffixed name, and only
    // with the parts that were given: a delay of 40 brings no "duration" member.
    EXPECT_EQ(setJson(raster, "raster-fade-duration-transition", R"({"delay": 40})"), "");
    EXPECT_EQ(raster.serialize(), jsonValue(R"({"id": "r", "type": "raster", "source": "img",
        "paint": {"raster-opacity": 0.75, "raster-fade-duration-transition": {"delay": 40}}})"));

    LineLayer line("l", "s");
    EXPECT_EQ(setJson(line, "line-width", "2"), "");
    EXPECT_EQ(setJson(line, "line-join", R"("round")"), "");
    EXPECT_EQ(setJson(line, "line-dasharray", "[2, 1]"), "");
    EXPECT_EQ(setJson(line, "line-gradient", R"(["interpolate", ["linear"], ["line-progress"], 0, "blue", 1, "red"])"),
              "");
    // Kept in a named variable because members and paint below are references into it and would
    // dangle if it were a temporary.
    const FeatureValue serialised = line.serialize();
    const auto& members = serialised.get<PropertyMap>();
    EXPECT_EQ(members.at("layout"), jsonValue(R"({"line-join": "round"})"));
    const auto& paint = members.at("paint").get<PropertyMap>();
    // Three of the four keys set are paint keys: the width, the dash array and the gradient.
    // "line-join" went to "layout".
    EXPECT_EQ(paint.size(), 3u);
    // The dashes were set as the integers 2 and 1 but are held as floating-point numbers. The
    // expected text is written with decimals because jsonValue would turn a plain 2 into an
    // integer value.
    EXPECT_EQ(paint.at("line-dasharray"), jsonValue("[2.0, 1.0]"));
    EXPECT_EQ(paint.at("line-gradient"), line.getProperty("line-gradient").value);
    EXPECT_EQ(line.getProperty("line-gradient").kind, StyleProperty::Kind::Expression);
}

TEST(LayerTypes, LayoutTextOfEachType) {
    auto layoutText = [](const Layer& layer) {
        const std::string key = layoutGroupingKey(*layer.impl());
        // The layout text follows the filter (null here) as the last element.
        const auto start = key.find(",null") + 5;
        return key.substr(start, key.size() - start - 1);
    };
    FillLayer fill("f", "s");
    EXPECT_EQ(layoutText(fill), ",{}");
    EXPECT_EQ(setJson(fill, "fill-sort-key", "2.5"), "");
    EXPECT_EQ(layoutText(fill), R"(,{"fill-sort-key":2.5})");

    LineLayer line("l", "s");
    EXPECT_EQ(setJson(line, "line-join", R"("round")"), "");
    EXPECT_EQ(setJson(line, "line-cap", R"("butt")"), "");
    EXPECT_EQ(setJson(line, "line-sort-key", R"(["get", "rank"])"), "");
    // "line-cap" comes first although "line-join" was set before it, so the text does not depend
    // on the order of the calls. The bare "get" reads back wrapped in a "number" assertion,
    // because the key expects a number.
    EXPECT_EQ(layoutText(line),
              R"(,{"line-cap":"butt","line-join":"round","line-sort-key":["number",["get","rank"]]})");

    // These types have no layout keys of their own and add nothing after the filter. That differs
    // from a fill layer with no layout value set, which still adds an empty object.
    for (const char* type : {"fill-extrusion", "heatmap", "hillshade", "raster"}) {
        auto layer = makeLayer(type);
        EXPECT_EQ(layoutText(*layer), "") << type;
    }
}

TEST(LayerTypes, LayoutDifferencesFollowEachTypesRule) {
    // A row sets one key to two different values on two layers and states whether that counts as a
    // layout difference. For "fill-color", red to blue does not count, but red to a feature
    // expression does. The rule varies by type: a new constant pattern counts for fill and not for
    // fill-extrusion, and a changed filter counts for line but not for hillshade or raster.
    const struct {
        const char* type;
        const char* key;
        const char* from;
        const char* to;
        bool difference;
    } rows[] = {
        {"fill", "fill-pattern", R"("a")", R"("b")", true},
        {"fill", "fill-color", R"("red")", R"("blue")", false},
        {"fill", "fill-color", R"("red")", R"(["to-color", ["get", "c"]])", true},
        {"fill", "fill-sort-key", "1", "2", true},
        {"fill", "fill-translate", "[0, 0]", "[1, 1]", false},
        {"fill-extrusion", "fill-extrusion-pattern", R"("a")", R"("b")", false},
        {"fill-extrusion", "fill-extrusion-height", "10", "20", false},
        {"fill-extrusion", "fill-extrusion-height", "10", R"(["get", "h"])", true},
        {"fill-extrusion", "visibility", R"("visible")", R"("none")", true},
        {"heatmap", "heatmap-color", R"(["interpolate", ["linear"], ["heatmap-density"], 0, "blue", 1, "red"])",
         R"(["interpolate", ["linear"], ["heatmap-density"], 0, "white", 1, "black"])", false},
        {"heatmap", "heatmap-weight", "1", R"(["get", "w"])", true},
        {"heatmap", "heatmap-intensity", "1", "2", false},
        {"line", "line-width", "1", "2", false},
        {"line", "line-miter-limit", "1", "2", true},
        {"line", "line-join", R"("round")", R"("miter")", true},
        {"line", "line-gradient", R"(["interpolate", ["linear"], ["line-progress"], 0, "blue", 1, "red"])",
         R"(["interpolate", ["linear"], ["line-progress"], 0, "red", 1, "blue"])", false},
        {"line", "line-offset", "1", R"(["get", "o"])", true},
        {"line", "filter", R"(["has", "a"])", R"(["has", "b"])", true},
        {"hillshade", "filter", R"(["has", "a"])", R"(["has", "b"])", false},
        {"hillshade", "visibility", R"("visible")", R"("none")", false},
        {"hillshade", "hillshade-exaggeration", "0.1", "0.9", false},
        {"raster", "filter", R"(["has", "a"])", R"(["has", "b"])", false},
        {"raster", "visibility", R"("visible")", R"("none")", false},
        {"raster", "raster-opacity", "0.1", "0.9", false},
    };
    for (const auto& row : rows) {
        // Both layers get the same id and source, so the key under test is the only thing in which
        // they differ.
        auto a = makeLayer(row.type);
        auto b = makeLayer(row.type);
        EXPECT_EQ(setJson(*a, row.key, row.from), "") << row.key;
        EXPECT_EQ(setJson(*b, row.key, row.to), "") << row.key;
        // Asked in both directions, because the answer must not depend on which layer is the old
        // one. This also covers the change from an expression back to a constant.
        EXPECT_EQ(a->impl()->hasLayoutDifference(*b->impl()), row.difference) << row.type << " " << row.key;
        EXPECT_EQ(b->impl()->hasLayoutDifference(*a->impl()), row.difference) << row.type << " " << row.key;
    }
}

TEST(LayerTypes, ColorRampsTakeOnlyParameterExpressions) {
    for (const char* type : {"heatmap", "line"}) {
        auto layer = makeLayer(type);
        const std::string key = std::string(type) == "line" ? "line-gradient" : "heatmap-color";
        const std::string parameter = std::string(type) == "line" ? "line-progress" : "heatmap-density";
        CountingObserver observer;
        layer->setObserver(&observer);
        // Three kinds of value are refused, each with its own message: a constant, an expression
        // that reads a feature and one that reads the zoom. The key must still be undefined
        // afterwards and the observer uncalled.
        EXPECT_EQ(setJson(*layer, key, R"("red")"), "color ramp must be an expression");
        EXPECT_EQ(setJson(*layer, key, R"(["to-color", ["get", "c"]])"), "data expressions not supported");
        EXPECT_EQ(setJson(*layer, key, R"(["step", ["zoom"], "red", 5, "blue"])"), "zoom expressions not supported");
        EXPECT_EQ(layer->getProperty(key).kind, StyleProperty::Kind::Undefined);
        EXPECT_EQ(observer.changes, 0);

        // The parameter name is spliced between two raw strings, giving ["line-progress"] or
        // ["heatmap-density"] as the input of the interpolation.
        const std::string ramp = R"(["interpolate", ["linear"], [")" + parameter + R"("], 0, "blue", 1, "red"])";
        EXPECT_EQ(setJson(*layer, key, ramp), "");
        // The same text is parsed a second time into a new expression, so the count of 1 below
        // shows that ramps are compared by content.
        EXPECT_EQ(setJson(*layer, key, ramp), "");
        EXPECT_EQ(observer.changes, 1) << "an equal ramp is no change";
        EXPECT_EQ(layer->getProperty(key).kind, StyleProperty::Kind::Expression);
        // Clearing a ramp that was set is a change of its own, which brings the count to 2.
        EXPECT_EQ(setUndefined(*layer, key), "");
        EXPECT_EQ(observer.changes, 2);
        EXPECT_EQ(layer->getProperty(key).kind, StyleProperty::Kind::Undefined);
    }
}

TEST(LayerTypes, TheDefaultHeatmapRampRunsFromTransparentToRed) {
    const ColorRampStyleValue ramp = HeatmapLayer::defaultHeatmapColor();
    // An ASSERT, since the lambda below dereferences the expression and must not run without one.
    ASSERT_TRUE(ramp.getExpression());
    auto colorAt = [&](double density) {
        EvaluationContext context;
        context.colorRampParameter = density;
        const auto outcome = ramp.getExpression()->evaluate(context);
        // ASSERT macros cannot be used in a function that returns a value, so a failed evaluation
        // is recorded here and the next line falls back to a default color instead of reading a
        // missing result.
        EXPECT_TRUE(outcome);
        return outcome ? expressionValueAs<Color>(outcome.value()).value_or(Color()) : Color();
    };
    // Only the alpha is compared at density 0, since that alone makes the color transparent. At
    // density 1 the whole color has to be red.
    EXPECT_EQ(colorAt(0).a, 0.0f);
    EXPECT_EQ(colorAt(1), *Color::parse("red"));
    // Each call parses anew: equal ramps, distinct expressions.
    EXPECT_TRUE(HeatmapLayer::defaultHeatmapColor() == ramp);
    EXPECT_NE(HeatmapLayer::defaultHeatmapColor().getExpression(), ramp.getExpression());

    // The text of the default ramp is a valid "heatmap-color"; a layer that never set one reads undefined.
    HeatmapLayer layer("h", "s");
    EXPECT_EQ(layer.getProperty("heatmap-color").kind, StyleProperty::Kind::Undefined);
    // The default ramp goes through a full round trip: expression to value, value to JSON text,
    // and text back through the property setter.
    EXPECT_EQ(setJson(layer, "heatmap-color", stringify(ramp.getExpression()->serialize())), "");
    EXPECT_EQ(layer.getProperty("heatmap-color").kind, StyleProperty::Kind::Expression);
}

TEST(LayerTypes, LineDependenciesIncludeTheGradient) {
    LineLayer line("l", "s");
    EXPECT_EQ(setJson(line, "line-width", "2"), "");
    EXPECT_EQ(line.impl()->getDependencies(), 0u);
    // "line-progress" itself carries no bit; a binding does.
    EXPECT_EQ(
        setJson(line, "line-gradient",
                R"(["let", "c", "red", ["interpolate", ["linear"], ["line-progress"], 0, "blue", 1, ["var", "c"]]])"),
        "");
    // The cast is valid because the impl comes from a LineLayer. It gives access to the typed
    // paint struct, which the base class does not offer.
    const auto& impl = static_cast<const LineLayer::Impl&>(*line.impl());
    // The expected bits are read from the gradient expression instead of being written as a
    // number. The check that they are not zero matters, as the comparison after it would otherwise
    // pass even if the gradient were ignored.
    const std::uint32_t gradientBits = impl.paint.lineGradient.value.getExpression()->getDependencies();
    EXPECT_NE(gradientBits, 0u);
    EXPECT_EQ(line.impl()->getDependencies(), gradientBits);
    EXPECT_EQ(setJson(line, "line-sort-key", R"(["get", "rank"])"), "");
    // The bits of the sort key are added to those of the gradient, so the result is the union of
    // both and neither replaces the other.
    EXPECT_EQ(line.impl()->getDependencies(), gradientBits | ExpressionDependency::Feature);
    // Other types keep the base answer.
    FillLayer fill("f", "s");
    // The opacity reads a feature, yet the layer still answers 0, so a zero from a fill layer does
    // not mean that its paint is constant.
    EXPECT_EQ(setJson(fill, "fill-opacity", R"(["get", "o"])"), "");
    EXPECT_EQ(fill.impl()->getDependencies(), 0u);
}

TEST(LayerTypes, SnapshotsOfConstantPaintSetEveryDataDrivenBit) {
    FillLayer fill("f", "s");
    EXPECT_EQ(setJson(fill, "fill-sort-key", "1"), "");
    const FillLayerProperties fillProperties(staticImmutableCast<FillLayer::Impl>(fill.impl()));
    // One bit stands for each paint key that may depend on a feature. Fill has four, the color,
    // opacity, outline color and pattern, so the value is 1 + 2 + 4 + 8 = 15. Heatmap has the
    // radius and weight, giving 3, and raster has none, giving 0. The constant sort key is a
    // layout value: it takes no bit here and leaves the mask at 0.
    EXPECT_EQ(fillProperties.constantPaintBits(), 15u);
    EXPECT_EQ(fillProperties.constantsMask(), 0u);

    FillExtrusionLayer extrusion("e", "s");
    EXPECT_EQ(FillExtrusionLayerProperties(staticImmutableCast<FillExtrusionLayer::Impl>(extrusion.impl()))
                  .constantPaintBits(),
              15u);
    LineLayer line("l", "s");
    EXPECT_EQ(LineLayerProperties(staticImmutableCast<LineLayer::Impl>(line.impl())).constantPaintBits(), 255u);
    HeatmapLayer heatmap("h", "s");
    EXPECT_EQ(HeatmapLayerProperties(staticImmutableCast<HeatmapLayer::Impl>(heatmap.impl())).constantPaintBits(), 3u);
    RasterLayer raster("r", "s");
    EXPECT_EQ(RasterLayerProperties(staticImmutableCast<RasterLayer::Impl>(raster.impl())).constantPaintBits(), 0u);

    // An evaluated fill pattern kept as an expression clears bit 3; the fill-pattern expression
    // and the fill-sort-key expression both show in the mask.
    EXPECT_EQ(setJson(fill, "fill-pattern", R"(["image", ["get", "p"]])"), "");
    EXPECT_EQ(setJson(fill, "fill-sort-key", R"(["interpolate", ["linear"], ["zoom"], 0, 1, 5, 2])"), "");
    const auto& impl = static_cast<const FillLayer::Impl&>(*fill.impl());
    FillEvaluatedPaint evaluated;
    // The snapshot takes its paint from this struct, so the expression has to be copied from the
    // layer's paint into it by hand.
    evaluated.fillPattern = impl.paint.fillPattern.value.asExpression();
    const FillLayerProperties evaluatedFill(staticImmutableCast<FillLayer::Impl>(fill.impl()), CrossfadeParameters{},
                                            evaluated);
    // Clearing the pattern's bit, with value 8, leaves 7: the other three paint values are still
    // constant.
    EXPECT_EQ(evaluatedFill.constantPaintBits(), 15u & ~8u);
    // The mask is cut down to the two bits under test, so further bits it may hold do not matter.
    // The pattern brings the feature bit and the sort key the zoom bit.
    EXPECT_EQ(evaluatedFill.constantsMask() & (ExpressionDependency::Feature | ExpressionDependency::Zoom),
              ExpressionDependency::Feature | ExpressionDependency::Zoom);
}

TEST(LayerTypes, ClonesAndTransitionsOfTheOtherTypes) {
    FillLayer fill("f", "s");
    CountingObserver observer;
    fill.setObserver(&observer);
    EXPECT_EQ(setJson(fill, "fill-sort-key", "3"), "");
    EXPECT_EQ(setJson(fill, "fill-color", R"("red")"), "");
    EXPECT_EQ(setJson(fill, "fill-antialias-transition", R"({"duration": 100})"), "");
    EXPECT_EQ(setJson(fill, "fill-translate-anchor-transition", R"({"duration": 100})"), "");
    // Four sets succeed but only two are reported: the sort key and the color. Setting a
    // transition does not notify the observer.
    EXPECT_EQ(observer.changes, 2);
    // The JSON gives milliseconds while Duration counts nanoseconds, so 100 becomes 100 *
    // 1,000,000.
    EXPECT_EQ(fill.getFillAntialiasTransition().duration, std::optional<Duration>(100'000'000));
    // Layout keys have no transition, so the suffixed name is unknown to the layer, just as the
    // key of another layer type is.
    EXPECT_EQ(setJson(fill, "fill-sort-key-transition", R"({"duration": 100})"), "layer doesn't support this property");
    EXPECT_EQ(setJson(fill, "line-sort-key", "1"), "layer doesn't support this property");

    // The clone takes the new id and keeps the type, the source and the layout value. The color
    // and the two transitions set above are not carried over.
    const auto clone = fill.cloneRef("g");
    EXPECT_EQ(clone->serialize(), jsonValue(R"({"id": "g", "type": "fill", "source": "s",
                                                "layout": {"fill-sort-key": 3.0}})"));
    HillshadeLayer hillshade("h", "s");
    EXPECT_EQ(setJson(hillshade, "hillshade-shadow-color-transition", R"({"duration": 250})"), "");
    EXPECT_EQ(hillshade.getProperty("hillshade-shadow-color-transition").value, jsonValue(R"({"duration": 250})"));
    // Setting one transition leaves that of a neighbouring key undefined.
    EXPECT_EQ(hillshade.getProperty("hillshade-accent-color-transition").kind, StyleProperty::Kind::Undefined);
    // The suffix is accepted once only, and the last check shows that names are matched with
    // regard to case.
    EXPECT_EQ(setJson(hillshade, "hillshade-exaggeration-transition-transition", "{}"),
              "layer doesn't support this property");
    EXPECT_EQ(setJson(hillshade, "Hillshade-exaggeration", "1"), "layer doesn't support this property");
}
