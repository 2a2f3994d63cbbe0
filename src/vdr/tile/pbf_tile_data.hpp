#pragma once

#include <vdr/tile/pbf_field_reader.hpp>
#include <vdr/util/tile_data.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vdr {

// The value message of a vector tile layer: the last known field wins, and a
// message without known fields is null.
FeatureValue decodePbfPropertyValue(pbfkit::byte_view value);

// A vector tile in the protocol-buffer format, decoded lazily: layers when
// asked for, a feature's properties and geometry on first use.
class PbfTileData : public TileData {
public:
    explicit PbfTileData(std::shared_ptr<const std::string> data);

    std::unique_ptr<TileData> clone() const override;
    std::unique_ptr<TileDataLayer> getLayer(const std::string& name) const override;

private:
    std::shared_ptr<const std::string> data_;
    mutable bool parsed_ = false;
    mutable std::map<std::string, pbfkit::byte_view> layerIndex_;
};

class PbfTileDataLayer : public TileDataLayer {
public:
    // Throws std::runtime_error when the layer lacks its name, extent or version.
    PbfTileDataLayer(std::shared_ptr<const std::string> data, pbfkit::byte_view layer);
    PbfTileDataLayer(const PbfTileDataLayer&) = delete;
    PbfTileDataLayer& operator=(const PbfTileDataLayer&) = delete;

    std::size_t featureCount() const override { return features_.size(); }
    std::unique_ptr<TileDataFeature> getFeature(std::size_t index) const override;
    std::string getName() const override { return name_; }

    std::uint32_t version() const { return version_; }
    std::uint32_t extent() const { return extent_; }

private:
    friend class PbfTileDataFeature;

    // Shared so that the views below stay valid after the tile data is gone.
    std::shared_ptr<const std::string> data_;
    std::string name_;
    std::uint32_t version_ = 1;
    std::uint32_t extent_ = 4096;
    // A repeated key keeps its first index here but takes a new slot in keys_.
    std::map<std::string, std::uint32_t> keysMap_;
    std::vector<std::reference_wrapper<const std::string>> keys_;
    std::vector<pbfkit::byte_view> values_;
    // Each value message decoded on first use, shared by the layer's features.
    mutable std::vector<std::optional<FeatureValue>> decoded_;
    std::vector<pbfkit::byte_view> features_;
};

class PbfTileDataFeature : public TileDataFeature {
public:
    PbfTileDataFeature(const PbfTileDataLayer& layer, pbfkit::byte_view feature);

    std::optional<FeatureValue> getValue(const std::string& key) const override;
    const FeatureValue* findValue(const std::string& key) const override;
    const PropertyMap& getProperties() const override;
    FeatureIdentifier getID() const override { return id_; }
    const GeometryCollection& getGeometries() const override;

private:
    const PbfTileDataLayer& layer_;
    FeatureIdentifier id_;
    pbfkit::packed_varints tags_;
    pbfkit::packed_varints geometry_;
    mutable std::optional<GeometryCollection> geometries_;
    mutable std::optional<PropertyMap> properties_;
};

}  // namespace vdr
