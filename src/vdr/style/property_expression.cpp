/*
 * Works out once, on construction, what an expression depends on and which zoom curve it holds, so
 * that later queries for blend factors and covering stops start from the stored curve.
 */
#include <vdr/style/property_expression.hpp>

#include <vdr/style/expression/interpolate.hpp>
#include <vdr/style/expression/step.hpp>

namespace vdr::style {

namespace {

ZoomCurve zoomCurveOf(const Expression& expression) {
    if (!expression.has(ExpressionDependency::Zoom))
        return nullptr;
    return locateZoomCurveOrLog(expression);
}

}  // namespace

// The initializers read the member expression, not the moved-from parameter, so it has to be
// declared before the others. The dependencies must equal Zoom exactly: a number that depends on
// both zoom and a feature is not isZoomInterpolatable.
ExpressionPropertyBase::ExpressionPropertyBase(std::unique_ptr<Expression> expression_)
    : expression(std::move(expression_)),
      zoomCurve(zoomCurveOf(*expression)),
      isZoomConstant(!expression->has(ExpressionDependency::Zoom)),
      isFeatureConstant(!expression->has(ExpressionDependency::Feature)),
      isRuntimeConstant(!expression->has(ExpressionDependency::Image)),
      isZoomInterpolatable(expression->getDependencies() == ExpressionDependency::Zoom &&
                           !zoomCurve.is<std::nullptr_t>() &&
                           (expression->getType() == type::Number || expression->getType() == type::Color)) {}

float ExpressionPropertyBase::interpolationFactor(const std::pair<float, float>& zoomRange, float zoom) const {
    if (const auto* interpolate = zoomCurve.getIf<const InterpolateExpression*>())
        return static_cast<float>((*interpolate)->interpolationFactor(zoomRange, zoom));
    // With a step curve or no curve there is nothing to blend.
    return 0;
}

std::pair<float, float> ExpressionPropertyBase::getCoveringStops(float lower, float upper) const {
    if (const auto* interpolate = zoomCurve.getIf<const InterpolateExpression*>())
        return coveringStopRange((*interpolate)->getStops(), lower, upper);
    if (const auto* step = zoomCurve.getIf<const StepExpression*>())
        return (*step)->getCoveringStops(lower, upper);
    return {0, 0};
}

}  // namespace vdr::style
