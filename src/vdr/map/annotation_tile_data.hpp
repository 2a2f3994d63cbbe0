#pragma once

#include <vdr/util/tile_data.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdr {

// One feature an annotation wrote into a tile; immutable once built.
struct AnnotationTileFeatureData {
    std::uint64_t id = 0;
    FeatureGeometryType type = FeatureGeometryType::Unknown;
    GeometryCollection geometry;
    std::unordered_map<std::string, std::string> properties;
};

struct AnnotationTileLayerData {
    std::string name;
    std::vector<std::shared_ptr<const AnnotationTileFeatureData>> features;
};

// A view over one feature's record.
class AnnotationTileFeature final : public TileDataFeature {
public:
    explicit AnnotationTileFeature(std::shared_ptr<const AnnotationTileFeatureData> data);

    std::optional<FeatureValue> getValue(const std::string& key) const override;
    FeatureIdentifier getID() const override { return data->id; }
    const GeometryCollection& getGeometries() const override { return data->geometry; }

private:
    std::shared_ptr<const AnnotationTileFeatureData> data;
};

// A view over one layer's record; the store and the annotations append to it while they build the tile.
class AnnotationTileLayer final : public TileDataLayer {
public:
    explicit AnnotationTileLayer(std::shared_ptr<AnnotationTileLayerData> data);

    std::size_t featureCount() const override { return data->features.size(); }
    // Throws std::out_of_range ("vector") at or beyond the count.
    std::unique_ptr<TileDataFeature> getFeature(std::size_t index) const override;
    std::string getName() const override { return data->name; }

    void addFeature(std::uint64_t id, FeatureGeometryType type, GeometryCollection geometry,
                    const std::unordered_map<std::string, std::string>& properties);

private:
    std::shared_ptr<AnnotationTileLayerData> data;
};

// The annotations' features of one tile by layer name. Clones share the layer records.
class AnnotationTileData final : public TileData {
public:
    AnnotationTileData() = default;

    std::unique_ptr<TileData> clone() const override;
    std::unique_ptr<TileDataLayer> getLayer(const std::string& name) const override;

    // Creates the layer, empty, when it is absent.
    std::unique_ptr<AnnotationTileLayer> addLayer(const std::string& name);

private:
    std::unordered_map<std::string, std::shared_ptr<AnnotationTileLayerData>> layers;
};

}  // namespace vdr
