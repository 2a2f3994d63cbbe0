#pragma once

#include <vdr/util/conversion.hpp>
#include <vdr/util/geo_json.hpp>

#include <optional>
#include <string_view>

namespace vdr::style::conversion {

// The value read as GeoJSON; the reader's message when it is not.
template <>
struct Converter<GeoJSONValue> {
    std::optional<GeoJSONValue> operator()(const ConvertibleValue& value, ConversionError& error) const {
        return value.toGeoJSON(error);
    }
};

// GeoJSON text: a parse error's text, or the GeoJSON reader's message.
std::optional<GeoJSONValue> parseGeoJSON(std::string_view json, ConversionError& error);

}  // namespace vdr::style::conversion
