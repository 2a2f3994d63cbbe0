#pragma once

#include <vdr/util/geo_json.hpp>

#include <optional>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}  // namespace conversion
class ExpressionParser;

// The GeoJSON argument of "within" and "distance". An object that does not
// read as GeoJSON records the reader's message and gives nothing; any other
// value gives nothing without a message (each operator adds its own).
std::optional<GeoJSONValue> parseGeoJSONArgument(const conversion::ConvertibleValue& argument,
                                                 ExpressionParser& parser);

// The candidate geometries of a GeoJSON argument, in order; a visit that
// returns true stops the walk through a feature collection.
template <typename Visit>
void forEachGeoJSONCandidate(const GeoJSONValue& source, Visit&& visit) {
    if (source.is<GeoGeometry>()) {
        visit(source.get<GeoGeometry>());
    } else if (source.is<GeoFeature>()) {
        visit(source.get<GeoFeature>().geometry);
    } else {
        for (const auto& feature : source.get<GeoFeatureCollection>()) {
            if (visit(feature.geometry))
                return;
        }
    }
}

}  // namespace vdr::style
