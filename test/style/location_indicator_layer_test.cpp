/*
 * Checks the location indicator layer through its name-based property interface: the key table,
 * conversion of JSON values, read-back, change notices, serialising and cloning. Values go in as
 * JSON text through setJson, which gives an empty string when the layer takes the value, and come
 * back through getProperty or a typed getter. Tests that need a layer build their own, so no state
 * passes from one to another.
 */
#include "layer_test_support.hpp"

#include <vdr/style/layers/generated/location_indicator_layer.hpp>
#include <vdr/style/layers/generated/location_indicator_layer_impl.hpp>
#include <vdr/style/layers/layer_factories.hpp>

#include <gtest/gtest.h>

namespace {

using namespace vdr;
using namespace vdr::style;
using namespace vdr::style::test;

TEST(LocationIndicatorLayer, TableHoldsTwentyThreeKeysInHashOrder) {
    // The numbers fall into three runs: 0 to 9 for the values, 10 to 19 for their transitions and
    // 20 to 22 for the images, which have no transition. A transition's number is its value's
    // number plus 10, so bearing is 3 and bearing-transition is 13. The rows stand in table order
    // because the loop below compares them by position.
    const ExpectedKeys expected{
        {"bearing-image-size", 4},
        {"perspective-compensation", 7},
        {"location", 6},
        {"bearing-image-size-transition", 14},
        {"accuracy-radius-color-transition", 12},
        {"accuracy-radius", 0},
        {"accuracy-radius-transition", 10},
        {"location-transition", 16},
        {"top-image-size-transition", 19},
        {"perspective-compensation-transition", 17},
        {"accuracy-radius-border-color", 1},
        {"bearing", 3},
        {"shadow-image", 21},
        {"top-image-size", 9},
        {"bearing-image", 20},
        {"shadow-image-size-transition", 18},
        {"accuracy-radius-border-color-transition", 11},
        {"bearing-transition", 13},
        {"accuracy-radius-color", 2},
        {"top-image", 22},
        {"shadow-image-size", 8},
        {"image-tilt-displacement-transition", 15},
        {"image-tilt-displacement", 5},
    };
    const auto table = LocationIndicatorLayer::propertyTable();
    expectTable(table, expected);
    // The stored order is the hash order itself.
    ASSERT_EQ(table.size(), expected.size());
    // The size check above must stop the test first, since this loop reads both tables up to the
    // expected size.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(table[i].name, expected[i].first) << i;
}

TEST(LocationIndicatorLayer, TypeInfoNeedsNothing) {
    const LayerTypeInfo* info = LocationIndicatorLayer::Impl::staticTypeInfo();
    EXPECT_STREQ(info->type, "location-indicator");
    EXPECT_EQ(info, locationIndicatorLayerTypeInfo());
    LocationIndicatorLayer layer("me");
    EXPECT_EQ(layer.getSourceID(), "");
}

TEST(LocationIndicatorLayer, ANewLayerHasEveryValueUndefined) {
    LocationIndicatorLayer layer("me");
    for (const auto& entry : LocationIndicatorLayer::propertyTable())
        EXPECT_EQ(layer.getProperty(std::string(entry.name)).kind, StyleProperty::Kind::Undefined) << entry.name;
    // A key outside the table reads as undefined too, so the kind alone does not tell an unset
    // property from an unknown name.
    EXPECT_EQ(layer.getProperty("no-such-key").kind, StyleProperty::Kind::Undefined);
}

struct SetCase {
    const char* name;
    const char* json;
    const char* error;  // "" when the value is taken
};

TEST(LocationIndicatorLayer, SettingByNameConvertsByTheValueType) {
    // A location takes a plain array of three numbers, so the literal expression and the pair are
    // both refused. An accuracy radius may follow the zoom but not feature data.
    const SetCase cases[] = {
        {"location", "[52.5, 13.4, 0]", ""},
        {"location", R"(["literal", [1, 2, 3]])", "(rejected)"},
        {"location", "[52.5, 13.4]", "(rejected)"},
        {"accuracy-radius", "12.5", ""},
        {"accuracy-radius", R"(["get", "x"])", "data expressions not supported"},
        {"accuracy-radius", R"(["interpolate", ["linear"], ["zoom"], 0, 1, 10, 100])", ""},
        {"accuracy-radius-color", R"x("rgba(0, 0, 255, 0.5)")x", ""},
        {"bearing", "370", ""},
        {"top-image", R"("puck")", ""},
        {"accuracy-radius-transition", R"({"duration": 300})", ""},
        {"unknown-key", "1", "layer doesn't support this property"},
    };
    for (const auto& c : cases) {
        // A new layer per case, so that no result depends on a value set before it.
        LocationIndicatorLayer layer("me");
        const std::string error = setJson(layer, c.name, c.json);
        // The marker stands for some error whose wording is left open; other cases must match the
        // text exactly.
        if (std::string(c.error) == "(rejected)")
            EXPECT_NE(error, "") << c.name << " " << c.json;
        else
            EXPECT_EQ(error, c.error) << c.name << " " << c.json;
    }
}

TEST(LocationIndicatorLayer, ValuesReadBackByKind) {
    LocationIndicatorLayer layer("me");
    ASSERT_EQ(setJson(layer, "location", "[52.5, 13.4, 0]"), "");
    const StyleProperty location = layer.getProperty("location");
    EXPECT_EQ(location.kind, StyleProperty::Kind::Constant);
    EXPECT_EQ(location.value, (FeatureValue(FeatureValueArray{52.5, 13.4, 0.0})));
    ASSERT_TRUE(layer.getLocation().isConstant());
    EXPECT_EQ(layer.getLocation().asConstant(), (std::array<double, 3>{52.5, 13.4, 0}));

    ASSERT_EQ(setJson(layer, "bearing", "370"), "");
    ASSERT_TRUE(layer.getBearing().isConstant());
    // Angles are brought into a single turn: 370 - 360 = 10.
    EXPECT_DOUBLE_EQ(layer.getBearing().asConstant().getAngle(), 10.0);

    EXPECT_EQ(layer.getProperty("accuracy-radius-transition").kind, StyleProperty::Kind::Undefined);
    ASSERT_EQ(setJson(layer, "accuracy-radius-transition", R"({"duration": 300})"), "");
    EXPECT_EQ(layer.getProperty("accuracy-radius-transition").kind, StyleProperty::Kind::Transition);

    ASSERT_EQ(setJson(layer, "accuracy-radius", R"(["interpolate", ["linear"], ["zoom"], 0, 1, 10, 100])"), "");
    EXPECT_EQ(layer.getProperty("accuracy-radius").kind, StyleProperty::Kind::Expression);
}

TEST(LocationIndicatorLayer, ValueSettersNotifyTransitionSettersDoNot) {
    LocationIndicatorLayer layer("me");
    CountingObserver observer;
    layer.setObserver(&observer);
    layer.setAccuracyRadius(5.0f);
    EXPECT_EQ(observer.changes, 1);
    // The same value again is no change, so the count stays at 1.
    layer.setAccuracyRadius(5.0f);
    EXPECT_EQ(observer.changes, 1);
    layer.setAccuracyRadiusTransition(TransitionTiming(300000000));
    EXPECT_EQ(observer.changes, 1);
    // Images are layout values, yet their setter notifies as the radius setter does: the count
    // goes from 1 to 2.
    layer.setTopImage(ResolvedImage("puck"));
    EXPECT_EQ(observer.changes, 2);
}

TEST(LocationIndicatorLayer, SerialisesPaintAndLayoutApart) {
    LocationIndicatorLayer layer("me");
    ASSERT_EQ(setJson(layer, "top-image", R"("puck")"), "");
    ASSERT_EQ(setJson(layer, "bearing", "90.5"), "");
    // Both sides go through stringify, so spaces and line breaks in the expected text do not
    // matter. The image was set as a plain name but is written as an object.
    EXPECT_EQ(stringify(layer.serialize()), stringify(jsonValue(R"({"id": "me", "type": "location-indicator",
        "paint": {"bearing": 90.5}, "layout": {"top-image": {"name": "puck", "available": false}}})")));
}

TEST(LocationIndicatorLayer, ACloneKeepsItsImagesAndDropsItsPaint) {
    LocationIndicatorLayer layer("me");
    ASSERT_EQ(setJson(layer, "top-image", R"("puck")"), "");
    ASSERT_EQ(setJson(layer, "accuracy-radius", "40"), "");
    ASSERT_EQ(setJson(layer, "accuracy-radius-transition", R"({"delay": 10})"), "");
    const auto clone = layer.cloneRef("you");
    EXPECT_EQ(clone->getID(), "you");
    EXPECT_EQ(clone->getProperty("top-image").kind, StyleProperty::Kind::Constant);
    // The original had both the radius and its transition set, so undefined here shows that
    // cloning leaves them out.
    EXPECT_EQ(clone->getProperty("accuracy-radius").kind, StyleProperty::Kind::Undefined);
    EXPECT_EQ(clone->getProperty("accuracy-radius-transition").kind, StyleProperty::Kind::Undefined);
}

}  // namespace
