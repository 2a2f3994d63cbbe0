/*
 * Checks the symbol layer from its property table to the Impl data that layout and rendering read.
 * Most tests build a fresh layer with symbol(), set properties through setJson, where an empty
 * string means success, and then read them back through getProperty, implOf or functions that take
 * an Impl. Setters replace the layer's Impl rather than edit it, so several tests hold an earlier
 * Impl and compare it with a later one. The two key lists at the top drive the table test, and
 * their order is part of what is checked.
 */
#include "layer_test_support.hpp"

#include <support/log_capture.hpp>
#include <vdr/style/layers/generated/symbol_layer_properties.hpp>
#include <vdr/style/layers/text_color_override.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace vdr;
using namespace vdr::style;
using namespace vdr::style::test;

namespace {

// The order matters: a key's index is its expected property id, and its transition key has that
// index plus 14. So icon-color is 0 and icon-color-transition is 14, while text-translate-anchor
// is 13 and its transition 27.
const std::vector<std::string> symbolPaint = {
    "icon-color",      "icon-halo-blur",        "icon-halo-color", "icon-halo-width",      "icon-opacity",
    "icon-translate",  "icon-translate-anchor", "text-color",      "text-halo-blur",       "text-halo-color",
    "text-halo-width", "text-opacity",          "text-translate",  "text-translate-anchor"};

// Layout keys with the kind of feature expression each takes, and whether it takes one.
const struct {
    const char* key;
    const char* expression;
    // True when a feature expression is accepted. Row order counts as well: the 43 rows take the
    // ids 28 to 70 in turn.
    bool data;
} symbolLayout[] = {
    {"icon-allow-overlap", R"(["to-boolean", ["get", "b"]])", false},
    {"icon-anchor", R"(["to-string", ["get", "a"]])", true},
    {"icon-ignore-placement", R"(["to-boolean", ["get", "b"]])", false},
    {"icon-image", R"(["image", ["get", "i"]])", true},
    {"icon-keep-upright", R"(["to-boolean", ["get", "b"]])", false},
    {"icon-offset", R"(["array", "number", 2, ["get", "o"]])", true},
    {"icon-optional", R"(["to-boolean", ["get", "b"]])", false},
    {"icon-padding", R"(["to-padding", ["get", "p"]])", true},
    {"icon-pitch-alignment", R"(["to-string", ["get", "a"]])", false},
    {"icon-rotate", R"(["get", "n"])", true},
    {"icon-rotation-alignment", R"(["to-string", ["get", "a"]])", false},
    {"icon-size", R"(["get", "n"])", true},
    {"icon-text-fit", R"(["to-string", ["get", "a"]])", false},
    {"icon-text-fit-padding", R"(["array", "number", 4, ["get", "o"]])", false},
    {"symbol-avoid-edges", R"(["to-boolean", ["get", "b"]])", false},
    {"symbol-placement", R"(["to-string", ["get", "a"]])", false},
    {"symbol-screen-space", R"(["to-boolean", ["get", "b"]])", false},
    {"symbol-sort-key", R"(["get", "n"])", true},
    {"symbol-spacing", R"(["get", "n"])", false},
    {"symbol-z-order", R"(["to-string", ["get", "a"]])", false},
    {"text-allow-overlap", R"(["to-boolean", ["get", "b"]])", false},
    {"text-anchor", R"(["to-string", ["get", "a"]])", true},
    {"text-field", R"(["format", ["get", "name"], {}])", true},
    {"text-font", R"(["array", "string", ["get", "f"]])", true},
    {"text-ignore-placement", R"(["to-boolean", ["get", "b"]])", false},
    {"text-justify", R"(["to-string", ["get", "a"]])", true},
    {"text-keep-upright", R"(["to-boolean", ["get", "b"]])", false},
    {"text-letter-spacing", R"(["get", "n"])", true},
    {"text-line-height", R"(["get", "n"])", false},
    {"text-max-angle", R"(["get", "n"])", false},
    {"text-max-width", R"(["get", "n"])", true},
    {"text-offset", R"(["array", "number", 2, ["get", "o"]])", true},
    {"text-optional", R"(["to-boolean", ["get", "b"]])", false},
    {"text-padding", R"(["get", "n"])", false},
    {"text-pitch-alignment", R"(["to-string", ["get", "a"]])", false},
    {"text-radial-offset", R"(["get", "n"])", true},
    {"text-rotate", R"(["get", "n"])", true},
    {"text-rotation-alignment", R"(["to-string", ["get", "a"]])", false},
    {"text-size", R"(["get", "n"])", true},
    {"text-transform", R"(["to-string", ["get", "a"]])", true},
    {"text-variable-anchor", R"(["array", "string", ["get", "v"]])", false},
    {"text-variable-anchor-offset", R"(["get", "v"])", true},
    {"text-writing-mode", R"(["array", "string", ["get", "w"]])", false},
};

std::unique_ptr<SymbolLayer> symbol() {
    return std::make_unique<SymbolLayer>("labels", "s");
}

// The cast is unchecked, so the layer must be a symbol layer. Fetch the reference again after a
// setter, because the layer then holds another Impl.
const SymbolLayer::Impl& implOf(const Layer& layer) {
    return static_cast<const SymbolLayer::Impl&>(*layer.impl());
}

}  // namespace

