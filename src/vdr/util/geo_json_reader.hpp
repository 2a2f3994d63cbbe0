#pragma once

#include <vdr/util/geo_json.hpp>
#include <vdr/util/rapidjson.hpp>

namespace vdr {

// Readers of GeoJSON from a parsed JSON value. Every failure throws
// std::runtime_error with a fixed message; nothing is returned partially.
GeoJSONValue parseGeoJson(const JSValue& value);
GeoGeometry parseGeoJsonGeometry(const JSValue& value);
GeoFeature parseGeoJsonFeature(const JSValue& value);
PropertyMap parseGeoJsonProperties(const JSValue& value);
FeatureValue parseGeoJsonValue(const JSValue& value);

}  // namespace vdr
