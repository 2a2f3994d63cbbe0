/*
 * Serves a list of already decoded tile features through the generic tile data interface. The data
 * object hands its shared list to each layer, and a layer makes feature objects that point at
 * single list elements. A feature reads its properties in place and converts its geometry the
 * first time it is asked for.
 */
#include <vdr/tile/feature_list_tile_data.hpp>

#include <vdr/geometry/polygon_correction.hpp>

#include <stdexcept>

namespace vdr {

FeatureListTileData::FeatureListTileData(std::shared_ptr<const TileGeoFeatures> features_)
    : features(std::move(features_)) {}

std::unique_ptr<TileData> FeatureListTileData::clone() const {
    return std::make_unique<FeatureListTileData>(features);
}

std::unique_ptr<TileDataLayer> FeatureListTileData::getLayer(const std::string&) const {
    return std::make_unique<FeatureListTileDataLayer>(features);
}

FeatureListTileDataLayer::FeatureListTileDataLayer(std::shared_ptr<const TileGeoFeatures> features_)
    : features(std::move(features_)) {}

std::size_t FeatureListTileDataLayer::featureCount() const {
    return features->size();
}

// An index at or past featureCount makes at() throw std::out_of_range. The element is not copied,
// so the feature must not outlive the list.
std::unique_ptr<TileDataFeature> FeatureListTileDataLayer::getFeature(std::size_t index) const {
    return std::make_unique<FeatureListTileDataFeature>(features->at(index));
}

namespace {

// Runs before the feature's base class is built, since the type is a base constructor argument.
// Single and multi forms share one type: a MultiPolygon gives Polygon.
FeatureGeometryType typeOf(const TileGeoFeature& feature) {
    return feature.geometry.visit([](const auto& g) {
        using T = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<T, TilePoint> || std::is_same_v<T, MultiPoint<std::int16_t>>) {
            return FeatureGeometryType::Point;
        } else if constexpr (std::is_same_v<T, LineString<std::int16_t>> ||
                             std::is_same_v<T, MultiLineString<std::int16_t>>) {
            return FeatureGeometryType::LineString;
        } else if constexpr (std::is_same_v<T, Polygon<std::int16_t>> ||
                             std::is_same_v<T, MultiPolygon<std::int16_t>>) {
            return FeatureGeometryType::Polygon;
        } else {
            return FeatureGeometryType::Unknown;
        }
    });
}

}  // namespace

FeatureListTileDataFeature::FeatureListTileDataFeature(const TileGeoFeature& feature_)
    : TileDataFeature(typeOf(feature_)), feature(feature_) {}

std::optional<FeatureValue> FeatureListTileDataFeature::getValue(const std::string& key) const {
    auto it = feature.properties.find(key);
    if (it == feature.properties.end())
        return std::nullopt;
    return it->second;
}

// Unlike getValue, this copies nothing: the pointer leads into the list's own property map and is
// null for a missing key.
const FeatureValue* FeatureListTileDataFeature::findValue(const std::string& key) const {
    auto it = feature.properties.find(key);
    return it == feature.properties.end() ? nullptr : &it->second;
}

const GeometryCollection& FeatureListTileDataFeature::getGeometries() const {
    // The cache is filled without a lock, so one feature object belongs to one thread. Each
    // getFeature call makes a new object with a cache of its own.
    if (!geometries) {
        geometries = toGeometryCollection(feature.geometry);
        if (getType() == FeatureGeometryType::Polygon)
            geometries = correctFeaturePolygons(*geometries);
    }
    return *geometries;
}

}  // namespace vdr
