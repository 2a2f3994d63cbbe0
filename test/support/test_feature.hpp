/*
 * Serves the TileDataFeature queries straight from public members, so a test can build a feature
 * in one expression and still change its parts afterwards.
 */
#pragma once

#include <vdr/util/tile_data.hpp>

#include <optional>
#include <string>
#include <utility>

namespace vdr::style::test {

// A tile feature made of plain values.
class TestFeature final : public TileDataFeature {
public:
    TestFeature() : TileDataFeature(FeatureGeometryType::Point) {}
    TestFeature(PropertyMap properties_, FeatureIdentifier id_ = NullValue(),
                FeatureGeometryType type_ = FeatureGeometryType::Point)
        : TileDataFeature(type_), properties(std::move(properties_)), id(std::move(id_)) {}

    // A key that isn't in the map gives nullopt; a found value is returned as a copy.
    std::optional<FeatureValue> getValue(const std::string& key) const override {
        auto it = properties.find(key);
        if (it == properties.end())
            return std::nullopt;
        return it->second;
    }
    const PropertyMap& getProperties() const override { return properties; }
    FeatureIdentifier getID() const override { return id; }
    // Refers to the member itself, so the result shows later edits and must not outlive the
    // feature.
    const GeometryCollection& getGeometries() const override { return geometries; }

    PropertyMap properties;
    FeatureIdentifier id;
    using TileDataFeature::type;
    GeometryCollection geometries;
};

}  // namespace vdr::style::test
