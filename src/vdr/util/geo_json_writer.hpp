#pragma once

#include <vdr/util/geo_json.hpp>
#include <vdr/util/rapidjson.hpp>

#include <string_view>

namespace vdr {

// Writers of GeoJSON into values owned by the document of `allocator`;
// strings are copied into the document.
JSValue geoJsonToJson(const GeoJSONValue& value, JSAllocator& allocator);
JSValue geometryToJson(const GeoGeometry& geometry, JSAllocator& allocator);
JSValue featureToJson(const GeoFeature& feature, JSAllocator& allocator);
JSValue featureCollectionToJson(const GeoFeatureCollection& features, JSAllocator& allocator);
JSValue propertiesToJson(const PropertyMap& properties, JSAllocator& allocator);
JSValue featureValueToJson(const FeatureValue& value, JSAllocator& allocator);

// The GeoJSON "type" of a geometry; empty for the empty geometry.
std::string_view geometryTypeName(const GeoGeometry& geometry);

}  // namespace vdr
