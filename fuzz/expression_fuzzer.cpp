// An expression in JSON, parsed untyped, written back and evaluated: with
// nothing to read, and on a polygon and a point feature of a tile with every
// part of the context a layer can give.
#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/conversion.hpp>
#include <vdr/util/json_convertible.hpp>
#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

using namespace vdr;
using namespace vdr::style;

namespace {

// A fixed feature that differs only in type and geometry between its two instances. Its properties
// are set in the constructor and never change, which keeps the pointers and references it hands
// out valid for its lifetime.
class Feature final : public TileDataFeature {
public:
    Feature(FeatureGeometryType type, GeometryCollection geometries)
        : TileDataFeature(type), geometries_(std::move(geometries)) {
        // One property for each kind of value, so that lookups by an expression can meet them all.
        // The unsigned one is 2 to the power 63, one more than the largest signed 64-bit integer,
        // so it cannot pass through that type unchanged.
        properties_ = {{"name", "Kraków"},
                       {"n", 3.5},
                       {"i", std::int64_t(-7)},
                       {"u", std::uint64_t(1) << 63},
                       {"b", true},
                       {"null", NullValue()},
                       {"list", FeatureValueArray{1, "a", 2.5}},
                       {"object", PropertyMap{{"k", "v"}}}};
    }

    std::optional<FeatureValue> getValue(const std::string& key) const override {
        const auto it = properties_.find(key);
        return it == properties_.end() ? std::nullopt : std::optional<FeatureValue>(it->second);
    }
    // Null means that the key is absent. The key "null" is present, so it gives a pointer to a
    // null value instead.
    const FeatureValue* findValue(const std::string& key) const override {
        const auto it = properties_.find(key);
        return it == properties_.end() ? nullptr : &it->second;
    }
    const PropertyMap& getProperties() const override { return properties_; }
    FeatureIdentifier getID() const override { return std::uint64_t(42); }
    const GeometryCollection& getGeometries() const override { return geometries_; }

private:
    PropertyMap properties_;
    GeometryCollection geometries_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so built once and shared by all inputs; nothing below changes them. Both rings are
    // closed by repeating their first point, and the second lies inside the first.
    static const Feature polygon(FeatureGeometryType::Polygon, {{{100, 100}, {4000, 200}, {3000, 7000}, {100, 100}},
                                                                {{500, 500}, {900, 500}, {500, 900}, {500, 500}}});
    // Two parts of one point each, the second with a negative x, outside the tile's own area.
    static const Feature point(FeatureGeometryType::Point, {{{4096, 4096}}, {{-100, 8300}}});
    static const std::set<std::string> images{"a", "b"};
    // At zoom 3 the columns and rows run from 0 to 7, so 2 and 5 are in range.
    static const CanonicalTileID tile{3, 2, 5};
    static const PropertyMap state{{"hover", true}, {"rank", 2}};

    conversion::ConversionError error;
    conversion::withJsonDocument(std::string_view(reinterpret_cast<const char*>(data), size), error,
                                 [](const conversion::ConvertibleValue& value) {
                                     // A new parser for each input, so nothing carries over from
                                     // one to the next and a crash can be repeated from its input
                                     // alone.
                                     ExpressionParser parser;
                                     const auto expression = parser.parse(value);
                                     if (!expression)
                                         return;
                                     (void)expression->serialize();
                                     (void)expression->evaluate({});
                                     for (const Feature* feature : {&polygon, &point}) {
                                         // Holds pointers to the static objects above, so they
                                         // outlive it. The zoom of 7.5 is fractional, which puts
                                         // it between whole-number stops.
                                         EvaluationContext context(7.5f, feature, &images, &tile);
                                         context.accumulated = FeatureValue(2.0);
                                         // Halfway along a ramp from 0 to 1.
                                         context.colorRampParameter = 0.5;
                                         context.featureState = &state;
                                         (void)expression->evaluate(context);
                                     }
                                 });
    return 0;
}
