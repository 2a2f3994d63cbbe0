#pragma once

#include <vdr/style/animated_property.hpp>
#include <vdr/style/cross_faded_property_evaluator.hpp>
#include <vdr/style/possibly_evaluated_value.hpp>
#include <vdr/util/feature.hpp>

#include <type_traits>

namespace vdr {

// Evaluates a data-driven paint value: undefined gives the default, a value
// that needs no feature becomes a constant at the frame's zoom, the rest stays
// an expression for the buckets to evaluate per feature.
template <typename T>
class DataDrivenEvaluator {
public:
    using ResultType = style::PossiblyEvaluatedValue<T>;

    DataDrivenEvaluator(const style::PropertyEvaluationParameters& parameters_, T defaultValue_)
        : parameters(parameters_), defaultValue(std::move(defaultValue_)) {}

    ResultType operator()(const style::StyleValue<T>& value) const {
        if (value.isUndefined())
            return defaultValue;
        if (value.isConstant())
            return value.asConstant();
        const auto& expression = value.asExpression();
        if (expression.isFeatureConstant)
            return expression.evaluate(style::EvaluationContext(parameters.zoom), defaultValue);
        return expression;
    }

    const style::PropertyEvaluationParameters& parameters;
    const T defaultValue;
};

// A data-driven pattern: constant names fade between zoom levels, an image
// expression is kept for the layout.
template <typename T>
class DataDrivenCrossFadedEvaluator {
public:
    using ResultType = style::PossiblyEvaluatedValue<style::CrossFaded<T>>;

    DataDrivenCrossFadedEvaluator(const style::PropertyEvaluationParameters& parameters_, T defaultValue_)
        : parameters(parameters_), defaultValue(std::move(defaultValue_)) {}

    ResultType operator()(const style::StyleValue<T>& value) const {
        if (value.isExpression() && !value.asExpression().isFeatureConstant)
            return value.asExpression();
        return style::CrossFadedPropertyEvaluator<T>(parameters, defaultValue)(value);
    }

    const style::PropertyEvaluationParameters& parameters;
    const T defaultValue;
};

// Blends two evaluations of a transition; an expression shows the target at once.
struct PossiblyEvaluatedBlend {
    template <typename T, typename E>
    style::PossiblyEvaluatedValue<T, E> operator()(const style::PossiblyEvaluatedValue<T, E>& a,
                                                   const style::PossiblyEvaluatedValue<T, E>& b, float t) const {
        if constexpr (requires(const T& x) { style::blendValues(x, x, t); }) {
            if (a.isConstant() && b.isConstant())
                return style::blendValues(a.constantOr(T()), b.constantOr(T()), t);
        }
        return b;
    }
};

// The value for one feature: the constant, else the expression for the feature and its state.
template <typename T>
T evaluateForFeature(const style::PossiblyEvaluatedValue<T>& value, const TileDataFeature& feature, float zoom,
                     const PropertyMap& state, std::type_identity_t<T> otherwise) {
    if (value.isConstant())
        return value.constantOr(otherwise);
    style::EvaluationContext context(zoom, &feature);
    context.featureState = &state;
    return value.expression()->evaluate(context, otherwise);
}

// Names and other values that do not blend.
struct TakeTarget {
    template <typename V>
    V operator()(const V&, const V& b, float) const {
        return b;
    }
};

}  // namespace vdr
