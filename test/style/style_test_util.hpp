#pragma once

#include <vdr/style/conversion/conversion.hpp>
#include <vdr/util/feature.hpp>

#include <optional>
#include <string>
#include <utility>

namespace vdr::style::test {

// The converter of T over JSON text; the error message of a failure in `error`.
template <typename T, typename... Args>
std::optional<T> fromJson(const std::string& json, std::string& error, Args&&... args) {
    conversion::ConversionError conversionError;
    auto result = conversion::convertJSON<T>(json, conversionError, std::forward<Args>(args)...);
    error = conversionError.message;
    return result;
}

// The message of a conversion that must fail; "(converted)" when it did not.
template <typename T, typename... Args>
std::string conversionMessage(const std::string& json, Args&&... args) {
    std::string error;
    const auto result = fromJson<T>(json, error, std::forward<Args>(args)...);
    return result ? "(converted)" : error;
}

// Compact JSON text of a generic value.
std::string stringify(const FeatureValue& value);

}  // namespace vdr::style::test

#include <vdr/tile/tile_data.hpp>

namespace vdr::style::test {

// A tile feature made of plain values.
class TestFeature final : public TileDataFeature {
public:
    TestFeature() = default;
    TestFeature(PropertyMap properties_, FeatureIdentifier id_ = NullValue(),
                FeatureGeometryType type_ = FeatureGeometryType::Point)
        : properties(std::move(properties_)), id(std::move(id_)), type(type_) {}

    FeatureGeometryType getType() const override { return type; }
    std::optional<FeatureValue> getValue(const std::string& key) const override {
        auto it = properties.find(key);
        if (it == properties.end())
            return std::nullopt;
        return it->second;
    }
    const PropertyMap& getProperties() const override { return properties; }
    FeatureIdentifier getID() const override { return id; }
    const GeometryCollection& getGeometries() const override { return geometries; }

    PropertyMap properties;
    FeatureIdentifier id;
    FeatureGeometryType type = FeatureGeometryType::Point;
    GeometryCollection geometries;
};

// A view over a generic value held elsewhere, as host values reach converters
// without a JSON document.
conversion::ConvertibleValue makeValueConvertible(const FeatureValue& value);

}  // namespace vdr::style::test

#include <vdr/util/rapidjson.hpp>

namespace vdr::style::test {
// A parsed JSON document; the text must be valid JSON.
JsonDocument parseJsonForTest(const std::string& json);
}  // namespace vdr::style::test
