#pragma once

#include <vdr/style/filter.hpp>
#include <vdr/util/geo_json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vdr {

// A feature found by a query, in geographic coordinates.
struct QueriedFeature : GeoFeature {
    std::string sourceId;
    std::string sourceLayerName;
    PropertyMap featureState;
};

struct FeatureQueryOptions {
    std::optional<std::vector<std::string>> layerIDs;
    std::optional<style::Filter> filter;
};

struct SourceQueryOptions {
    std::optional<std::vector<std::string>> sourceLayers;
    std::optional<style::Filter> filter;
};

class TileDataFeature;
struct CanonicalTileID;

// A tile feature as queries answer it, in longitude and latitude.
QueriedFeature convertTileFeature(const TileDataFeature& feature, const CanonicalTileID& tile);

}  // namespace vdr
