#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/property_expression.hpp>
#include <vdr/util/conversion.hpp>

#include <cstdint>
#include <memory>
#include <optional>

// Legacy function objects ({"type", "property", "base", "stops", "default"})
// turned into expressions of the property's type.
namespace vdr::style::conversion {

enum class LegacyFunctionKind : std::uint8_t {
    Interval,
    Exponential,
    Categorical,
    Identity,
    Unsupported,
};

// The function's expression with its "default" as the property's default
// value. Instantiated in the .cpp for every property value type.
template <typename T>
std::optional<ExpressionProperty<T>> convertLegacyFunction(const ConvertibleValue& value, ConversionError& error,
                                                           bool convertTokens);

// The conversion shared by all value types: the expression, or null with the error set.
std::unique_ptr<Expression> convertLegacyFunction(const ExpressionType& type, const ConvertibleValue& value,
                                                  ConversionError& error, bool convertTokens);

// "default" as an expression of the type; null when absent or unusable (the
// failure's message is left in the error).
std::unique_ptr<Expression> makeDefaultExpression(const ConvertibleValue& function, const ExpressionType& type,
                                                  ConversionError& error);

}  // namespace vdr::style::conversion
