/*
 * Copies a feature's geometry, properties and id into a GeoJSONValue.
 */
#include <vdr/util/geo_json.hpp>

namespace vdr {

GeoJSONValue geoJsonFromFeature(const GeoFeature& feature) {
    return GeoJSONValue(GeoFeature{feature.geometry, feature.properties, feature.id});
}

}  // namespace vdr
