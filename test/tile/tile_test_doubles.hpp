/*
 * Builds tile data, style layers and filters in memory, so tests can run tile code without an
 * encoded tile or a real style. Features go into a ValueTileData under a layer name through add
 * and come back through getLayer and getFeature as fresh objects, while the const feature vectors
 * behind them are shared between clones and layers. The style side consists of a layer impl, a
 * property snapshot and a render layer whose answers come from public fields or plain geometry.
 * parseFilter turns JSON text into a filter and reports text that does not parse as a test
 * failure.
 */
#pragma once

// Stand-ins for the style layers, render layers and buckets that later
// subsystems provide, and a plain tile data made of values.

#include <vdr/style/bucket.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/style/filter.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/style/render_layer_base.hpp>
#include <vdr/util/json_convertible.hpp>
#include <vdr/util/rapidjson.hpp>
#include <vdr/util/tile_data.hpp>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vdr::test {

class ValueFeature final : public TileDataFeature {
public:
    ValueFeature(FeatureGeometryType type_, GeometryCollection geometries_, PropertyMap properties_ = {},
                 FeatureIdentifier id_ = NullValue())
        : TileDataFeature(type_),
          geometries(std::move(geometries_)),
          properties(std::move(properties_)),
          id(std::move(id_)) {}

    // Gives nullopt both for a missing key and for a key stored as null; getProperties still shows
    // the null entry.
    std::optional<FeatureValue> getValue(const std::string& key) const override {
        auto it = properties.find(key);
        if (it == properties.end() || it->second.is<NullValue>())
            return std::nullopt;
        return it->second;
    }
    const PropertyMap& getProperties() const override { return properties; }
    FeatureIdentifier getID() const override { return id; }
    const GeometryCollection& getGeometries() const override { return geometries; }

    using TileDataFeature::type;
    GeometryCollection geometries;
    PropertyMap properties;
    FeatureIdentifier id;
};

class ValueLayer final : public TileDataLayer {
public:
    ValueLayer(std::string name_, std::shared_ptr<const std::vector<ValueFeature>> features_)
        : name(std::move(name_)), features(std::move(features_)) {}
    std::size_t featureCount() const override { return features->size(); }
    // The caller gets its own copy, which may outlive the layer. An index at or past featureCount
    // makes at() throw std::out_of_range.
    std::unique_ptr<TileDataFeature> getFeature(std::size_t index) const override {
        return std::make_unique<ValueFeature>(features->at(index));
    }
    std::string getName() const override { return name; }

    std::string name;
    std::shared_ptr<const std::vector<ValueFeature>> features;
};

// Layers by name; a layer named in throwingLayers raises on access.
class ValueTileData final : public TileData {
public:
    // Copies the map of pointers, not the features, so both objects share the same const vectors.
    // A later add on one leaves the other as it was.
    std::unique_ptr<TileData> clone() const override { return std::make_unique<ValueTileData>(*this); }
    std::unique_ptr<TileDataLayer> getLayer(const std::string& name) const override {
        // Compared before the lookup, so the error comes whether or not the layer was added; any
        // other unknown name gives null below.
        if (throwingLayer == name)
            throw std::runtime_error("missing required field: extent");
        auto it = layers.find(name);
        if (it == layers.end())
            return nullptr;
        return std::make_unique<ValueLayer>(name, it->second);
    }
    void add(const std::string& name, std::vector<ValueFeature> features) {
        // Adding a name again puts a new vector in place of the old one, so layers handed out
        // earlier keep their features.
        layers[name] = std::make_shared<const std::vector<ValueFeature>>(std::move(features));
    }

    std::map<std::string, std::shared_ptr<const std::vector<ValueFeature>>> layers;
    std::string throwingLayer;
};

// The local static of an inline function is one object for the whole program, so its address can
// be kept and compared.
inline const style::LayerTypeInfo& fillTypeInfo() {
    static const style::LayerTypeInfo info{"test-fill", 0, 1, 1, 1, 1, 0};
    return info;
}
inline const style::LayerTypeInfo& symbolTypeInfo() {
    static const style::LayerTypeInfo info{"test-symbol", 0, 1, 0, 0, 0, 0};
    return info;
}

class TestLayerImpl final : public style::Layer::Impl {
public:
    // Keeps the address of info_, so the object passed in must outlive this layer; the two statics
    // above do.
    TestLayerImpl(std::string id_, std::string source_, std::string sourceLayer_,
                  const style::LayerTypeInfo& info_ = fillTypeInfo())
        : Impl(std::move(id_), std::move(source_)), info(&info_) {
        sourceLayer = std::move(sourceLayer_);
    }
    // False even when layoutSize differs; a changed size shows only in the text from
    // stringifyLayout, {"size":1} by default.
    bool hasLayoutDifference(const Impl&) const override { return false; }
    void stringifyLayout(style::LayoutJsonWriter& writer) const override {
        writer.StartObject();
        writer.Key("size");
        writer.Int(layoutSize);
        writer.EndObject();
    }
    const style::LayerTypeInfo* getTypeInfo() const noexcept override { return info; }

    const style::LayerTypeInfo* info;
    int layoutSize = 1;
};

class TestLayerProperties final : public LayerPropertySnapshot {
public:
    explicit TestLayerProperties(std::shared_ptr<const style::Layer::Impl> impl, std::uint32_t bits = 0)
        : LayerPropertySnapshot(std::move(impl)), constantBits(bits) {}
    std::uint32_t constantPaintBits() const override { return constantBits; }
    std::uint32_t constantsMask() const override { return constantBits; }
    std::uint32_t constantBits;
};

// Meets a feature when the envelopes of the query and of any part meet.
class EnvelopeRenderLayer final : public RenderLayerBase {
public:
    using RenderLayerBase::RenderLayerBase;
    bool intersectsFeature(const TilePointList& query, const TileDataFeature& feature, float, const TransformState&,
                           float, const mat4&, const PropertyMap&) const override {
        // minmax_element returns end iterators for an empty range, and these must not be
        // dereferenced below.
        if (query.empty())
            return false;
        auto [qx0, qx1] = std::minmax_element(query.begin(), query.end(), [](auto a, auto b) { return a.x < b.x; });
        auto [qy0, qy1] = std::minmax_element(query.begin(), query.end(), [](auto a, auto b) { return a.y < b.y; });
        // Tests vertices against the query's box, edges included. With a box of 0 to 10 on both
        // axes the vertex (10, 0) is a hit, while a line from (-5, 5) to (15, 5) is not, having no
        // vertex inside.
        for (const auto& part : feature.getGeometries()) {
            for (const auto& p : part) {
                if (p.x >= qx0->x && p.x <= qx1->x && p.y >= qy0->y && p.y <= qy1->y)
                    return true;
            }
        }
        return false;
    }
};

// Uses EXPECT because ASSERT macros need a function returning void. After a failure the code runs
// on and still builds a Filter from whatever the parser returned.
inline style::Filter parseFilter(const std::string& json) {
    JsonDocument document;
    document.Parse(json.c_str());
    EXPECT_FALSE(document.HasParseError()) << json;
    style::ExpressionParser parser(style::type::Boolean);
    auto expression = parser.parse(style::conversion::makeJsonConvertible(document));
    EXPECT_TRUE(expression) << json << ": " << parser.joinedErrors();
    return style::Filter(std::move(expression));
}

}  // namespace vdr::test
