#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/style_property.hpp>
#include <vdr/util/stringify.hpp>

namespace vdr::style::conversion {

template <typename Writer>
void stringifyExpression(Writer& writer, const Expression& expression) {
    stringifyValue(writer, expression.serialize());
}

// An image constant goes through its expression value, as expressions write images.
template <typename Writer>
void stringifyExpressionValue(Writer& writer, const ExpressionValue& value) {
    stringifyValue(writer, expressionValueToValue(value));
}

// null, the constant's generic form, or the expression's serialisation.
template <typename Writer, typename T>
void stringifyPropertyValue(Writer& writer, const StyleValue<T>& value) {
    if (value.isUndefined()) {
        writer.Null();
    } else if (value.isExpression()) {
        stringifyExpression(writer, value.asExpression().getExpression());
    } else if constexpr (std::is_same_v<T, ResolvedImage>) {
        stringifyExpressionValue(writer, ExpressionValue(value.asConstant()));
    } else {
        stringifyValue(writer, constantToValue(value.asConstant()));
    }
}

}  // namespace vdr::style::conversion
