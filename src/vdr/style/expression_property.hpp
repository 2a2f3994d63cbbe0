/*
 * Wraps a parsed expression for use as a style property: it works out once what the expression
 * depends on and which zoom curve drives it, then turns evaluations into plain values of the
 * property's type. The base class holds the expression and these facts, whatever the value type.
 * The typed class adds the default, and its evaluate overloads all build a context and end in the
 * same one, where the fallbacks are applied.
 */
#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/interpolate.hpp>
#include <vdr/style/expression/step.hpp>
#include <vdr/style/expression/value_conversion.hpp>
#include <vdr/style/expression/zoom_curve.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace vdr::style {

// The expression of a style property with the facts derived from it. The
// expression is immutable and shared, so properties may be evaluated from
// any thread.
class ExpressionPropertyBase {
public:
    // The expression must not be null, as it is dereferenced at once. The parameter is empty after
    // the move, so the other initializers read the member.
    explicit ExpressionPropertyBase(std::unique_ptr<Expression> expression_)
        : expression(std::move(expression_)),
          isFeatureConstant_(!expression->has(ExpressionDependency::Feature)),
          isZoomConstant_(!expression->has(ExpressionDependency::Zoom)),
          isRuntimeConstant_(!expression->has(ExpressionDependency::Image)),
          zoomCurve(isZoomConstant_ ? ZoomCurve(nullptr) : locateZoomCurveOrLog(*expression)) {}

    const Expression& getExpression() const { return *expression; }
    // Holding this pointer also keeps the curve of getZoomCurve valid after the property is gone.
    std::shared_ptr<const Expression> getSharedExpression() const { return expression; }
    bool isFeatureConstant() const { return isFeatureConstant_; }
    bool isZoomConstant() const { return isZoomConstant_; }
    bool isRuntimeConstant() const { return isRuntimeConstant_; }
    // Null for a zoom-constant expression, but also for a zoom-dependent one in which no valid
    // curve was found.
    const ZoomCurve& getZoomCurve() const { return zoomCurve; }

    // The interpolation factor of an interpolate curve; 0 otherwise.
    float interpolationFactor(const std::pair<float, float>& range, float zoom) const {
        if (const auto* curve = zoomCurve.getIf<const InterpolateExpression*>()) {
            return static_cast<float>((*curve)->interpolationFactor({range.first, range.second}, zoom));
        }
        return 0.0f;
    }

    // Gives no range when there is no zoom curve, so callers must handle that even if the property
    // is not zoom constant.
    std::optional<std::pair<float, float>> getCoveringStops(float lower, float upper) const {
        if (const auto* curve = zoomCurve.getIf<const InterpolateExpression*>()) {
            return coveringStopRange((*curve)->getStops(), lower, upper);
        }
        if (const auto* step = zoomCurve.getIf<const StepExpression*>())
            return (*step)->getCoveringStops(lower, upper);
        return std::nullopt;
    }

protected:
    // Members are initialized in the order declared here, not in that of the constructor's list:
    // the flags need the expression, and zoomCurve needs both the expression and isZoomConstant_.
    std::shared_ptr<const Expression> expression;
    bool isFeatureConstant_;
    bool isZoomConstant_;
    bool isRuntimeConstant_;
    // Points into the expression. Copies of the property share that expression, so their curves
    // stay valid.
    ZoomCurve zoomCurve;
};

// A typed property expression; evaluation never fails, it falls back to the
// property's default and then to the caller's.
template <typename T>
class ExpressionProperty : public ExpressionPropertyBase {
public:
    explicit ExpressionProperty(std::unique_ptr<Expression> expression_, std::optional<T> defaultValue_ = std::nullopt)
        : ExpressionPropertyBase(std::move(expression_)), defaultValue(std::move(defaultValue_)) {}

    // A failed evaluation and a value that does not convert to T fall through alike. With a
    // defaultValue of 3 and a finalDefault of 1 the result is then 3; without a defaultValue it is
    // 1.
    T evaluate(const EvaluationContext& context, T finalDefault = T()) const {
        const EvaluationOutcome outcome = expression->evaluate(context);
        if (outcome) {
            if (auto typed = expressionValueAs<T>(outcome.value()))
                return *typed;
        }
        if (defaultValue)
            return *defaultValue;
        return finalDefault;
    }

    // The last resort here is a value-initialized T; a caller that needs another one has to use an
    // overload that takes finalDefault.
    T evaluate(float zoom) const { return evaluate(EvaluationContext(zoom), T()); }
    T evaluate(float zoom, const TileDataFeature* feature, T finalDefault) const {
        return evaluate(EvaluationContext(zoom, feature), finalDefault);
    }
    T evaluate(float zoom, const TileDataFeature* feature, const CanonicalTileID* canonical, T finalDefault) const {
        return evaluate(EvaluationContext(zoom, feature, canonical), finalDefault);
    }
    T evaluate(float zoom, const TileDataFeature* feature, const std::set<std::string>* availableImages,
               const CanonicalTileID* canonical, T finalDefault) const {
        return evaluate(EvaluationContext(zoom, feature, availableImages, canonical), finalDefault);
    }

    // Empty when the property has no default of its own.
    std::optional<T> defaultValue;
};

}  // namespace vdr::style