TEST(SymbolLayer, TableHasItsIdsAndEveryKeyItsDataRule) {
    ExpectedKeys expected;
    for (std::uint32_t i = 0; i < symbolPaint.size(); ++i) {
        expected.emplace_back(symbolPaint[i], i);
        expected.emplace_back(symbolPaint[i] + "-transition", 14 + i);
    }
    // Layout ids start after 14 paint keys and their 14 transitions.
    std::uint32_t id = 28;
    for (const auto& row : symbolLayout)
        expected.emplace_back(row.key, id++);
    expectTable(SymbolLayer::propertyTable(), expected);
    // 28 paint and transition entries plus 43 layout keys make 71. A new property has to change
    // this number and the lists above.
    EXPECT_EQ(expected.size(), 71u);

    for (const auto& row : symbolLayout) {
        // A new layer for each row keeps an earlier value from hiding what this expression did.
        auto layer = symbol();
        const std::string message = setJson(*layer, row.key, row.expression);
        if (row.data) {
            EXPECT_EQ(message, "") << row.key;
            EXPECT_EQ(layer->getProperty(row.key).kind, StyleProperty::Kind::Expression) << row.key;
        } else {
            EXPECT_EQ(message, "data expressions not supported") << row.key;
            // A refused expression must leave the property unset, not half applied.
            EXPECT_EQ(layer->getProperty(row.key).kind, StyleProperty::Kind::Undefined) << row.key;
        }
    }
    const std::set<std::string> dataPaint = {"icon-color",      "icon-halo-blur", "icon-halo-color", "icon-halo-width",
                                             "icon-opacity",    "text-color",     "text-halo-blur",  "text-halo-color",
                                             "text-halo-width", "text-opacity"};
    for (const auto& key : symbolPaint) {
        auto layer = symbol();
        const bool color = key.find("color") != std::string::npos;
        std::string expression = color ? R"(["to-color", ["get", "c"]])" : R"(["get", "n"])";
        // The longer name is tested first because "translate" is also found in "translate-anchor";
        // swapped, the anchor keys would be given a number array instead of a string expression.
        if (key.find("translate-anchor") != std::string::npos)
            expression = R"(["to-string", ["get", "a"]])";
        else if (key.find("translate") != std::string::npos)
            expression = R"(["array", "number", 2, ["get", "t"]])";
        // Ten of the fourteen paint keys take feature data. The translate and translate-anchor
        // keys of icon and text do not, and must give the error text.
        EXPECT_EQ(setJson(*layer, key, expression), dataPaint.count(key) ? "" : "data expressions not supported")
            << key;
    }
}

