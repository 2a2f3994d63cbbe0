#pragma once

#include <vdr/util/feature.hpp>
#include <vdr/util/geometry.hpp>

#include <vector>

namespace vdr {

using GeoGeometry = Geometry<double>;

struct GeoFeature {
    GeoGeometry geometry;
    PropertyMap properties;
    FeatureIdentifier id;  // null when the feature has none

    friend bool operator==(const GeoFeature& a, const GeoFeature& b) {
        return a.id == b.id && a.geometry == b.geometry && a.properties == b.properties;
    }
};

using GeoFeatureCollection = std::vector<GeoFeature>;

// A GeoJSON document: a geometry, a feature or a feature collection.
struct GeoJSONValue : ostrel::util::variant<GeoGeometry, GeoFeature, GeoFeatureCollection> {
    using variant::variant;
    GeoJSONValue() = default;

    friend bool operator==(const GeoJSONValue& a, const GeoJSONValue& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};

GeoJSONValue geoJsonFromFeature(const GeoFeature& feature);

}  // namespace vdr
