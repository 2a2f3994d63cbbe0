/*
 * Exercises the base behaviour of style layers through circle and background layers. Values go in
 * mainly as JSON by property key and come back through getters, property lookups or the serialised
 * layer. Behind a layer stands an immutable impl that a real change replaces, so tests keep an
 * earlier handle and compare it to tell whether anything changed; an observer counts the changes
 * that are reported. The later tests also compare impls with each other, to decide whether a tile
 * layout must be rebuilt and whether two layers may share one.
 */
#include "layer_test_support.hpp"

#include <support/log_capture.hpp>
#include <vdr/style/layers/generated/background_layer_impl.hpp>
#include <vdr/style/layers/generated/background_layer_properties.hpp>
#include <vdr/style/layers/generated/circle_layer_impl.hpp>
#include <vdr/style/layers/generated/circle_layer_properties.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace vdr;
using namespace vdr::style;
using namespace vdr::style::test;

namespace {

// Depends on the feature, so it counts as a data expression.
constexpr const char* featureRadius = R"(["get", "r"])";
// Depends on the zoom alone: 1 at zoom 0, 5 at zoom 10 and, being linear, 3 at zoom 5.
constexpr const char* zoomRadius = R"(["interpolate", ["linear"], ["zoom"], 0, 1, 10, 5])";

}  // namespace

TEST(LayerTables, BackgroundAndCircleKeysHaveTheirIdsInHashOrder) {
    // Each transition key has the id of its value plus 3, the number of background paint
    // properties.
    expectTable(BackgroundLayer::propertyTable(), {{"background-color", 0},
                                                   {"background-opacity", 1},
                                                   {"background-pattern", 2},
                                                   {"background-color-transition", 3},
                                                   {"background-opacity-transition", 4},
                                                   {"background-pattern-transition", 5}});
    const std::vector<std::string> circlePaint = {
        "circle-blur",         "circle-color",     "circle-opacity",         "circle-pitch-alignment",
        "circle-pitch-scale",  "circle-radius",    "circle-stroke-color",    "circle-stroke-opacity",
        "circle-stroke-width", "circle-translate", "circle-translate-anchor"};
    ExpectedKeys circle;
    // The paint names hold ids 0 to 10 and their transitions follow 11 higher, so circle-radius is
    // 5 and circle-radius-transition 16. The sort key then takes 22, the next free id; it is a
    // layout property and has no transition.
    for (std::uint32_t i = 0; i < circlePaint.size(); ++i) {
        circle.emplace_back(circlePaint[i], i);
        circle.emplace_back(circlePaint[i] + "-transition", i + 11);
    }
    circle.emplace_back("circle-sort-key", 22);
    expectTable(CircleLayer::propertyTable(), circle);
}

TEST(LayerTables, KeysAreMatchedExactly) {
    CircleLayer layer("c", "s");
    // Near misses of real keys: wrong case, a last letter changed, a trailing space, a doubled
    // suffix, a letter too many or too few. A lookup that compared only hashes or prefixes could
    // take some of them for the real key.
    for (const char* name : {"circle-sort-key-transition", "Circle-radius", "circle-radiux", "circle-radius ",
                             "circle-radius-transition-transition", "filters", "sourc", ""}) {
        EXPECT_EQ(setJson(layer, name, "1"), "layer doesn't support this property") << name;
        EXPECT_EQ(layer.getProperty(name).kind, StyleProperty::Kind::Undefined) << name;
    }
    // The number 1 would have been a valid zoom, so an infinite bound shows that no rejected name
    // ended up there.
    EXPECT_TRUE(std::isinf(layer.getMinZoom()));
}