TEST(SymbolLayer, ConstantsReadBackInTheirKinds) {
    // Each row gives the input, the value read back and its kind. Read values are normalised: 14
    // becomes 14.0 and a colour becomes an rgba expression. Padding [1, 2] expands to [1, 2, 1,
    // 2], and it reads back with kind Expression although the input is a plain array, as does
    // text-variable-anchor-offset.
    const struct {
        const char* key;
        const char* json;
        const char* read;
        StyleProperty::Kind kind;
    } rows[] = {
        {"text-size", "14", "14.0", StyleProperty::Kind::Constant},
        {"icon-allow-overlap", "true", "true", StyleProperty::Kind::Constant},
        {"symbol-placement", R"("line-center")", R"("line-center")", StyleProperty::Kind::Constant},
        {"text-offset", "[1, 2]", "[1.0, 2.0]", StyleProperty::Kind::Constant},
        {"icon-text-fit-padding", "[1, 2, 3, 4]", "[1.0, 2.0, 3.0, 4.0]", StyleProperty::Kind::Constant},
        {"text-font", R"(["Noto Sans", "Arial"])", R"(["Noto Sans", "Arial"])", StyleProperty::Kind::Constant},
        {"text-variable-anchor", R"(["top", "bottom-left"])", R"(["top", "bottom-left"])",
         StyleProperty::Kind::Constant},
        {"text-writing-mode", R"(["vertical"])", R"(["vertical"])", StyleProperty::Kind::Constant},
        {"icon-padding", "[1, 2]", "[1.0, 2.0, 1.0, 2.0]", StyleProperty::Kind::Expression},
        {"text-variable-anchor-offset", R"(["top", [0, 1]])", R"(["top", [0.0, 1.0]])",
         StyleProperty::Kind::Expression},
        {"icon-color", R"("#ff0000")", R"(["rgba", 255.0, 0.0, 0.0, 1.0])", StyleProperty::Kind::Constant},
        {"icon-image", R"("marker")", R"({"name": "marker", "available": false})", StyleProperty::Kind::Constant},
    };
    for (const auto& row : rows) {
        auto layer = symbol();
        // A fatal check, since reading back a value that was never set would only add misleading
        // failures.
        ASSERT_EQ(setJson(*layer, row.key, row.json), "") << row.key;
        const StyleProperty read = layer->getProperty(row.key);
        EXPECT_EQ(read.value, jsonValue(row.read)) << row.key;
        EXPECT_EQ(read.kind, row.kind) << row.key;
    }
    auto layer = symbol();
    ASSERT_EQ(setJson(*layer, "text-field", R"("Main Street")"), "");
    const StyleProperty field = layer->getProperty("text-field");
    EXPECT_EQ(field.kind, StyleProperty::Kind::Constant);
    // Formatted text reads back as a map, so this checks that its sections are there instead of
    // comparing the whole value.
    EXPECT_EQ(field.value.get<PropertyMap>().count("sections"), 1u);
}

TEST(SymbolLayer, TokensAreConvertedForIconImageAndTextFieldOnly) {
    auto layer = symbol();
    EXPECT_EQ(setJson(*layer, "icon-image", R"("shield-{ref}")"), "");
    EXPECT_EQ(setJson(*layer, "text-field", R"("{name}")"), "");
    // Braces in a font name are ordinary characters: the value stays a constant and reads back
    // unchanged.
    EXPECT_EQ(setJson(*layer, "text-font", R"(["{font}"])"), "");
    EXPECT_EQ(layer->getProperty("icon-image").kind, StyleProperty::Kind::Expression);
    EXPECT_EQ(layer->getProperty("text-field").kind, StyleProperty::Kind::Expression);
    // A token stands for a feature property, so the converted field depends on the feature and not
    // just on the zoom.
    EXPECT_TRUE(implOf(*layer).layout.textField.isDataDriven());
    EXPECT_EQ(layer->getProperty("text-font").kind, StyleProperty::Kind::Constant);
    EXPECT_EQ(layer->getProperty("text-font").value, jsonValue(R"(["{font}"])"));
    // A text without tokens stays a constant.
    EXPECT_EQ(setJson(*layer, "icon-image", R"("shield")"), "");
    EXPECT_EQ(layer->getProperty("icon-image").kind, StyleProperty::Kind::Constant);
}

TEST(SymbolLayer, FontStacksOfTheLayers) {
    // Runs collectFontStacks over a list that holds just this layer's current Impl, so each call
    // sees the latest setters.
    auto stacksOf = [](const Layer& layer) {
        const std::vector<Immutable<Layer::Impl>> impls{layer.impl()};
        return collectFontStacks(impls);
    };
    auto layer = symbol();
    EXPECT_EQ(setJson(*layer, "text-font", R"(["A"])"), "");
    EXPECT_TRUE(stacksOf(*layer).empty()) << "no text-field, no stacks";

    EXPECT_EQ(setJson(*layer, "text-field", R"("x")"), "");
    EXPECT_EQ(stacksOf(*layer), (FontStackSet{{"A"}}));
    EXPECT_EQ(setUndefined(*layer, "text-font"), "");
    // With text-font unset but a text-field present, the default stack is reported; it is one
    // stack of two fonts, not two stacks.
    EXPECT_EQ(stacksOf(*layer), (FontStackSet{{"Open Sans Regular", "Arial Unicode MS Regular"}}));

    EXPECT_EQ(setJson(*layer, "text-font", R"(["step", ["zoom"], ["literal", ["A"]], 5, ["literal", ["B", "C"]]])"),
              "");
    // Every literal output of the step counts, whatever the zoom: ["A"] below 5 and ["B", "C"]
    // from 5 on become two separate stacks.
    EXPECT_EQ(stacksOf(*layer), (FontStackSet{{"A"}, {"B", "C"}}));
}

TEST(SymbolLayer, AFontExpressionWithoutLiteralOutputsWarnsOnceAndKeepsTheStacksBeforeIt) {
    vdr::test::LogCapture log;
    auto layer = symbol();
    EXPECT_EQ(setJson(*layer, "text-field", R"("x")"), "");
    // The middle output is computed from a feature property, so its fonts cannot be known without
    // a feature.
    EXPECT_EQ(setJson(*layer, "text-font",
                      R"(["step", ["zoom"], ["literal", ["A"]], 5, ["array", "string", ["get", "f"]], 8,
                          ["literal", ["Z"]]])"),
              "");
    const std::vector<Immutable<Layer::Impl>> impls{layer->impl()};
    // Collection stops at the first output that is not a literal. A comes before it and is kept; Z
    // comes after it and is missing, although it is a literal.
    EXPECT_EQ(collectFontStacks(impls), (FontStackSet{{"A"}}));
    const std::string warning =
        "Layer 'labels' has an invalid value for text-font and will not render text. Output values must be contained "
        "as literals within the expression.";
    // Waits until the warning has arrived before the lines are counted; otherwise the count could
    // run too early.
    ASSERT_TRUE(log.waitFor(warning, "WARNING"));
    const auto lines = log.all();
    // Counts matching lines rather than all lines, so unrelated log output does not disturb the
    // result.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(warning) != std::string::npos; }),
              1);
}

