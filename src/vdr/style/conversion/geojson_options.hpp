#pragma once

#include <vdr/style/sources/geojson_source_options.hpp>
#include <vdr/util/conversion.hpp>

#include <optional>
#include <string>

namespace vdr::style::conversion {

// The GeoJSON options members of a source object ("minzoom" ... "clusterProperties").
template <>
struct Converter<GeoJSONSourceOptions> {
    std::optional<GeoJSONSourceOptions> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// One "clusterProperties" member: [reduce operator or expression, map expression].
// On failure it sets the error and adds nothing; true when it succeeded.
bool convertClusterProperty(const std::string& name, const ConvertibleValue& value,
                            GeoJSONSourceOptions::ClusterProperties& properties, ConversionError& error);

}  // namespace vdr::style::conversion
