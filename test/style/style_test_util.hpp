#pragma once

#include <support/stringify.hpp>

#include <vdr/util/conversion.hpp>
#include <vdr/util/feature.hpp>

#include <optional>
#include <string>
#include <utility>

namespace vdr::style::test {

// The converter of T over JSON text; the error message of a failure in `error`.
template <typename T, typename... Args>
std::optional<T> fromJson(const std::string& json, std::string& error, Args&&... args) {
    conversion::ConversionError conversionError;
    auto result = conversion::convertJSON<T>(json, conversionError, std::forward<Args>(args)...);
    error = conversionError.message;
    return result;
}

// The message of a conversion that must fail; "(converted)" when it did not.
template <typename T, typename... Args>
std::string conversionMessage(const std::string& json, Args&&... args) {
    std::string error;
    const auto result = fromJson<T>(json, error, std::forward<Args>(args)...);
    return result ? "(converted)" : error;
}


}  // namespace vdr::style::test

#include <support/test_feature.hpp>

namespace vdr::style::test {

// A view over a generic value held elsewhere, as host values reach converters
// without a JSON document.
conversion::ConvertibleValue makeValueConvertible(const FeatureValue& value);

}  // namespace vdr::style::test

#include <vdr/util/rapidjson.hpp>

namespace vdr::style::test {
// A parsed JSON document; the text must be valid JSON.
JsonDocument parseJsonForTest(const std::string& json);
}  // namespace vdr::style::test