TEST(SymbolLayer, LayoutTextHoldsOnlyDefinedLayoutKeys) {
    // Cuts the layout object out of the grouping key. It starts after the first ",null,", which is
    // 6 characters long, and the final -1 drops the key's last character. A change to the key's
    // format breaks this helper first.
    auto layoutText = [](const Layer& layer) {
        const std::string key = layoutGroupingKey(*layer.impl());
        const auto start = key.find(",null,") + 6;
        return key.substr(start, key.size() - start - 1);
    };
    auto layer = symbol();
    EXPECT_EQ(layoutText(*layer), "{}");
    EXPECT_EQ(setJson(*layer, "text-color", R"("red")"), "");
    // text-color is a paint property, so setting it must leave the layout text empty.
    EXPECT_EQ(layoutText(*layer), "{}");
    EXPECT_EQ(setJson(*layer, "text-field", R"("Main")"), "");
    EXPECT_EQ(layoutText(*layer), R"({"text-field":["format","Main",{}]})");
    EXPECT_EQ(setJson(*layer, "icon-padding", "[2]"), "");
    EXPECT_EQ(setJson(*layer, "text-variable-anchor-offset", R"(["top", [0, 1.5]])"), "");
    EXPECT_EQ(setJson(*layer, "icon-image", R"("pin")"), "");
    // Keys appear in alphabetical order, not in the order they were set: icon-image was set last
    // and comes first. Values are written in their normalised form, so padding [2] appears as four
    // numbers and the plain text as a format expression.
    EXPECT_EQ(layoutText(*layer), R"({"icon-image":)" +
                                      stringify(expressionValueToValue(ExpressionValue(ResolvedImage("pin")))) +
                                      R"(,"icon-padding":[2.0,2.0,2.0,2.0],"text-field":["format","Main",{}],)"
                                      R"("text-variable-anchor-offset":["top",[0.0,1.5]]})");
}

