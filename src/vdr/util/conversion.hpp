#pragma once

#include <vdr/util/convertible_value.hpp>

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace vdr::style::conversion {

// One specialisation per target type: a call operator taking the value, the
// error and the converter's further arguments, giving an optional result and
// setting the error's message when it gives none.
template <typename T, typename Enable = void>
struct Converter;

template <typename T, typename... Args>
std::optional<T> convertStyleValue(const ConvertibleValue& value, ConversionError& error, Args&&... args) {
    return Converter<T>()(value, error, std::forward<Args>(args)...);
}

// How deep converters that recurse over their input (legacy filters, generic
// values) and JSON documents may nest before they are refused.
inline constexpr std::uint32_t maxConversionDepth = 256;

// Parses the text as strict JSON and calls the function with a view of its root.
// False, with the parse error's text set, when the text is not such JSON.
bool withJsonDocument(std::string_view json, ConversionError& error,
                      const std::function<void(const ConvertibleValue&)>& convert);

// Parses the text and converts its root with the converter of T.
template <typename T, typename... Args>
std::optional<T> convertJSON(std::string_view json, ConversionError& error, Args&&... args) {
    std::optional<T> result;
    withJsonDocument(json, error, [&](const ConvertibleValue& root) {
        result = convertStyleValue<T>(root, error, std::forward<Args>(args)...);
    });
    return result;
}

}  // namespace vdr::style::conversion
