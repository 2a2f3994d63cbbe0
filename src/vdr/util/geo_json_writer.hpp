#pragma once

#include <vdr/util/geo_json.hpp>
#include <vdr/util/rapidjson.hpp>

#include <string_view>

namespace vdr {

// Writers of GeoJSON into values owned by the document of `allocator`;
// strings are copied into the document.
JsonValue geoJsonToJson(const GeoJSONValue& value, JsonAllocator& allocator);
JsonValue geometryToJson(const GeoGeometry& geometry, JsonAllocator& allocator);
JsonValue featureToJson(const GeoFeature& feature, JsonAllocator& allocator);
JsonValue featureCollectionToJson(const GeoFeatureCollection& features, JsonAllocator& allocator);
JsonValue propertiesToJson(const PropertyMap& properties, JsonAllocator& allocator);
JsonValue featureValueToJson(const FeatureValue& value, JsonAllocator& allocator);

// The GeoJSON "type" of a geometry; empty for the empty geometry.
std::string_view geometryTypeName(const GeoGeometry& geometry);

}  // namespace vdr