TEST(SymbolLayer, TextColourIsALayoutDifferenceOnlyWhenTheFieldSetsColours) {
    // Builds two layers with the same text-field and different text-color values, so any layout
    // difference comes from the colour alone.
    auto differs = [](const char* textField, const char* colorA, const char* colorB) {
        auto a = symbol();
        auto b = symbol();
        EXPECT_EQ(setJson(*a, "text-field", textField), "");
        EXPECT_EQ(setJson(*b, "text-field", textField), "");
        EXPECT_EQ(setJson(*a, "text-color", colorA), "");
        EXPECT_EQ(setJson(*b, "text-color", colorB), "");
        return a->impl()->hasLayoutDifference(*b->impl());
    };
    // Only the first section sets its own colour; one such section is enough to make the layer
    // colour matter for layout.
    const char* coloured = R"(["format", "a", {"text-color": "blue"}, "b", {}])";
    EXPECT_FALSE(differs(R"("plain")", R"("red")", R"("green")"));
    EXPECT_TRUE(differs(coloured, R"("red")", R"("green")"));
    EXPECT_FALSE(differs(coloured, R"("red")", R"("red")"));
    // A constant against a zoom expression is not reported as a layout difference, even though the
    // field sets colours.
    EXPECT_FALSE(differs(coloured, R"("red")", R"(["step", ["zoom"], "red", 4, "blue"])"));
    // Nested below other nodes.
    EXPECT_TRUE(differs(R"(["case", ["has", "n"], ["format", ["get", "n"], {"text-color": "red"}], ""])", R"("red")",
                        R"("green")"));
    // A section with options other than text-color does not count as a colour override.
    EXPECT_FALSE(differs(R"(["format", ["get", "n"], {"font-scale": 1.2}])", R"("red")", R"("green")"));

    // A text-colour difference needs a text field at all.
    auto a = symbol();
    auto b = symbol();
    EXPECT_EQ(setJson(*a, "text-color", R"("red")"), "");
    EXPECT_EQ(setJson(*b, "text-color", R"("green")"), "");
    EXPECT_FALSE(a->impl()->hasLayoutDifference(*b->impl()));
    // Layout keys always differ; paint only when feature-dependent.
    EXPECT_EQ(setJson(*a, "icon-halo-width", R"(["get", "w"])"), "");
    // Only one side is feature-dependent here, which makes a paint key matter for layout.
    EXPECT_TRUE(a->impl()->hasLayoutDifference(*b->impl()));
    EXPECT_EQ(setJson(*b, "icon-halo-width", R"(["get", "w"])"), "");
    // Both sides now hold equal expressions, so the difference is gone; the text-color values
    // still differ but there is no text field.
    EXPECT_FALSE(a->impl()->hasLayoutDifference(*b->impl()));
    EXPECT_EQ(setJson(*b, "symbol-spacing", "100"), "");
    // A constant is enough for a layout key: 100 on one side against unset on the other.
    EXPECT_TRUE(a->impl()->hasLayoutDifference(*b->impl()));
}

// The Impl carries a flag saying whether its text-field sets colours. It has to be worked out anew
// when text-field changes and copied unchanged when another key does; hasLayoutDifference gives
// wrong answers for text-color if it goes stale.
TEST(SymbolLayer, TheColourOverrideFlagFollowsEveryNewTextField) {
    auto layer = symbol();
    EXPECT_EQ(setJson(*layer, "text-field", R"(["format", "a", {"text-color": "blue"}])"), "");
    EXPECT_TRUE(implOf(*layer).textFieldColorOverride);
    EXPECT_EQ(setJson(*layer, "text-size", "12"), "");
    EXPECT_TRUE(implOf(*layer).textFieldColorOverride) << "copies for other keys keep it";
    // Keeps the old Impl alive, so it can be checked after the layer has moved on to a new one.
    const auto coloured = layer->impl();

    // Replacing the field must not carry the old flag into the new Impl.
    EXPECT_EQ(setJson(*layer, "text-field", R"("plain")"), "");
    EXPECT_FALSE(implOf(*layer).textFieldColorOverride);
    // The old Impl keeps its flag, since replacing the field must not write to an Impl that others
    // may hold.
    EXPECT_TRUE(static_cast<const SymbolLayer::Impl&>(*coloured).textFieldColorOverride);
    auto other = layer->cloneRef("other");
    EXPECT_EQ(setJson(*other, "text-color", R"("green")"), "");
    // The clone has the same plain field, and its green text-color against an unset one is no
    // layout difference while the flag is false.
    EXPECT_FALSE(layer->impl()->hasLayoutDifference(*other->impl()));

    // An undefined field has no override, while a constant Formatted counts as soon as a section
    // carries a colour; no expression is needed.
    EXPECT_FALSE(hasTextColorOverride(StyleValue<Formatted>()));
    EXPECT_TRUE(hasTextColorOverride(
        StyleValue<Formatted>(Formatted({FormattedSection("a", std::nullopt, std::nullopt, Color{0, 0, 1, 1})}))));
}

