/*
 * Feeds layer JSON through the conversion and checks the message of a refusal or the members of
 * the layer it makes. The refusal tests depend on order: the conversion stops at the first flaw it
 * meets, so a text with several flaws shows which member is read first. Full layers are read back
 * through their getters, and the last test applies paint to a layer that already exists, where a
 * refusal leaves the earlier members changed.
 */
#include "style_test_util.hpp"

#include <vdr/style/conversion/layer.hpp>
#include <vdr/style/layers/generated/background_layer.hpp>
#include <vdr/style/layers/generated/circle_layer.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::conversionMessage;
using vdr::style::test::fromJson;
using LayerPtr = std::unique_ptr<Layer>;

TEST(LayerConversion, MessagesInTheirOrder) {
    // Missing and mistyped members have messages of their own for id and type, but a circle
    // without a source and one with source 3 get the same message from the layer creation.
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", "layer must be an object"},
        {R"({"type": "circle"})", "layer must have an id"},
        {R"({"id": 1, "type": "circle"})", "layer id must be a string"},
        {R"({"id": "a"})", "layer must have a type"},
        {R"({"id": "a", "type": ["circle"]})", "layer type must be a string"},
        {R"({"id": "a", "type": "Fill", "source": "s"})", "Unsupported layer type! Null factory for type: Fill"},
        {R"({"id": "a", "type": "circle"})", "Error parsing layer a of type: circle"},
        {R"({"id": "a", "type": "circle", "source": 3})", "Error parsing layer a of type: circle"},
        {R"({"id": "a", "type": "custom-drawable"})", "Error parsing layer a of type: custom-drawable"},
        // The zoom bounds are set first: the later flaws are never looked at.
        {R"({"id": "a", "type": "background", "minzoom": "1", "layout": [], "paint": []})", "value must be a number"},
        {R"({"id": "a", "type": "background", "maxzoom": null})", "value must be a number"},
        {R"({"id": "a", "type": "circle", "source": "s", "filter": ["==", 1]})", "Expected two or three arguments."},
        {R"({"id": "a", "type": "circle", "source": "s", "source-layer": 7})", "value must be a string"},
        {R"({"id": "a", "type": "background", "layout": []})", "layout must be an object"},
        {R"({"id": "a", "type": "background", "paint": []})", "paint must be an object"},
        // The first refused layout member ends the conversion; "paint" is not read.
        {R"({"id": "a", "type": "background", "layout": {"line-cap": "round", "visibility": 3}, "paint": []})",
         "layer doesn't support this property"},
        {R"({"id": "a", "type": "background", "paint": {"background-color": 5}})", "value must be a string"},
    };
    for (const auto& [json, message] : cases)
        EXPECT_EQ(conversionMessage<LayerPtr>(json), message) << json;
}

TEST(LayerConversion, SetsEveryMember) {
    std::string error;
    auto converted = fromJson<LayerPtr>(R"({"id": "poi", "type": "circle", "source": "places",
        "source-layer": "poi", "minzoom": 4, "maxzoom": 18, "filter": ["==", ["get", "kind"], "shop"],
        "layout": {"visibility": "none"}, "paint": {"circle-radius": 6, "circle-color": "#ff0000"},
        "metadata": {"ignored": true}})",
                                        error);
    ASSERT_TRUE(converted) << error;
    // The first star opens the result and the second the owning pointer. The downcast is valid
    // because the JSON asks for a circle, and the assertion before it keeps an empty result from
    // being opened.
    auto& layer = static_cast<CircleLayer&>(**converted);
    EXPECT_EQ(layer.getID(), "poi");
    EXPECT_EQ(layer.getSourceID(), "places");
    EXPECT_EQ(layer.getSourceLayer(), "poi");
    EXPECT_EQ(layer.getMinZoom(), 4);
    EXPECT_EQ(layer.getMaxZoom(), 18);
    EXPECT_TRUE(layer.getFilter().expression);
    EXPECT_EQ(layer.getVisibility(), VisibilityType::None);
    EXPECT_EQ(layer.getCircleRadius(), StyleValue<float>(6.0f));
    EXPECT_EQ(layer.getCircleColor(), StyleValue<Color>(Color{1, 0, 0, 1}));
}

TEST(LayerConversion, TypesWithoutASourceNeverReadSourceLayer) {
    std::string error;
    auto converted = fromJson<LayerPtr>(
        R"({"id": "bg", "type": "background", "source": "s", "source-layer": 7, "paint": {"background-opacity": 0.5}})",
        error);
    ASSERT_TRUE(converted) << error;
    // A number as source-layer is refused for a circle in the table above, so success here shows
    // that the background skipped the key.
    EXPECT_EQ((*converted)->getSourceLayer(), "");
    EXPECT_EQ((*converted)->getSourceID(), "");
    EXPECT_EQ(static_cast<BackgroundLayer&>(**converted).getBackgroundOpacity(), StyleValue<float>(0.5f));
}

TEST(LayerConversion, PaintOfAnExistingLayer) {
    CircleLayer layer("c", "s");
    conversion::ConversionError parseError;
    std::optional<conversion::ConversionError> result;
    // The callback stores its answer in a variable outside, so it can be checked after the call. A
    // callback that never ran would leave result empty and fail the assertion below.
    conversion::withJsonDocument(
        R"({"paint": {"circle-radius": 2, "circle-blur": "x", "circle-opacity": 0.5}})", parseError,
        [&](const conversion::ConvertibleValue& value) { result = conversion::convertLayerPaint(layer, value); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->message, "value must be a number");
    // Members before the refusal are set, members after it are not.
    EXPECT_EQ(layer.getCircleRadius(), StyleValue<float>(2.0f));
    // Opacity 0.5 is valid by itself; it stays undefined because circle-blur, written before it,
    // was refused.
    EXPECT_TRUE(layer.getCircleOpacity().isUndefined());

    conversion::withJsonDocument(R"({"id": "c"})", parseError, [&](const conversion::ConvertibleValue& value) {
        // The result still holds the earlier error, so it is empty afterwards only if this call
        // ran and found nothing to refuse: a value without paint is no error.
        result = conversion::convertLayerPaint(layer, value);
    });
    EXPECT_FALSE(result);
}
