#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/interpolate.hpp>
#include <vdr/style/expression/step.hpp>
#include <vdr/style/expression/value_conversion.hpp>
#include <vdr/style/expression/zoom_curve.hpp>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace vdr::style {

// An expression held by a property value, with what the render side needs to
// know about it. The expression is shared and immutable, so copies are cheap
// and may be read from any thread.
class ExpressionPropertyBase {
public:
    // Defined here so that the expression engine can hold properties without the style library.
    explicit ExpressionPropertyBase(std::unique_ptr<Expression> expression_)
        : expression(std::move(expression_)),
          zoomCurve(expression->has(ExpressionDependency::Zoom) ? locateZoomCurveOrLog(*expression)
                                                                : ZoomCurve(nullptr)),
          isZoomConstant(!expression->has(ExpressionDependency::Zoom)),
          isFeatureConstant(!expression->has(ExpressionDependency::Feature)),
          isRuntimeConstant(!expression->has(ExpressionDependency::Image)),
          isZoomInterpolatable(expression->getDependencies() == ExpressionDependency::Zoom &&
                               !zoomCurve.is<std::nullptr_t>() &&
                               (expression->getType() == type::Number || expression->getType() == type::Color)) {}

    const Expression& getExpression() const { return *expression; }
    const std::shared_ptr<const Expression>& getSharedExpression() const { return expression; }

    // The interpolate curve's factor for the zoom range; 0 for a step or no curve.
    float interpolationFactor(const std::pair<float, float>& zoomRange, float zoom) const {
        if (const auto* interpolate = zoomCurve.getIf<const InterpolateExpression*>())
            return static_cast<float>((*interpolate)->interpolationFactor(zoomRange, zoom));
        return 0;
    }
    // The stop inputs covering [lower, upper]; [0, 0] without a curve.
    std::pair<float, float> getCoveringStops(float lower, float upper) const {
        if (const auto* interpolate = zoomCurve.getIf<const InterpolateExpression*>())
            return coveringStopRange((*interpolate)->getStops(), lower, upper);
        if (const auto* step = zoomCurve.getIf<const StepExpression*>())
            return (*step)->getCoveringStops(lower, upper);
        return {0, 0};
    }

    std::shared_ptr<const Expression> expression;
    ZoomCurve zoomCurve;
    bool useIntegerZoom = false;
    bool isZoomConstant;
    bool isFeatureConstant;
    bool isRuntimeConstant;
    bool isZoomInterpolatable;
};

template <typename T>
class ExpressionProperty : public ExpressionPropertyBase {
public:
    explicit ExpressionProperty(std::unique_ptr<Expression> expression_, std::optional<T> defaultValue_ = std::nullopt)
        : ExpressionPropertyBase(std::move(expression_)), defaultValue(std::move(defaultValue_)) {}

    // The value when the result converts to T, else the property's default,
    // else the caller's fallback. Never fails.
    T evaluate(const EvaluationContext& context, const T& fallback) const {
        // Numbers and booleans are read without a value in between, and
        // evaluated again for their outcome only when that gave none.
        if constexpr (std::is_same_v<T, float>) {
            double number;
            if (expression->evaluateNumber(context, number))
                return util::narrowToFloat(number);
        } else if constexpr (std::is_same_v<T, bool>) {
            bool flag;
            if (expression->evaluateBool(context, flag))
                return flag;
        }
        constexpr bool readQuickly = std::is_same_v<T, float> || std::is_same_v<T, bool>;
        const EvaluationOutcome outcome =
            readQuickly ? evaluateThroughOutcomes(*expression, context) : expression->evaluate(context);
        if (outcome) {
            if (auto value = expressionValueAs<T>(outcome.value()))
                return std::move(*value);
        }
        return defaultValue ? *defaultValue : fallback;
    }

    T evaluate(float zoom) const { return evaluate(EvaluationContext(zoom), T()); }

    std::optional<T> defaultValue;
};

}  // namespace vdr::style
