#pragma once

#include <vdr/style/property_value.hpp>
#include <vdr/util/conversion.hpp>

#include <array>
#include <optional>

// Layout, paint and light property values: null, a constant, an expression or
// a legacy function object.
namespace vdr::style::conversion {

// allowDataExpressions: the property may read feature data. convertTokens:
// "{name}" texts become expressions (only "text-field" and "icon-image").
// Instantiated in the .cpp for every property value type of the style.
template <typename T>
struct Converter<StyleValue<T>> {
    std::optional<StyleValue<T>> operator()(const ConvertibleValue& value, ConversionError& error,
                                            bool allowDataExpressions, bool convertTokens) const;
};

// The location indicator's three-number property: always a constant, never
// undefined, an expression or a function. The flags are accepted so that
// generic setters can call it like the others; they change nothing.
template <>
struct Converter<StyleValue<std::array<double, 3>>> {
    std::optional<StyleValue<std::array<double, 3>>> operator()(const ConvertibleValue& value, ConversionError& error,
                                                                bool allowDataExpressions = false,
                                                                bool convertTokens = false) const;
};

}  // namespace vdr::style::conversion
