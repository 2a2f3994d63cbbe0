#pragma once

#include "../expression/expression_test_util.hpp"
#include "support/stripes_pattern.hpp"

#include <vdr/style/expression/property_expression.hpp>
#include <vdr/style/expression/resolved_image.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/style/property_evaluation_parameters.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace vdr::test {

// How long the fade between two zooms' pattern images lasts in these tests.
inline constexpr std::int64_t patternFade = 300'000'000;

// The evaluation of a frame at `zoom`, `now` into the fade that began when the map
// last crossed `lastIntegerZoom`.
inline style::PropertyEvaluationParameters crossingEvaluation(float zoom, float lastIntegerZoom, std::int64_t now) {
    style::ZoomHistory history;
    history.lastIntegerZoom = history.lastFloorZoom = history.lastZoom = lastIntegerZoom;
    history.first = false;
    return style::PropertyEvaluationParameters(zoom, now, history, patternFade);
}

// A pattern each feature names in its property "p".
inline style::ExpressionProperty<style::ResolvedImage> patternByFeature() {
    return style::ExpressionProperty<style::ResolvedImage>(
        style::test::parseExpression(R"(["image", ["get", "p"]])", style::type::ResolvedImage));
}

// Solid images for the zooms below, at and above the tile's: red, blue and green.
struct SolidZoomPatterns : PatternAtlas {
    explicit SolidZoomPatterns(gfx::RendererBackend& backend)
        : PatternAtlas(backend, {{"below", {8, 8}, solid({255, 0, 0, 255})},
                                 {"at", {8, 8}, solid({0, 0, 255, 255})},
                                 {"above", {8, 8}, solid({0, 255, 0, 255})}}) {}

    // What a layer's feature uses at the three zooms.
    static PatternLayerMap uses(const std::string& layerId) {
        return {{layerId, {{"min", "below"}, {"mid", "at"}, {"max", "above"}}}};
    }

private:
    static std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)> solid(
        std::array<std::uint8_t, 4> colour) {
        return [colour](std::uint32_t, std::uint32_t) { return colour; };
    }
};

}  // namespace vdr::test