// One thread compares two held Impls while this one keeps replacing the layer's Impl. This works
// only if an Impl is complete before it is shared and is not written afterwards; a flag computed
// lazily during the comparison would be a data race.
TEST(SymbolLayer, ComparisonsOnAnotherThreadSeeSettledImplsWhileTheMapThreadCopies) {
    auto layer = symbol();
    EXPECT_EQ(setJson(*layer, "text-field", R"(["format", "a", {"text-color": "blue"}])"), "");
    EXPECT_EQ(setJson(*layer, "text-color", R"("red")"), "");
    auto other = layer->cloneRef("other");
    EXPECT_EQ(setJson(*other, "text-field", R"(["format", "a", {"text-color": "blue"}])"), "");
    EXPECT_EQ(setJson(*other, "text-color", R"("green")"), "");
    // These handles keep both Impls alive for the thread, whatever the layer replaces meanwhile.
    const Immutable<Layer::Impl> held = layer->impl();
    const Immutable<Layer::Impl> otherHeld = other->impl();

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread renderSide([&] {
        while (!done.load()) {
            // Both fields set colours and the text colours are red and green, so the expected
            // answer is true every time.
            if (!held->hasLayoutDifference(*otherHeld))
                wrong.fetch_add(1);
        }
    });
    // Each call gives the layer a further Impl; the held one must not notice any of the 2000
    // changes.
    for (int i = 0; i < 2000; ++i)
        layer->setTextSize(static_cast<float>(i));
    // Must be set before join, or the thread's loop would not end.
    done = true;
    // The count is read after the join, when no further comparison can add to it.
    renderSide.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SymbolLayer, PaintChangesCloneAndSnapshot) {
    auto layer = symbol();
    CountingObserver observer;
    layer->setObserver(&observer);
    const auto before = layer->impl();
    EXPECT_EQ(setJson(*layer, "icon-color-transition", R"({"duration": 200})"), "");
    EXPECT_FALSE(layer->impl() == before);
    // A transition produces a new Impl but does not notify the observer.
    EXPECT_EQ(observer.changes, 0);
    EXPECT_EQ(setJson(*layer, "text-size", R"(["get", "size"])"), "");
    EXPECT_EQ(setJson(*layer, "symbol-spacing", R"(["get", "s"])"), "data expressions not supported");
    EXPECT_EQ(setJson(*layer, "text-halo-width", "2"), "");
    // The two notifications are for text-size and text-halo-width. The refused symbol-spacing
    // expression sends none.
    EXPECT_EQ(observer.changes, 2);

    const auto clone = layer->cloneRef("copy");
    const FeatureValue serialised = clone->serialize();
    // cloneRef copies the layout but not the paint: text-halo-width was set on the original and is
    // absent here.
    EXPECT_EQ(serialised.get<PropertyMap>().count("paint"), 0u);
    // The expression is serialised with the number check that conversion put around it, not as it
    // was typed.
    EXPECT_EQ(serialised.get<PropertyMap>().at("layout"), jsonValue(R"({"text-size": ["number", ["get", "size"]]})"));

    const SymbolLayerProperties zero(staticImmutableCast<SymbolLayer::Impl>(layer->impl()));
    // 1023 is ten set bits, one for each paint property that can take feature data. With no
    // evaluated values passed in, all of them count as constant.
    EXPECT_EQ(zero.constantPaintBits(), 1023u);
    EXPECT_EQ(zero.constantsMask(), ExpressionDependency::Feature);
    SymbolEvaluatedPaint evaluated;
    EXPECT_EQ(setJson(*layer, "text-opacity", R"(["get", "o"])"), "");
    // Only text-opacity is given its expression; the other evaluated members keep their defaults
    // and so still count as constant.
    evaluated.textOpacity = implOf(*layer).paint.textOpacity.value.asExpression();
    const SymbolLayerProperties evaluatedProperties(staticImmutableCast<SymbolLayer::Impl>(layer->impl()), evaluated);
    // Bit 9 stands for text-opacity. Clearing it takes 512 from 1023 and leaves 511.
    EXPECT_EQ(evaluatedProperties.constantPaintBits(), 1023u & ~(1u << 9));
}
