/*
 * Lays out symbol layers over features held in memory, without a tile file or a renderer.
 * Laid::make() turns JSON layout values into one property group per layer and hands them, with the
 * features, to a SymbolLayout that the test then inspects. The other members of Laid are inputs,
 * so paint, followers, availableImages and fontFaces must be set before make(). Icons and Glyphs
 * hold ready-made images, glyphs and atlas positions for the later step of preparing labels.
 */
#pragma once

#include <vdr/layout/symbol_layout.hpp>
#include <vdr/style/bucket_parameters.hpp>
#include <vdr/style/conversion/filter.hpp>
#include <vdr/style/glyph_provider.hpp>
#include <vdr/style/layers/generated/symbol_layer_properties.hpp>
#include <vdr/text/shaping.hpp>
#include <vdr/util/conversion.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vdr::symbol_test {

using namespace style;

class Feature final : public TileDataFeature {
public:
    Feature(FeatureGeometryType type_, GeometryCollection geometry_, PropertyMap properties_ = {})
        : TileDataFeature(type_), geometry(std::move(geometry_)), properties(std::move(properties_)) {}
    // A missing key gives nullopt, which stays distinct from a key that is present with a null
    // value.
    std::optional<FeatureValue> getValue(const std::string& key) const override {
        auto it = properties.find(key);
        return it == properties.end() ? std::nullopt : std::optional<FeatureValue>(it->second);
    }
    const PropertyMap& getProperties() const override { return properties; }
    const GeometryCollection& getGeometries() const override { return geometry; }

    using TileDataFeature::type;
    GeometryCollection geometry;
    PropertyMap properties;
};

class Layer final : public TileDataLayer {
public:
    explicit Layer(std::vector<Feature> features_) : features(std::move(features_)) {}
    std::size_t featureCount() const override { return features.size(); }
    // The caller owns a copy, so the layer can be read again; an index past the end throws from
    // at().
    std::unique_ptr<TileDataFeature> getFeature(std::size_t index) const override {
        return std::make_unique<Feature>(features.at(index));
    }
    std::string getName() const override { return "water"; }
    std::vector<Feature> features;
};

// The braces nest as collection, line and point: one part holding the single position (100, 100).
inline Feature point(PropertyMap properties = {}) {
    return Feature(FeatureGeometryType::Point, {{{100, 100}}}, std::move(properties));
}

// A symbol layer with the given layout values (JSON), laid out over the features.
struct Laid {
    GlyphRequestSet glyphs;
    ImageRequestSet images;
    std::set<std::string> availableImages;
    std::shared_ptr<const FontFaces> fontFaces;
    std::unique_ptr<SymbolLayout> layout;
    // Evaluated paint of every layer; the defaults without.
    std::optional<SymbolEvaluatedPaint> paint;
    // More layers sharing the layout, after the leader "labels".
    std::vector<std::string> followers;

    // The values and the filter apply to the leader and the followers alike. A failed assertion
    // only returns from this function, before layout is assigned, so a test that goes on must
    // check for fatal failures first.
    void make(const std::vector<std::pair<std::string, std::string>>& values, std::vector<Feature> features,
              OverscaledTileID tile = {3, 0, {3, 4, 2}}, MapMode mode = MapMode::Continuous,
              const std::string& filter = "") {
        LayerPropertyGroup group;
        std::vector<std::string> ids{"labels"};
        ids.insert(ids.end(), followers.begin(), followers.end());
        for (const auto& id : ids) {
            SymbolLayer layer(id, "source");
            for (const auto& [name, json] : values) {
                conversion::ConversionError error;
                std::optional<conversion::ConversionError> setError;
                // A false result means the JSON could not be read; a value the property rejects
                // comes back through setError instead. The explicit capture of name is needed
                // because C++17 lambdas cannot capture structured bindings directly.
                ASSERT_TRUE(conversion::withJsonDocument(json, error,
                                                         [&, &name = name](const conversion::ConvertibleValue& value) {
                                                             setError = layer.setProperty(name, value);
                                                         }))
                    << json;
                ASSERT_FALSE(setError) << name << ": " << setError->message;
            }
            if (!filter.empty()) {
                conversion::ConversionError error;
                auto converted = conversion::convertJSON<Filter>(filter, error);
                ASSERT_TRUE(converted) << error.message;
                layer.setFilter(*converted);
            }
            // Taken after the properties and the filter are set, so that the group sees both.
            auto impl = staticImmutableCast<SymbolLayer::Impl>(layer.impl());
            group.push_back(paint ? std::make_shared<SymbolLayerProperties>(impl, *paint)
                                  : std::make_shared<SymbolLayerProperties>(impl));
        }
        const BucketParameters bucketParameters{tile, mode, 1.0f, nullptr};
        const LayoutParameters parameters{bucketParameters, glyphs, images, availableImages, fontFaces};
        layout = std::make_unique<SymbolLayout>(bucketParameters, group, std::make_unique<Layer>(std::move(features)),
                                                parameters);
    }

    // Gives the index carried by each feature the layout holds, in the layout's own order. It
    // needs a successful make(), as layout is dereferenced.
    std::vector<std::uint32_t> order() const {
        std::vector<std::uint32_t> indexes;
        for (const auto& feature : layout->features)
            indexes.push_back(feature.index);
        return indexes;
    }
};

struct Icons {
    ImageMap images;
    ImagePositions positions;

    // The ratio goes to both the image and its position so that they agree: at 2, the 10 pixel
    // image covers 5 points.
    explicit Icons(float pixelRatio = 1, bool sdf = false) {
        images["pin"] = std::make_shared<const style::Image>("pin", PremultipliedRgbaImage({10, 10}), pixelRatio, sdf);
        ImagePosition position;
        position.paddedWidth = 12;
        position.paddedHeight = 12;
        position.pixelRatio = pixelRatio;
        positions["pin"] = position;
    }
    void prepare(SymbolLayout& layout) const { layout.prepareLabels({}, {}, images, positions); }
};

// Glyphs a to z of the default font stack, each 10 pixels wide.
struct Glyphs {
    GlyphsByFont glyphs;
    GlyphPositions positions;
    Glyphs() {
        // Glyphs are filed under the hash of the font stack, so text in another stack finds none
        // here.
        const auto stack = hashFontStack(SymbolLayout::defaultFontStack());
        for (char16_t c = u'a'; c <= u'z'; ++c) {
            auto glyph = std::make_shared<Glyph>();
            glyph->id = c;
            glyph->metrics = {8, 10, 1, -6, 10};
            glyphs[stack][c] = glyph;
            // The character code serves as the atlas x, 97 for a and 122 for z, which tells
            // letters apart by position although their 14 pixel wide rectangles overlap.
            positions[stack][c] = {std::uint16_t(c), 0, 14, 16, glyph->metrics};
        }
    }
};

}  // namespace vdr::symbol_test
