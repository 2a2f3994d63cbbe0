#pragma once

#include <vdr/style/cross_faded_property_evaluator.hpp>
#include <vdr/style/expression/property_expression.hpp>
#include <vdr/util/variant.hpp>

namespace vdr::style {

// An evaluated paint value: a constant, or an expression kept for evaluation
// per feature.
template <typename T, typename Expressed = T>
class PossiblyEvaluatedValue {
public:
    PossiblyEvaluatedValue() = default;
    PossiblyEvaluatedValue(T constant) : value(std::move(constant)) {}
    PossiblyEvaluatedValue(ExpressionProperty<Expressed> expression) : value(std::move(expression)) {}

    bool isConstant() const { return value.template is<T>(); }
    const T& constantOr(const T& otherwise) const {
        const T* constant = value.template getIf<T>();
        return constant ? *constant : otherwise;
    }
    const ExpressionProperty<Expressed>* expression() const {
        return value.template getIf<ExpressionProperty<Expressed>>();
    }

private:
    ostrel::util::variant<T, ExpressionProperty<Expressed>> value;
};

// Patterns keep the image expression and evaluate to pairs of images.
template <typename T>
class PossiblyEvaluatedValue<CrossFaded<T>> : public PossiblyEvaluatedValue<CrossFaded<T>, T> {
public:
    using PossiblyEvaluatedValue<CrossFaded<T>, T>::PossiblyEvaluatedValue;
};

}  // namespace vdr::style
