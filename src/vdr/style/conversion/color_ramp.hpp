#pragma once

#include <vdr/style/color_ramp_style_value.hpp>
#include <vdr/util/conversion.hpp>

namespace vdr::style::conversion {

// Undefined, or a colour expression that reads neither feature data nor zoom.
template <>
struct Converter<ColorRampStyleValue> {
    std::optional<ColorRampStyleValue> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

}  // namespace vdr::style::conversion