TEST(LayerBase, NewLayersSerialiseOnlyTheirIdentity) {
    CircleLayer circle("c", "s");
    // Infinite bounds mean no limit and are the defaults, which is why the serialised layer leaves
    // them out.
    EXPECT_EQ(circle.getMinZoom(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(circle.getMaxZoom(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(circle.serialize(), jsonValue(R"({"id": "c", "type": "circle", "source": "s"})"));
    circle.setSourceLayer("roads");
    EXPECT_EQ(circle.serialize(),
              jsonValue(R"({"id": "c", "type": "circle", "source": "s", "source-layer": "roads"})"));

    BackgroundLayer background("b");
    EXPECT_EQ(background.serialize(), jsonValue(R"({"id": "b", "type": "background"})"));
}

TEST(LayerBase, GenericKeysSerialiseAndVisibilityRoundTrips) {
    CircleLayer layer("c", "s");
    EXPECT_EQ(setJson(layer, "minzoom", "2.5"), "");
    EXPECT_EQ(setJson(layer, "maxzoom", "14.5"), "");
    EXPECT_EQ(setJson(layer, "filter", R"(["==", ["get", "kind"], "park"])"), "");
    EXPECT_EQ(setJson(layer, "visibility", R"("none")"), "");
    // The sort key is a layout property, so it is expected beside visibility under layout, while
    // zoom bounds and filter stand at the top level.
    EXPECT_EQ(setJson(layer, "circle-sort-key", "3.5"), "");
    EXPECT_EQ(layer.getVisibility(), VisibilityType::None);
    const FeatureValue serialised = layer.serialize();
    EXPECT_EQ(serialised, jsonValue(R"({"id": "c", "type": "circle", "source": "s", "minzoom": 2.5, "maxzoom": 14.5,
                                        "filter": ["==", ["get", "kind"], "park"],
                                        "layout": {"visibility": "none", "circle-sort-key": 3.5}})"))
        << stringify(serialised);

    // Reading the serialised visibility back into a fresh layer gives the same layer.
    CircleLayer copy("c", "s");
    const auto& members = serialised.get<PropertyMap>();
    const auto& layout = members.at("layout").get<PropertyMap>();
    EXPECT_EQ(copy.setProperty("visibility", makeValueConvertible(layout.at("visibility"))), std::nullopt);
    EXPECT_EQ(copy.getVisibility(), VisibilityType::None);

    // Undefining the key brings back the default, visible, and the key disappears from the
    // serialised layout instead of being written as visible.
    EXPECT_EQ(setUndefined(layer, "visibility"), "");
    EXPECT_EQ(layer.getVisibility(), VisibilityType::Visible);
    EXPECT_EQ(layer.serialize().get<PropertyMap>().at("layout"), jsonValue(R"({"circle-sort-key": 3.5})"));
}

TEST(LayerBase, GenericKeyErrorsAreTheConvertersAndChangeNothing) {
    CircleLayer layer("c", "s");
    CountingObserver observer;
    layer.setObserver(&observer);
    const struct {
        const char* key;
        const char* json;
        const char* message;
    } cases[] = {
        {"visibility", R"("hidden")", "value must be a valid enumeration value"},
        {"visibility", "1", "value must be a string"},
        {"minzoom", R"("2")", "value must be a number"},
        {"maxzoom", "true", "value must be a number"},
        {"source", "3", "value must be a string"},
        {"source-layer", "[]", "value must be a string"},
    };
    // The handle is held across all the refused values; comparing it afterwards shows that none of
    // them replaced the impl.
    const auto before = layer.impl();
    for (const auto& c : cases)
        EXPECT_EQ(setJson(layer, c.key, c.json), c.message) << c.key << " " << c.json;
    EXPECT_TRUE(layer.impl() == before);
    EXPECT_EQ(observer.changes, 0);

    EXPECT_EQ(setJson(layer, "filter", R"(["==", ["get", "a"], 1])"), "");
    const Filter filter = layer.getFilter();
    // The message is not pinned, only that there is one; the filter set before must survive the
    // refusal.
    EXPECT_NE(setJson(layer, "filter", R"(["frobnicate", 1])"), "");
    EXPECT_TRUE(layer.getFilter() == filter);
}

TEST(LayerBase, EqualValuesKeepTheImplAndNotifyNobody) {
    CircleLayer layer("c", "s");
    CountingObserver observer;
    layer.setObserver(&observer);

    EXPECT_EQ(setJson(layer, "circle-radius", "5"), "");
    const auto afterFirst = layer.impl();
    EXPECT_EQ(setJson(layer, "circle-radius", "5"), "");
    EXPECT_TRUE(layer.impl() == afterFirst);
    // Two calls, one change: the second 5 equals the stored value.
    EXPECT_EQ(observer.changes, 1);

    EXPECT_EQ(setJson(layer, "minzoom", "5"), "");
    EXPECT_EQ(setJson(layer, "minzoom", "5"), "");
    // Visible is already the default, so this counts as no change. The total of 2 is one for the
    // radius and one for the first minzoom.
    EXPECT_EQ(setJson(layer, "visibility", R"("visible")"), "");
    EXPECT_EQ(observer.changes, 2);

    // Equal expressions are equal values too.
    EXPECT_EQ(setJson(layer, "circle-color", R"(["to-color", ["get", "c"]])"), "");
    const auto afterExpression = layer.impl();
    // The same text is parsed again here, so the new expression has to be recognised by its
    // content.
    EXPECT_EQ(setJson(layer, "circle-color", R"(["to-color", ["get", "c"]])"), "");
    EXPECT_TRUE(layer.impl() == afterExpression);
    EXPECT_EQ(observer.changes, 3);

    // A null observer detaches the old one: the radius below does change, but the count stays at
    // 3.
    layer.setObserver(nullptr);
    EXPECT_EQ(setJson(layer, "circle-radius", "6"), "");
    EXPECT_EQ(observer.changes, 3);
}

TEST(LayerBase, ImplsHeldFromBeforeAChangeStayAsTheyWere) {
    CircleLayer layer("c", "s");
    layer.setCircleRadius(5.0f);
    // Taken after radius 5 and before the other changes, so it has to keep 5 and the empty source
    // layer whatever is set later.
    const Immutable<Layer::Impl> held = layer.impl();
    layer.setCircleRadius(7.0f);
    layer.setSourceLayer("water");
    layer.setCircleRadiusTransition(TransitionTiming(1000));
    EXPECT_EQ(setJson(layer, "source", R"("other")"), "");

    const auto& old = static_cast<const CircleLayer::Impl&>(*held);
    EXPECT_EQ(old.paint.circleRadius.value.asConstant(), 5.0f);
    EXPECT_EQ(old.sourceLayer, "");
    EXPECT_EQ(old.source, "s");
    EXPECT_FALSE(old.paint.circleRadius.transition.isDefined());
    EXPECT_EQ(layer.getCircleRadius().asConstant(), 7.0f);
    EXPECT_EQ(layer.getSourceID(), "other");
}

TEST(LayerBase, SourceAndSourceLayerChangesAreNotReported) {
    CircleLayer layer("c", "s");
    CountingObserver observer;
    layer.setObserver(&observer);
    // The key taken before the changes shows that they are real: it differs afterwards although
    // the observer counted nothing. A holder of grouping keys therefore cannot rely on the
    // observer to learn of a new source.
    const std::string keyBefore = layoutGroupingKey(*layer.impl());
    EXPECT_EQ(setJson(layer, "source-layer", R"("roads")"), "");
    EXPECT_EQ(setJson(layer, "source", R"("t")"), "");
    EXPECT_EQ(observer.changes, 0);
    EXPECT_EQ(layer.getSourceLayer(), "roads");
    EXPECT_NE(layoutGroupingKey(*layer.impl()), keyBefore);
    EXPECT_EQ(layer.serialize().get<PropertyMap>().at("source-layer"), FeatureValue("roads"));
}

TEST(LayerBase, SourceKeysOnALayerWithoutSourceAreLoggedAndIgnored) {
    vdr::test::LogCapture log;
    BackgroundLayer layer("sky");
    // The empty message means success: a layer type without a source drops the value with a
    // warning and does not fail.
    EXPECT_EQ(setJson(layer, "source", R"("s")"), "");
    EXPECT_TRUE(log.waitFor("'source' property cannot be set tothe layer sky", "WARNING"));
    EXPECT_EQ(setJson(layer, "source-layer", R"("l")"), "");
    EXPECT_TRUE(log.waitFor("'source-layer' property cannot be set tothe layer sky", "WARNING"));
    EXPECT_EQ(layer.getSourceID(), "");
    EXPECT_EQ(layer.getSourceLayer(), "");
    // The value is still checked first.
    EXPECT_EQ(setJson(layer, "source", "1"), "value must be a string");
}

TEST(LayerBase, TransitionsAreStoredReadBackAndNeverReported) {
    CircleLayer layer("c", "s");
    CountingObserver observer;
    layer.setObserver(&observer);
    EXPECT_EQ(layer.getProperty("circle-radius-transition").kind, StyleProperty::Kind::Undefined);
    EXPECT_EQ(setJson(layer, "circle-radius-transition", R"({"duration": 300})"), "");
    // The anchor takes a transition too, and both members are kept; the radius above gives only a
    // duration, and its missing delay is left out when read back.
    EXPECT_EQ(setJson(layer, "circle-translate-anchor-transition", R"({"duration": 10, "delay": 20})"), "");
    EXPECT_EQ(observer.changes, 0);
    const StyleProperty radius = layer.getProperty("circle-radius-transition");
    EXPECT_EQ(radius.kind, StyleProperty::Kind::Transition);
    EXPECT_EQ(stringify(radius.value), R"({"duration":300})");
    EXPECT_EQ(layer.getProperty("circle-translate-anchor-transition").value,
              jsonValue(R"({"duration":10,"delay":20})"));
    // 300 milliseconds are 300 times 1,000,000, or 300,000,000 nanoseconds.
    EXPECT_EQ(layer.getCircleRadiusTransition().duration, std::optional<Duration>(300'000'000));
    EXPECT_EQ(layer.serialize().get<PropertyMap>().at("paint"),
              jsonValue(R"({"circle-radius-transition": {"duration": 300},
                            "circle-translate-anchor-transition": {"duration": 10, "delay": 20}})"));
    EXPECT_NE(setJson(layer, "circle-radius-transition", "5"), "");
}

TEST(LayerBase, ValuesReadBackAsConstantsOrExpressions) {
    CircleLayer layer("c", "s");
    EXPECT_EQ(setJson(layer, "circle-pitch-scale", R"("viewport")"), "");
    EXPECT_EQ(setJson(layer, "circle-color", R"("red")"), "");
    EXPECT_EQ(setJson(layer, "circle-translate", "[1, 2]"), "");
    EXPECT_EQ(setJson(layer, "circle-radius", zoomRadius), "");

    const StyleProperty scale = layer.getProperty("circle-pitch-scale");
    EXPECT_EQ(scale.kind, StyleProperty::Kind::Constant);
    EXPECT_EQ(scale.value, FeatureValue("viewport"));
    const StyleProperty color = layer.getProperty("circle-color");
    EXPECT_EQ(color.kind, StyleProperty::Kind::Constant);
    // A colour name does not survive as text: it comes back as an rgba expression with channels
    // from 0 to 255 and alpha from 0 to 1, though its kind is still constant.
    EXPECT_EQ(stringify(color.value), R"(["rgba",255.0,0.0,0.0,1.0])");
    EXPECT_EQ(layer.getProperty("circle-translate").value, jsonValue("[1.0, 2.0]"));
    const StyleProperty radius = layer.getProperty("circle-radius");
    EXPECT_EQ(radius.kind, StyleProperty::Kind::Expression);
    EXPECT_EQ(radius.value, layer.getCircleRadius().asExpression().getExpression().serialize());
    EXPECT_EQ(layer.getProperty("circle-blur").kind, StyleProperty::Kind::Undefined);

    EXPECT_EQ(setJson(layer, "circle-pitch-scale", R"("sideways")"), "value must be a valid enumeration value");
    EXPECT_EQ(layer.getProperty("circle-pitch-scale").value, FeatureValue("viewport"));
}

TEST(LayerBase, DataExpressionsWhereThePropertyTakesThem) {
    const struct {
        const char* key;
        bool accepted;
    } circleCases[] = {
        {"circle-radius", true},
        {"circle-sort-key", true},
        {"circle-color", true},
        {"circle-stroke-width", true},
        {"circle-translate", false},
        {"circle-pitch-alignment", false},
        {"circle-translate-anchor", false},
    };
    const std::map<std::string, std::string> featureExpressions = {
        {"circle-color", R"(["to-color", ["get", "c"]])"},
        {"circle-translate", R"(["literal", [1, 2]])"},
        {"circle-pitch-alignment", R"(["to-string", ["get", "a"]])"},
        {"circle-translate-anchor", R"(["to-string", ["get", "a"]])"},
    };
    for (const auto& c : circleCases) {
        CircleLayer layer("c", "s");
        auto it = featureExpressions.find(c.key);
        // Properties without an entry in the map take a number and use the radius expression.
        std::string expression = it == featureExpressions.end() ? featureRadius : it->second;
        // Translate needs two numbers that come from the feature: a literal array would not depend
        // on it and so would not test the refusal.
        if (std::string(c.key) == "circle-translate")
            expression = R"(["array", "number", 2, ["get", "t"]])";
        const auto before = layer.impl();
        const std::string message = setJson(layer, c.key, expression);
        if (c.accepted) {
            EXPECT_EQ(message, "") << c.key;
            EXPECT_EQ(layer.getProperty(c.key).kind, StyleProperty::Kind::Expression) << c.key;
        } else {
            EXPECT_EQ(message, "data expressions not supported") << c.key;
            EXPECT_TRUE(layer.impl() == before) << c.key;
        }
    }
    BackgroundLayer background("b");
    EXPECT_EQ(setJson(background, "background-opacity", featureRadius), "data expressions not supported");
    EXPECT_EQ(setJson(background, "background-color", R"(["to-color", ["get", "c"]])"),
              "data expressions not supported");
    EXPECT_EQ(setJson(background, "background-pattern", R"(["image", ["get", "p"]])"),
              "data expressions not supported");
    // The same property takes an expression of zoom alone, so the refusals above are about feature
    // data and not about expressions as such.
    EXPECT_EQ(setJson(background, "background-opacity", zoomRadius), "");
}

TEST(LayerBase, CloneKeepsLayoutAndFilterAndDropsPaint) {
    CircleLayer layer("c", "s");
    EXPECT_EQ(setJson(layer, "circle-sort-key", "4"), "");
    EXPECT_EQ(setJson(layer, "circle-radius", "5"), "");
    EXPECT_EQ(setJson(layer, "circle-radius-transition", R"({"duration": 5})"), "");
    EXPECT_EQ(setJson(layer, "filter", R"(["has", "x"])"), "");
    EXPECT_EQ(setJson(layer, "source-layer", R"("pois")"), "");
    EXPECT_EQ(setJson(layer, "maxzoom", "12"), "");
    CountingObserver observer;
    layer.setObserver(&observer);

    // The clone is a layer of the same type under a new id. Radius and its transition are paint
    // and are missing from the JSON below, while the sort key, filter, source layer and zoom bound
    // are carried over.
    std::unique_ptr<Layer> clone = layer.cloneRef("c2");
    ASSERT_TRUE(dynamic_cast<CircleLayer*>(clone.get()));
    EXPECT_EQ(clone->serialize(),
              jsonValue(R"({"id": "c2", "type": "circle", "source": "s", "source-layer": "pois", "maxzoom": 12.0,
                            "filter": ["has", "x"], "layout": {"circle-sort-key": 4.0}})"));
    EXPECT_TRUE(clone->getFilter() == layer.getFilter());
    // The observer belongs to the original alone, so a change to the clone leaves its count at 0.
    EXPECT_EQ(setJson(*clone, "circle-radius", "1"), "");
    EXPECT_EQ(observer.changes, 0);
    EXPECT_EQ(layer.getID(), "c");
}

TEST(LayerBase, LayoutTextAndDifferencesOfCircles) {
    CircleLayer layer("c", "s");
    // A circle without layout properties still writes an empty object as the last part of its key,
    // which separates it from the null of a layer type that has no layout.
    EXPECT_EQ(layoutGroupingKey(*layer.impl()).substr(layoutGroupingKey(*layer.impl()).size() - 3), "{}]");
    BackgroundLayer background("b");
    const std::string backgroundKey = layoutGroupingKey(*background.impl());
    EXPECT_EQ(backgroundKey.substr(backgroundKey.rfind(',')), ",null]");  // no layout text at all

    // Each row changes a copy of one base layer and says whether a tile layout must be rebuilt.
    const struct {
        const char* what;
        const char* key;
        const char* json;
        // True where the change calls for a new tile layout. A radius that goes from 5 to 9 or to
        // a zoom expression needs none, but one read from each feature does.
        bool difference;
    } rows[] = {
        {"radius constant", "circle-radius", "9", false},
        {"radius zoom expression", "circle-radius", zoomRadius, false},
        {"radius feature expression", "circle-radius", featureRadius, true},
        {"sort key", "circle-sort-key", "2", true},
        {"visibility", "visibility", R"("none")", true},
        {"filter", "filter", R"(["has", "y"])", true},
        {"minzoom", "minzoom", "3", false},
        {"maxzoom", "maxzoom", "3", false},
        {"source layer", "source-layer", R"("other")", false},
        {"source", "source", R"("other")", false},
        {"transition", "circle-radius-transition", R"({"duration": 1})", false},
        {"translate", "circle-translate", "[3, 3]", false},
    };
    for (const auto& row : rows) {
        CircleLayer base("c", "s");
        EXPECT_EQ(setJson(base, "circle-radius", "5"), "");
        // Both layers start with radius 5, so the row's key is the only difference between them.
        // The comparison is then made in both directions, since the answer must not depend on
        // which layer came first.
        CircleLayer changed("c", "s");
        EXPECT_EQ(setJson(changed, "circle-radius", "5"), "");
        EXPECT_EQ(setJson(changed, row.key, row.json), "") << row.what;
        EXPECT_EQ(changed.impl()->hasLayoutDifference(*base.impl()), row.difference) << row.what;
        EXPECT_EQ(base.impl()->hasLayoutDifference(*changed.impl()), row.difference) << row.what;
    }
    // Two filters of equal text are still different objects.
    CircleLayer a("c", "s");
    // Each filter is parsed on its own and the comparison does not look into the text, so an equal
    // filter on a separate layer still counts as a difference.
    CircleLayer b("c", "s");
    EXPECT_EQ(setJson(a, "filter", R"(["has", "x"])"), "");
    EXPECT_EQ(setJson(b, "filter", R"(["has", "x"])"), "");
    EXPECT_TRUE(a.impl()->hasLayoutDifference(*b.impl()));
    // Background never needs a layout.
    BackgroundLayer hidden("b");
    EXPECT_EQ(setJson(hidden, "visibility", R"("none")"), "");
    EXPECT_FALSE(hidden.impl()->hasLayoutDifference(*background.impl()));
}

TEST(LayerBase, GroupingKeysAreEqualExactlyForLayersThatShareALayout) {
    auto make = [](const char* key, const char* json) {
        auto layer = std::make_unique<CircleLayer>("c", "s");
        EXPECT_EQ(setJson(*layer, "source-layer", R"("pois")"), "");
        if (key) {
            EXPECT_EQ(setJson(*layer, key, json), "") << key;
        }
        return layer;
    };
    const std::string base = layoutGroupingKey(*make(nullptr, nullptr)->impl());
    // A different id and paint values share the key.
    auto other = make("circle-radius", "12");
    EXPECT_EQ(setJson(*other, "circle-color", R"("blue")"), "");
    EXPECT_EQ(layoutGroupingKey(*other->impl()), base);
    EXPECT_EQ(layoutGroupingKey(*CircleLayer("other-id", "s").cloneRef("x")->impl()),
              layoutGroupingKey(*CircleLayer("c", "s").impl()));

    // Every one of these makes a key of its own: the two infinite bounds included.
    std::set<std::string> keys{base};
    const std::pair<const char*, const char*> changes[] = {
        {"minzoom", "0"},
        {"maxzoom", "0"},
        {"minzoom", "1e40"},
        {"maxzoom", "-1e40"},
        {"source-layer", R"("x")"},
        {"source", R"("t")"},
        {"visibility", R"("none")"},
        {"filter", R"(["has", "a"])"},
        {"circle-sort-key", "1"},
        {"circle-sort-key", featureRadius},
    };
    for (const auto& [key, json] : changes) {
        const auto layer = make(key, json);
        // insert reports false for a text already in the set, so each key is compared with the
        // base and with all keys before it, not with the base alone.
        EXPECT_TRUE(keys.insert(layoutGroupingKey(*layer->impl())).second) << key << " " << json;
    }
    // 1e40 overflows a float: minzoom +inf and maxzoom -inf must differ from the defaults.
    EXPECT_EQ(make("minzoom", "1e40")->getMinZoom(), std::numeric_limits<float>::infinity());
    EXPECT_NE(layoutGroupingKey(*CircleLayer("c", "s").impl()), layoutGroupingKey(*BackgroundLayer("c").impl()));
}

TEST(LayerBase, LayoutValuesBeyondTheFloatRangeKeepTheirGroupingKeysApart) {
    // Each text overflows a float to an infinity; a host can also pass NaN.
    // Layers whose layouts differ must never share one.
    const char* values[] = {"1e40", "-1e40", "3"};
    std::set<std::string> keys;
    for (const char* value : values) {
        CircleLayer layer("c", "s");
        EXPECT_EQ(setJson(layer, "circle-sort-key", value), "") << value;
        keys.insert(layoutGroupingKey(*layer.impl()));
    }
    CircleLayer notANumber("c", "s");
    // JSON has no way to write NaN, so this value goes in through the setter.
    notANumber.setCircleSortKey(std::numeric_limits<float>::quiet_NaN());
    keys.insert(layoutGroupingKey(*notANumber.impl()));
    // Positive infinity, negative infinity, 3 and NaN: four values, four keys.
    EXPECT_EQ(keys.size(), 4u);

    CircleLayer positive("c", "s");
    CircleLayer negative("c", "s");
    EXPECT_EQ(setJson(positive, "circle-sort-key", "1e40"), "");
    EXPECT_EQ(setJson(negative, "circle-sort-key", "-1e40"), "");
    // The keys only have to differ if the layouts do, so that is established first.
    ASSERT_TRUE(positive.impl()->hasLayoutDifference(*negative.impl()));
    EXPECT_NE(layoutGroupingKey(*positive.impl()), layoutGroupingKey(*negative.impl()));
    // Equal layouts still give equal keys.
    EXPECT_EQ(layoutGroupingKey(*positive.impl()), layoutGroupingKey(*positive.cloneRef("other")->impl()));
}

TEST(LayerBase, SnapshotsReportConstantBitsAndDependencies) {
    CircleLayer layer("c", "s");
    const auto* impl = &static_cast<const CircleLayer::Impl&>(*layer.impl());
    // Made without evaluated paint, so the values have their defaults and are constant: the seven
    // bits of 0x7f are set and there is no dependency.
    CircleLayerProperties zero(staticImmutableCast<CircleLayer::Impl>(layer.impl()));
    EXPECT_EQ(zero.constantPaintBits(), 0x7fu);
    EXPECT_EQ(zero.constantsMask(), 0u);
    EXPECT_EQ(&zero.layerImpl(), impl);

    EXPECT_EQ(setJson(layer, "circle-radius", featureRadius), "");
    EXPECT_EQ(setJson(layer, "circle-sort-key", zoomRadius), "");
    // The impl has been replaced since the first snapshot was made, so it is fetched again.
    const auto& circleImpl = static_cast<const CircleLayer::Impl&>(*layer.impl());
    CircleEvaluatedPaint evaluated;
    // Puts the feature expression where a constant would be after evaluation, which clears one
    // bit: 0x7f without 1 << 3, or 8, is 0x77.
    evaluated.circleRadius = circleImpl.paint.circleRadius.value.asExpression();
    CircleLayerProperties properties(staticImmutableCast<CircleLayer::Impl>(layer.impl()), evaluated);
    EXPECT_EQ(properties.constantPaintBits(), 0x7fu & ~(1u << 3));
    // The feature part comes from the radius and the zoom part from the sort key, a layout
    // property, so the mask covers more than paint.
    EXPECT_EQ(properties.constantsMask(), ExpressionDependency::Feature | ExpressionDependency::Zoom);

    BackgroundLayer background("b");
    BackgroundLayerProperties backgroundProperties(staticImmutableCast<BackgroundLayer::Impl>(background.impl()));
    EXPECT_EQ(backgroundProperties.constantPaintBits(), 0u);
}

TEST(LayerBase, WeakHandlesAndPeersEndWithTheLayer) {
    static int freed = 0;
    // Set back to 0 because a static keeps its value when the tests are repeated in one process.
    freed = 0;
    // Declared outside the block so that it outlives the layer and can be asked afterwards.
    WeakHandle<Layer> handle;
    {
        CircleLayer layer("c", "s");
        layer.setPeer(&freed, [](void* p) { ++*static_cast<int*>(p); });
        handle = layer.makeWeakPtr();
        auto lock = handle.lock();
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->getID(), "c");
    }
    EXPECT_TRUE(handle.expired());
    EXPECT_FALSE(handle.lock());
    // The peer's deleter ran with the pointer given to setPeer, and just once.
    EXPECT_EQ(freed, 1);
}
