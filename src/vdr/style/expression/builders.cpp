/*
 * Builds expression nodes straight from C++, and evaluates an expression over a GeoJSON feature.
 * The builders funnel into a few paths: builtins go through makeFunctionCall, while assertions and
 * coercions go through makeTypeAssertion and makeCoercion, which share inputsOf. Operands are
 * moved into the new node, so calls can be nested but an operand can't be used twice. For
 * evaluation, the feature is wrapped in a view with the interface of a tile feature, so builtins
 * such as get read it as they would read tile data.
 */
#include <vdr/style/expression/builders.hpp>

#include <vdr/style/expression/assertion.hpp>
#include <vdr/style/expression/coercion.hpp>
#include <vdr/style/expression/comparison.hpp>
#include <vdr/style/expression/function_call.hpp>
#include <vdr/style/expression/image.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/json_convertible.hpp>
#include <vdr/util/tile_data.hpp>

namespace vdr::style {

namespace {

// The value comes first and a null fallback is dropped, so the list has one or two entries. The
// order matters: an assertion tries its inputs front to back, so a number assertion over "x" with
// fallback 3 yields 3. The value itself isn't tested and must not be null.
ExpressionList inputsOf(std::unique_ptr<Expression> value, std::unique_ptr<Expression> fallback) {
    ExpressionList inputs = makeExpressionList(std::move(value));
    if (fallback)
        inputs.push_back(std::move(fallback));
    return inputs;
}

// Multi-part geometries report the type of their single form. The generic lambda takes only what
// is left, because an exact non-template match is preferred to it.
FeatureGeometryType typeOf(const GeoFeature& feature) {
    return feature.geometry.match([](const Point<double>&) { return FeatureGeometryType::Point; },
                                  [](const MultiPoint<double>&) { return FeatureGeometryType::Point; },
                                  [](const LineString<double>&) { return FeatureGeometryType::LineString; },
                                  [](const MultiLineString<double>&) { return FeatureGeometryType::LineString; },
                                  [](const Polygon<double>&) { return FeatureGeometryType::Polygon; },
                                  [](const MultiPolygon<double>&) { return FeatureGeometryType::Polygon; },
                                  [](const auto&) { return FeatureGeometryType::Unknown; });
}

// A GeoJSON feature seen through the tile feature interface.
class GeoFeatureView final : public TileDataFeature {
public:
    explicit GeoFeatureView(const GeoFeature& feature_) : TileDataFeature(typeOf(feature_)), feature(feature_) {}

