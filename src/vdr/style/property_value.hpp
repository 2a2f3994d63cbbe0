/*
 * Holds a style property's value in one variant and tells which of its three kinds is present.
 * Callers ask with the is methods before they use asConstant or asExpression, or let match pick
 * the handler.
 */
#pragma once

#include <vdr/style/expression/property_expression.hpp>
#include <vdr/util/variant.hpp>

#include <utility>

namespace vdr::style {

struct Undefined {
    friend bool operator==(const Undefined&, const Undefined&) { return true; }
};

// A style property's value: not set, a constant, or an expression. Immutable
// once built; copies share the expression.
template <typename T>
class StyleValue {
public:
    StyleValue() = default;
    StyleValue(Undefined) {}
    StyleValue(T constant) : value(std::move(constant)) {}
    StyleValue(ExpressionProperty<T> expression) : value(std::move(expression)) {}

    bool isUndefined() const { return value.template is<Undefined>(); }
    bool isConstant() const { return value.template is<T>(); }
    bool isExpression() const { return value.template is<ExpressionProperty<T>>(); }
    // The kind is tested first, since asExpression needs an expression; a constant or unset value
    // is not data-driven.
    bool isDataDriven() const { return isExpression() && !asExpression().isFeatureConstant; }

    const T& asConstant() const { return value.template get<T>(); }
    const ExpressionProperty<T>& asExpression() const { return value.template get<ExpressionProperty<T>>(); }

    template <typename... Fs>
    decltype(auto) match(Fs&&... fs) const {
        return value.match(std::forward<Fs>(fs)...);
    }

    // Constants by T's equality; expressions structurally; defaults and flags take no part.
    friend bool operator==(const StyleValue& a, const StyleValue& b) {
        // Once the kinds agree, testing a alone settles which accessor fits both. A constant 1 and
        // an expression that yields 1 are therefore unequal.
        if (a.value.which() != b.value.which())
            return false;
        if (a.isUndefined())
            return true;
        if (a.isConstant())
            return a.asConstant() == b.asConstant();
        return a.asExpression().getExpression().equals(b.asExpression().getExpression());
    }

private:
    ostrel::util::variant<Undefined, T, ExpressionProperty<T>> value;
};

}  // namespace vdr::style
