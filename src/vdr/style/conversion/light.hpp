#pragma once

#include <vdr/style/light.hpp>
#include <vdr/util/conversion.hpp>

namespace vdr::style::conversion {

// The document's "light" object. Light values may follow the zoom level but
// never feature data; the first member that fails fails the whole light.
template <>
struct Converter<Light> {
    std::optional<Light> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

}  // namespace vdr::style::conversion
