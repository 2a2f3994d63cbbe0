#pragma once

#include <vdr/util/geo_json.hpp>
#include <vdr/util/rapidjson.hpp>

#include <cstddef>

namespace vdr {

// Geometry collections, and arrays and objects in property values, nested
// deeper than this are refused: reading them recurses once per level.
inline constexpr std::size_t maximumGeoJsonDepth = 256;

// Readers of GeoJSON from a parsed JSON value. Every failure throws
// std::runtime_error with a fixed message; nothing is returned partially.
GeoJSONValue parseGeoJson(const JsonValue& value);
GeoGeometry parseGeoJsonGeometry(const JsonValue& value);
GeoFeature parseGeoJsonFeature(const JsonValue& value);
PropertyMap parseGeoJsonProperties(const JsonValue& value);
// Which type a JSON integer that both hold becomes: GeoJSON properties read
// unsigned first, the serialised sources of expressions signed first.
enum class JsonIntegerOrder : bool { UnsignedFirst, SignedFirst };
FeatureValue parseGeoJsonValue(const JsonValue& value, JsonIntegerOrder order = JsonIntegerOrder::UnsignedFirst);

}  // namespace vdr
