/*
 * Parses GeoJSON text by handing it to convertJSON with GeoJSONValue as the target.
 */
#include <vdr/style/conversion/geojson.hpp>

namespace vdr::style::conversion {

std::optional<GeoJSONValue> parseGeoJSON(std::string_view json, ConversionError& error) {
    return convertJSON<GeoJSONValue>(json, error);
}

}  // namespace vdr::style::conversion
