#pragma once

#include <vdr/style/filter.hpp>
#include <vdr/util/conversion.hpp>

#include <memory>

namespace vdr::style {
class Expression;
}

namespace vdr::style::conversion {

// A "filter" in expression syntax or in the legacy syntax of key and values.
template <>
struct Converter<Filter> {
    std::optional<Filter> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// Whether the array is a filter in expression syntax (else it is legacy).
bool isExpressionFilter(const ConvertibleValue& value);

// The legacy filter as an expression of the "filter-" builtins, "!", any and all.
std::unique_ptr<Expression> convertLegacyFilter(const ConvertibleValue& value, ConversionError& error);

// The whole value as a generic value: arrays element by element (an element
// without a form becomes null), the rest through the value's own conversion.
// Nothing past the nesting limit.
std::optional<FeatureValue> convertibleToFeatureValue(const ConvertibleValue& value);

}  // namespace vdr::style::conversion