    // Returns a copy of the value; findValue below avoids that by pointing into the feature's own
    // map.
    std::optional<FeatureValue> getValue(const std::string& key) const override {
        auto it = feature.properties.find(key);
        if (it == feature.properties.end())
            return std::nullopt;
        return it->second;
    }
    // Null means that the key is absent. A key that is present with a null value still gives a
    // pointer, and the has builtin relies on that difference.
    const FeatureValue* findValue(const std::string& key) const override {
        auto it = feature.properties.find(key);
        return it == feature.properties.end() ? nullptr : &it->second;
    }
    const PropertyMap& getProperties() const override { return feature.properties; }
    FeatureIdentifier getID() const override { return feature.id; }
    // Geographic geometry is never shown as tile geometry.
    const GeometryCollection& getGeometries() const override {
        // The empty collection is made on the first call, since the interface wants a reference to
        // something that outlives the call. The member is mutable because this method is const, so
        // two threads must not make that first call on one view at the same time.
        if (!geometries)
            geometries.emplace();
        return *geometries;
    }

private:
    // Held by reference, so the feature must outlive the view. evaluateForGeoFeature meets this by
    // keeping the view on its stack for a single evaluation.
    const GeoFeature& feature;
    mutable std::optional<GeometryCollection> geometries;
};

}  // namespace

// The result is never null: a call that can't be built becomes an ErrorExpression carrying the
// joined messages. The builders layered on top can therefore pass the result on without a test.
std::unique_ptr<Expression> makeFunctionCall(const std::string& name, ExpressionList args) {
    // Needed only to collect the messages from create; nothing is parsed with it.
    ExpressionParser parser;
    auto call = FunctionCallExpression::create(name, std::move(args), parser);
    // Callers name builtins that accept their arguments; anything else fails at evaluation.
    if (!call)
        return makeErrorExpression(parser.joinedErrors());
    return call;
}

std::unique_ptr<Expression> makeUnaryFunctionCall(const char* name, std::unique_ptr<Expression> argument) {
    return makeFunctionCall(name, makeExpressionList(std::move(argument)));
}

std::unique_ptr<Expression> makeNullaryFunctionCall(const std::string& name) {
    return makeFunctionCall(name, {});
}

std::unique_ptr<Expression> makeZoomExpression() {
    return makeNullaryFunctionCall("zoom");
}

// A fixed key becomes a string literal and then takes the same path as a computed key.
std::unique_ptr<Expression> makeGetExpression(const std::string& key) {
    return makeGetExpression(makeStringLiteral(key));
}

std::unique_ptr<Expression> makeGetExpression(std::unique_ptr<Expression> key) {
    return makeFunctionCall("get", makeExpressionList(std::move(key)));
}

std::unique_ptr<Expression> makeConcatExpression(ExpressionList args) {
    return makeFunctionCall("concat", std::move(args));
}

std::unique_ptr<Expression> makeEqualsExpression(std::unique_ptr<Expression> left, std::unique_ptr<Expression> right) {
    // The node is constructed directly, without the comparison's parse, so no parser is there to
    // collect errors about the operands.
    return std::make_unique<ComparisonExpression>("==", std::move(left), std::move(right));
}

std::unique_ptr<Expression> makeStringLiteral(const std::string& text) {
    return std::make_unique<LiteralExpression>(ExpressionValue(text));
}

std::unique_ptr<Expression> makeLiteralExpression(const ExpressionValue& value) {
    return std::make_unique<LiteralExpression>(value);
}

std::unique_ptr<Expression> makeTypeAssertion(const ExpressionType& type, std::unique_ptr<Expression> value,
                                              std::unique_ptr<Expression> fallback) {
    return std::make_unique<TypeAssertionExpression>(type, inputsOf(std::move(value), std::move(fallback)));
}

std::unique_ptr<Expression> makeNumberAssertion(std::unique_ptr<Expression> value,
                                                std::unique_ptr<Expression> fallback) {
    return makeTypeAssertion(type::Number, std::move(value), std::move(fallback));
}

std::unique_ptr<Expression> makeStringAssertion(std::unique_ptr<Expression> value,
                                                std::unique_ptr<Expression> fallback) {
    return makeTypeAssertion(type::String, std::move(value), std::move(fallback));
}

std::unique_ptr<Expression> makeBooleanAssertion(std::unique_ptr<Expression> value,
                                                 std::unique_ptr<Expression> fallback) {
    return makeTypeAssertion(type::Boolean, std::move(value), std::move(fallback));
}

std::unique_ptr<Expression> makeCoercion(const ExpressionType& type, std::unique_ptr<Expression> value,
                                         std::unique_ptr<Expression> fallback) {
    // Value and fallback are joined in the same way as for an assertion, with the value first.
    return std::make_unique<CoercionExpression>(type, inputsOf(std::move(value), std::move(fallback)));
}

std::unique_ptr<Expression> makeColorCoercion(std::unique_ptr<Expression> value, std::unique_ptr<Expression> fallback) {
    return makeCoercion(type::Color, std::move(value), std::move(fallback));
}

std::unique_ptr<Expression> makePaddingCoercion(std::unique_ptr<Expression> value,
                                                std::unique_ptr<Expression> fallback) {
    return makeCoercion(type::Padding, std::move(value), std::move(fallback));
}

std::unique_ptr<Expression> makeVariableAnchorOffsetCoercion(std::unique_ptr<Expression> value,
                                                             std::unique_ptr<Expression> fallback) {
    return makeCoercion(type::VariableAnchorOffsetCollection, std::move(value), std::move(fallback));
}

// Converts to the string type, whereas makeStringAssertion accepts only a value that already is a
// string.
std::unique_ptr<Expression> makeToStringCoercion(std::unique_ptr<Expression> value,
                                                 std::unique_ptr<Expression> fallback) {
    return makeCoercion(type::String, std::move(value), std::move(fallback));
}

std::unique_ptr<Expression> makeFormattedCoercion(std::unique_ptr<Expression> value,
                                                  std::unique_ptr<Expression> fallback) {
    return makeCoercion(type::Formatted, std::move(value), std::move(fallback));
}

std::unique_ptr<Expression> makeImageCoercion(std::unique_ptr<Expression> value, std::unique_ptr<Expression> fallback) {
    return makeCoercion(type::ResolvedImage, std::move(value), std::move(fallback));
}

Interpolator makeLinearInterpolator() {
    // Exponential interpolation with base 1 is the linear case, so no interpolator type of its own
    // is needed: halfway between two stops gives the midpoint of their values.
    return ExponentialInterpolator{1.0};
}

Interpolator makeExponentialInterpolator(double base) {
    return ExponentialInterpolator{base};
}

std::unique_ptr<Expression> makeImageExpression(std::unique_ptr<Expression> name) {
    // ImageExpression takes shared ownership. A unique_ptr can be turned into a shared_ptr but not
    // back, so the name expression stays shared from here on.
    return std::make_unique<ImageExpression>(std::shared_ptr<Expression>(std::move(name)));
}

std::unique_ptr<Expression> makeErrorExpression(std::string message) {
    return std::make_unique<ErrorExpression>(std::move(message));
}

std::unique_ptr<Expression> parseStandaloneExpression(const conversion::ConvertibleValue& value) {
    ExpressionParser parser;
    return parser.parse(value);
}

std::unique_ptr<Expression> parseExpressionJsonText(const char* text) {
    // The convertible made below reads from this document, which stays alive until the parse has
    // returned.
    JsonDocument document;
    document.Parse(text);
    // Malformed JSON ends here with null, before any expression parser is involved.
    if (document.HasParseError())
        return nullptr;
    return parseStandaloneExpression(conversion::makeJsonConvertible(document));
}

EvaluationOutcome evaluateForGeoFeature(const Expression& expression, const std::optional<ExpressionValue>& accumulated,
                                        const GeoFeature& feature) {
    const GeoFeatureView view(feature);
    // Only the feature is set, so the zoom builtin fails here and does not fall back to some
    // default level.
    EvaluationContext context(&view);
    // The context keeps this in the form of a feature value, and the accumulated builtin converts
    // it back. Without a value the field stays empty and that builtin fails.
    if (accumulated)
        context.accumulated = expressionValueToValue(*accumulated);
    return expression.evaluate(context);
}

}  // namespace vdr::style
