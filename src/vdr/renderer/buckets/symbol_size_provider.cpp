/*
 * Picks how a text or icon size reaches the shaders, according to whether the style value varies
 * with zoom, with the feature, with both or with neither. At layout, vertices take their size pair
 * from getVertexSizeData; when drawing, evaluateForZoom supplies either a uniform size or a factor
 * for mixing that pair. Zoom curves are cut down to the two stops covering tileZoom to tileZoom +
 * 1, chosen at construction.
 */
#include <vdr/renderer/buckets/symbol_size_provider.hpp>

#include <vdr/util/tile_data.hpp>

#include <algorithm>

namespace vdr {

using style::EvaluationContext;
using style::ExpressionProperty;

std::unique_ptr<SymbolSizeProvider> SymbolSizeProvider::make(const style::StyleValue<float>& size, float defaultValue,
                                                             float tileZoom) {
    if (size.isExpression()) {
        const auto& expression = size.asExpression();
        if (!expression.isFeatureConstant) {
            if (expression.isZoomConstant)
                return std::make_unique<SourceSymbolSizeProvider>(expression, defaultValue);
            return std::make_unique<CompositeSymbolSizeProvider>(expression, defaultValue, tileZoom);
        }
    }
    return std::make_unique<ConstantSymbolSizeProvider>(size, defaultValue, tileZoom);
}

ConstantSymbolSizeProvider::ConstantSymbolSizeProvider(const style::StyleValue<float>& size, float defaultValue,
                                                       float tileZoom)
    : layoutSize(defaultValue) {
    if (size.isConstant()) {
        layoutSize = size.asConstant();
    } else if (size.isExpression()) {
        const auto& property = size.asExpression();
        expression = property;
        // Layout uses the size one zoom above the tile's, so a tile at zoom 10 is laid out with
        // the size for 11. The value stays fixed while the drawn size changes with zoom.
        layoutSize = property.evaluate(EvaluationContext(tileZoom + 1), defaultValue);
        if (!property.isZoomConstant) {
            // Sizes between two covering stops interpolate along the curve.
            const auto stops = property.getCoveringStops(tileZoom, tileZoom + 1);
            coveringZoomRange = stops;
            coveringSizeRange = {property.evaluate(EvaluationContext(stops.first), defaultValue),
                                 property.evaluate(EvaluationContext(stops.second), defaultValue)};
        }
    }
}

// A zoom curve is interpolated between the two sizes kept at construction, without evaluating it
// again: sizes 10 and 20 with a factor of 0.5 give 15. The clamp holds zooms beyond the stops at
// the nearer size.
ZoomEvaluatedSize ConstantSymbolSizeProvider::evaluateForZoom(float zoom) const {
    float size = layoutSize;
    if (coveringZoomRange) {
        const float t = std::clamp(expression->interpolationFactor(*coveringZoomRange, zoom), 0.0f, 1.0f);
        size = coveringSizeRange.first + t * (coveringSizeRange.second - coveringSizeRange.first);
    } else if (expression) {
        size = expression->evaluate(EvaluationContext(zoom), layoutSize);
    }
    // Holding an expression is enough to report the size as not zoom-constant, even when the
    // expression itself ignores zoom.
    return {!coveringZoomRange && !expression, true, 0, size, layoutSize};
}

SourceSymbolSizeProvider::SourceSymbolSizeProvider(ExpressionProperty<float> expression_, float defaultValue_)
    : expression(std::move(expression_)), defaultValue(defaultValue_) {}

std::array<float, 2> SourceSymbolSizeProvider::getVertexSizeData(const TileDataFeature& feature) const {
    const float value = expression.evaluate(EvaluationContext(&feature), defaultValue);
    // Minimum and maximum are equal because the size does not change with zoom.
    return {value, value};
}

CompositeSymbolSizeProvider::CompositeSymbolSizeProvider(ExpressionProperty<float> expression_, float defaultValue_,
                                                         float tileZoom)
    : expression(std::move(expression_)),
      defaultValue(defaultValue_),
      layoutZoom(tileZoom + 1),
      coveringZoomStops(expression.getCoveringStops(tileZoom, tileZoom + 1)) {}

std::array<float, 2> CompositeSymbolSizeProvider::getVertexSizeData(const TileDataFeature& feature) const {
    return {expression.evaluate(EvaluationContext(coveringZoomStops.first, &feature), defaultValue),
            expression.evaluate(EvaluationContext(coveringZoomStops.second, &feature), defaultValue)};
}

ZoomEvaluatedSize CompositeSymbolSizeProvider::evaluateForZoom(float zoom) const {
    const float t = std::clamp(expression.interpolationFactor(coveringZoomStops, zoom), 0.0f, 1.0f);
    // Sizes differ by feature here, so both size fields stay 0 and the factor carries the zoom: 0
    // selects a vertex's first size, 1 its second.
    return {false, false, t, 0, 0};
}

}  // namespace vdr
