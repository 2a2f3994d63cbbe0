#pragma once

#include <vdr/geometry/tiler_tile.hpp>
#include <vdr/util/tile_data.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace vdr {

using TileGeoFeatures = std::vector<TileGeoFeature>;

// Tile data over already decoded features (GeoJSON, clusters, custom geometry).
// Immutable; clones, layers and features share the list, so worker threads can
// read it side by side.
class FeatureListTileData final : public TileData {
public:
    explicit FeatureListTileData(std::shared_ptr<const TileGeoFeatures> features);

    std::unique_ptr<TileData> clone() const override;
    // The one layer over the whole list, whatever the name.
    std::unique_ptr<TileDataLayer> getLayer(const std::string& name) const override;

private:
    std::shared_ptr<const TileGeoFeatures> features;
};

class FeatureListTileDataLayer final : public TileDataLayer {
public:
    explicit FeatureListTileDataLayer(std::shared_ptr<const TileGeoFeatures> features);

    std::size_t featureCount() const override;
    std::unique_ptr<TileDataFeature> getFeature(std::size_t index) const override;
    std::string getName() const override { return {}; }

private:
    std::shared_ptr<const TileGeoFeatures> features;
};

// Refers into the layer's list; the layer keeps the list alive.
class FeatureListTileDataFeature final : public TileDataFeature {
public:
    explicit FeatureListTileDataFeature(const TileGeoFeature& feature);

    std::optional<FeatureValue> getValue(const std::string& key) const override;
    const FeatureValue* findValue(const std::string& key) const override;
    const PropertyMap& getProperties() const override { return feature.properties; }
    FeatureIdentifier getID() const override { return feature.id; }
    // Converted on first use; polygons come out corrected.
    const GeometryCollection& getGeometries() const override;

private:
    const TileGeoFeature& feature;
    mutable std::optional<GeometryCollection> geometries;
};

}  // namespace vdr
