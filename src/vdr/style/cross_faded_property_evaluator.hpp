#pragma once

#include <vdr/style/property_evaluation_parameters.hpp>
#include <vdr/style/property_value.hpp>

namespace vdr::style {

// A value taken at two neighbouring zoom levels, for patterns and dash arrays
// that fade from one to the other.
template <typename T>
struct CrossFaded {
    T from;
    T to;

    friend bool operator==(const CrossFaded&, const CrossFaded&) = default;
};

template <typename T>
class CrossFadedPropertyEvaluator {
public:
    using ResultType = CrossFaded<T>;

    CrossFadedPropertyEvaluator(const PropertyEvaluationParameters& parameters_, T defaultValue_)
        : parameters(parameters_), defaultValue(std::move(defaultValue_)) {}

    CrossFaded<T> operator()(const StyleValue<T>& value) const {
        if (value.isUndefined())
            return choose(defaultValue, defaultValue, defaultValue);
        if (value.isConstant())
            return choose(value.asConstant(), value.asConstant(), value.asConstant());
        const auto& expression = value.asExpression();
        const float z = parameters.zoom;
        return choose(at(expression, z - 1.0f), at(expression, z), at(expression, z + 1.0f));
    }

    const PropertyEvaluationParameters& parameters;
    const T defaultValue;

private:
    // A wrong kind or a failure gives the expression's default, else an empty value.
    static T at(const ExpressionProperty<T>& expression, float zoom) {
        return expression.evaluate(EvaluationContext(zoom), T());
    }

    // Zooming in shows the level below fading to this one; zooming out the level above.
    CrossFaded<T> choose(const T& below, const T& here, const T& above) const {
        if (parameters.zoom > parameters.zoomHistory.lastIntegerZoom)
            return {below, here};
        return {above, here};
    }
};

}  // namespace vdr::style
