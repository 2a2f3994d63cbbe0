#pragma once

#include <vdr/style/property_evaluation_parameters.hpp>
#include <vdr/style/property_value.hpp>
#include <vdr/style/transition_interpolate.hpp>
#include <vdr/style/transition_options.hpp>
#include <vdr/util/cubic_bezier_ease.hpp>
#include <vdr/util/saturating_add.hpp>

#include <memory>
#include <utility>

namespace vdr::style {

// The ease of every property transition: control points (0, 0) and (0.25, 1).
inline const CubicBezierEase& transitionEase() {
    static const CubicBezierEase ease(0, 0, 0.25, 1);
    return ease;
}

// Evaluates a property that is not data-driven to a plain value: undefined
// gives the default, an expression is evaluated at the frame's zoom.
template <typename T>
class PropertyEvaluator {
public:
    using ResultType = T;

    PropertyEvaluator(const PropertyEvaluationParameters& parameters_, T defaultValue_)
        : parameters(parameters_), defaultValue(std::move(defaultValue_)) {}

    T operator()(const StyleValue<T>& value) const {
        if (value.isUndefined())
            return defaultValue;
        if (value.isConstant())
            return value.asConstant();
        return value.asExpression().evaluate(parameters.zoom);
    }

    const PropertyEvaluationParameters& parameters;
    const T defaultValue;
};

// A paint value in transition from the values before it. Owned by one render
// layer on the render thread; the chain of priors is never shared.
template <typename T>
class AnimatedProperty {
public:
    AnimatedProperty() = default;
    explicit AnimatedProperty(StyleValue<T> value_) : value(std::move(value_)) {}

    // Starts a transition from the prior; without duration and delay the
    // change is immediate and the prior is dropped.
    AnimatedProperty(StyleValue<T> value_, AnimatedProperty<T> prior_, const TransitionTiming& options, TimePoint now)
        : begin(util::saturatingAdd(now, options.delay.value_or(0))),
          end(util::saturatingAdd(begin, options.duration.value_or(0))),
          value(std::move(value_)) {
        if (options.isDefined())
            prior = std::make_unique<AnimatedProperty<T>>(std::move(prior_));
    }

    AnimatedProperty(const AnimatedProperty& other)
        : prior(other.prior ? std::make_unique<AnimatedProperty<T>>(*other.prior) : nullptr),
          begin(other.begin),
          end(other.end),
          value(other.value) {}
    AnimatedProperty(AnimatedProperty&&) noexcept = default;
    AnimatedProperty& operator=(const AnimatedProperty& other) {
        if (this != &other)
            *this = AnimatedProperty(other);
        return *this;
    }
    AnimatedProperty& operator=(AnimatedProperty&&) noexcept = default;

    ~AnimatedProperty() {
        // Unlink the chain from the far end, so a long chain frees without recursion.
        while (prior && prior->prior)
            prior = std::move(prior->prior);
    }

    // The value at `now`. A finished transition, or a data-driven target,
    // frees the chain behind it.
    template <typename Evaluator>
    typename Evaluator::ResultType evaluate(const Evaluator& evaluator, TimePoint now) {
        return evaluate(evaluator, now, [](const auto& a, const auto& b, float t) { return blendValues(a, b, t); });
    }

    // The same with another blend of the prior into the target by the eased fraction.
    template <typename Evaluator, typename Blend>
    typename Evaluator::ResultType evaluate(const Evaluator& evaluator, TimePoint now, const Blend& blend) {
        auto finalValue = evaluator(value);
        if (!prior)
            return finalValue;
        if (now >= end || value.isDataDriven()) {
            prior.reset();
            return finalValue;
        }
        if (now < begin)
            return prior->evaluate(evaluator, now, blend);
        // In doubles: the differences of times far apart do not fit the clock's type.
        const auto t = static_cast<float>((double(now) - double(begin)) / (double(end) - double(begin)));
        const auto eased = static_cast<float>(transitionEase().solve(t, 0.001));
        return blend(prior->evaluate(evaluator, now, blend), finalValue, eased);
    }

    bool hasTransition() const { return prior != nullptr; }
    const StyleValue<T>& getValue() const { return value; }
    TimePoint getBegin() const { return begin; }
    TimePoint getEnd() const { return end; }

private:
    std::unique_ptr<AnimatedProperty<T>> prior;
    TimePoint begin = 0;
    TimePoint end = 0;
    StyleValue<T> value;
};

// A layer's declared value with its transition settings.
template <typename T>
class DeclaredProperty {
public:
    DeclaredProperty() = default;
    DeclaredProperty(StyleValue<T> value_, TransitionTiming options_ = {})
        : value(std::move(value_)), options(std::move(options_)) {}

    AnimatedProperty<T> transition(const TransitionParameters& parameters, AnimatedProperty<T> prior) const {
        return AnimatedProperty<T>(value, std::move(prior), options.reverseMerge(parameters.defaults), parameters.now);
    }

    StyleValue<T> value;
    TransitionTiming options;
};

}  // namespace vdr::style
