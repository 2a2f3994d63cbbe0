/*
 * Parses a list of style layers from JSON, makes the render layer of each through the registry,
 * and steps it through one transition with times set by hand. The state is read at three points:
 * right after the transition starts, halfway, and well past its end. Time moves only through the
 * values given to evaluate, so nothing here waits on a clock.
 */
#include <vdr/renderer/render_layer.hpp>
#include <vdr/renderer/render_makers.hpp>
#include <vdr/style/conversion/layer.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/property_evaluation_parameters.hpp>
#include "../style/style_test_util.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vdr {
namespace {

using LayerPtr = std::unique_ptr<style::Layer>;

// The scene draws another frame while any layer is transitioning, so a transition that never ends keeps a
// map at rest drawing (and a core busy) for good. Every layer type, bare and with paint of its own, stops
// transitioning once its transitions have run their time, whichever properties its evaluation reads.
TEST(RenderLayerAtRest, NoTransitionOutlivesItsDuration) {
    // The registry can make render layers only for types whose makers are registered, so this
    // comes before the loop.
    registerRenderMakers();
    const std::vector<std::string> layers{
        R"({"id": "l", "type": "background"})",
        R"({"id": "l", "type": "background", "paint": {"background-pattern": "dots", "background-opacity": 0.5}})",
        R"({"id": "l", "type": "fill", "source": "s"})",
        R"({"id": "l", "type": "fill", "source": "s", "paint": {"fill-pattern": "dots", "fill-translate": [2, 2]}})",
        R"({"id": "l", "type": "line", "source": "s"})",
        R"({"id": "l", "type": "line", "source": "s", "paint": {"line-dasharray": [2, 1], "line-width": 3}})",
        R"({"id": "l", "type": "line", "source": "s", "paint": {"line-pattern": "dots", "line-offset": 2}})",
        R"({"id": "l", "type": "circle", "source": "s"})",
        R"({"id": "l", "type": "circle", "source": "s", "paint": {"circle-stroke-width": 2, "circle-blur": 1}})",
        R"({"id": "l", "type": "symbol", "source": "s"})",
        R"({"id": "l", "type": "symbol", "source": "s", "layout": {"text-field": "a", "icon-image": "dots"},
            "paint": {"text-halo-width": 1, "icon-opacity": 0.5}})",
        R"({"id": "l", "type": "raster", "source": "s"})",
        R"({"id": "l", "type": "hillshade", "source": "s"})",
        R"({"id": "l", "type": "heatmap", "source": "s"})",
        R"({"id": "l", "type": "fill-extrusion", "source": "s"})",
        R"({"id": "l", "type": "fill-extrusion", "source": "s", "paint": {"fill-extrusion-pattern": "dots"}})",
        R"({"id": "l", "type": "location-indicator"})",
    };
    // Time points count nanoseconds. The transition starts at 0 and lasts 250,000,000, is sampled
    // at 125,000,000, and is over long before the last sample at 1,000,000,000.
    constexpr style::TimePoint second = 1'000'000'000;
    for (const auto& json : layers) {
        SCOPED_TRACE(json);
        std::string error;
        const auto layer = style::test::fromJson<LayerPtr>(json, error);
        ASSERT_TRUE(layer) << error;
        auto made = style::LayerRegistry::get().createRenderLayer((*layer)->impl());
        // The registry hands back a more general type. `made` keeps ownership and has to outlive
        // this borrowed pointer.
        auto* render = dynamic_cast<RenderLayer*>(made.get());
        ASSERT_NE(render, nullptr);

        // The timing given here is the default for properties without one of their own, and none
        // of the layers above sets any.
        render->transition(style::TransitionParameters{0, style::TransitionTiming(second / 4)});
        EXPECT_TRUE(render->isTransitioning()) << "every paint value starts a transition of a quarter second";
        // Evaluating at a whole, a fractional and a high zoom shows that the outcome depends on
        // the time alone and not on the zoom.
        for (const float zoom : {0.0f, 5.5f, 14.0f})
            render->evaluate(style::PropertyEvaluationParameters(zoom, second / 8));
        EXPECT_TRUE(render->isTransitioning()) << "halfway through";
        for (const float zoom : {0.0f, 5.5f, 14.0f})
            render->evaluate(style::PropertyEvaluationParameters(zoom, second));
        EXPECT_FALSE(render->isTransitioning()) << "a second later";
    }
}

}  // namespace
}  // namespace vdr
