/*
 * Decides what sort of legacy function an object is and sends it to the matching stop converter.
 * The choice rests on the function's type, on whether it names a property, and on whether its
 * first stop's input is an object, which marks a function of both zoom and property. The untyped
 * convertLegacyFunction builds the expression; the template calls it with the expression type of T
 * and then converts "default" a second time, as a plain T, for the resulting property. Failures
 * return null or an empty optional, with the reason in the error.
 */
#include <vdr/style/conversion/legacy_function.hpp>

#include <vdr/style/conversion/constant.hpp>
#include <vdr/style/conversion/legacy_function_stops.hpp>
#include <vdr/style/expression/builders.hpp>
#include <vdr/style/expression/format.hpp>
#include <vdr/style/expression/image.hpp>
#include <vdr/style/expression/value_conversion.hpp>

namespace vdr::style::conversion {

using Kind = ExpressionType::Kind;

namespace {

// Picks the kind from "type", or from the output type when that member is absent: a color defaults
// to exponential, a string to interval. An explicit "exponential" on an output that cannot be
// interpolated is unsupported rather than quietly turned into an interval, and so is a type that
// is not a string.
LegacyFunctionKind functionKind(const ExpressionType& type, const ConvertibleValue& function) {
    const bool interpolatable = isInterpolatable(type);
    const auto typeMember = function.objectMember("type");
    if (!typeMember)
        return interpolatable ? LegacyFunctionKind::Exponential : LegacyFunctionKind::Interval;
    const auto name = typeMember->toString();
    if (!name)
        return LegacyFunctionKind::Unsupported;
    if (*name == "exponential")
        return interpolatable ? LegacyFunctionKind::Exponential : LegacyFunctionKind::Unsupported;
    if (*name == "interval")
        return LegacyFunctionKind::Interval;
    if (*name == "categorical")
        return LegacyFunctionKind::Categorical;
    if (*name == "identity")
        return LegacyFunctionKind::Identity;
    return LegacyFunctionKind::Unsupported;
}

// Sets the message and returns null together, so that callers can report the failure in a single
// return statement.
std::unique_ptr<Expression> unsupported(ConversionError& error) {
    error.message = "unsupported function type";
    return nullptr;
}

// The feature's value taken as the output type: asserted or coerced.
std::unique_ptr<Expression> identityFunction(const ExpressionType& type, const std::string& property,
                                             std::unique_ptr<Expression> defaultValue, ConversionError& error) {
    // The property's value has no known type until it is evaluated. Numbers, booleans, strings and
    // arrays must already have the output type, while the other supported kinds are coerced from
    // what the feature holds. Either way the default, which may be null, is handed on as the
    // fallback.
    auto get = makeGetExpression(property);
    switch (type.kind()) {
        case Kind::Number:
        case Kind::Boolean:
        case Kind::String:
        case Kind::Array:
            return makeTypeAssertion(type, std::move(get), std::move(defaultValue));
        case Kind::Color:
        case Kind::Padding:
        case Kind::VariableAnchorOffsetCollection:
        case Kind::Formatted:
        case Kind::ResolvedImage:
            return makeCoercion(type, std::move(get), std::move(defaultValue));
        default:
            // No property value has another type.
            return unsupported(error);
    }
}

}  // namespace

std::unique_ptr<Expression> makeDefaultExpression(const ConvertibleValue& function, const ExpressionType& type,
                                                  ConversionError& error) {
    const auto member = function.objectMember("default");
    if (!member)
        return nullptr;
    // Tokens are not converted in a default, so "{name}" stays literal text.
    return convertStopOutput(type, *member, error, false);
}

std::unique_ptr<Expression> convertLegacyFunction(const ExpressionType& type, const ConvertibleValue& value,
                                                  ConversionError& error, bool convertTokens) {
    if (!value.isObject()) {
        error.message = "function must be an object";
        return nullptr;
    }
    // The kind is worked out before the property is looked up, but an unsupported one is reported
    // later, so a bad "property" or malformed first stop gets its own message first.
    const LegacyFunctionKind kind = functionKind(type, value);

    const auto propertyMember = value.objectMember("property");
    if (!propertyMember) {
        // No case around a zoom curve: inside one it is no longer the property's
        // top-level curve, which would be logged as invalid and lose its
        // interpolation factor and stops. The case could never choose its default
        // anyway, as ["typeof", ["zoom"]] is "number" whenever the curve evaluates;
        // without a zoom both fail and the property's own default applies.
        const FunctionInput zoom = FunctionInput::zoom();
        if (kind == LegacyFunctionKind::Interval)
            return convertIntervalStops(type, value, error, zoom, nullptr, convertTokens);
        if (kind == LegacyFunctionKind::Exponential)
            return convertExponentialStops(type, value, error, zoom, nullptr, convertTokens);
        // Categorical and identity functions need a feature value, so without a property they end
        // here too.
        return unsupported(error);
    }
    const auto property = propertyMember->toString();
    if (!property) {
        error.message = "function property must be a string";
        return nullptr;
    }
    // Identity has to be handled before the stops are read, since it needs none and stopsOf would
    // refuse the function. An unusable default gives null here just as an absent one does; the
    // template below converts the member again and refuses the function if it does not fit T.
    if (kind == LegacyFunctionKind::Identity)
        return identityFunction(type, *property, makeDefaultExpression(value, type, error), error);

    // Only the first stop is checked here; the stop converters check every stop.
    const auto stops = stopsOf(value, error);
    if (!stops)
        return nullptr;
    // stopsOf guarantees at least one stop, so index 0 exists; the shape check then guarantees the
    // two elements read from it.
    const ConvertibleValue first = stops->arrayMember(0);
    if (!isStopShape(first, error))
        return nullptr;

    const ConvertibleValue input = first.arrayMember(0);
    // An object such as {"zoom": 5, "value": 10} makes this a composite function. The type of its
    // "value" together with the kind selects the composite kind: a number suits interval,
    // exponential and categorical, whereas a boolean or string suits only categorical. The pair
    // "interval" and "a" therefore leaves composite empty and is reported as unsupported.
    if (input.isObject()) {
        const auto label = input.objectMember("value");
        if (!label) {
            error.message = "stop must specify value";
            return nullptr;
        }
        std::optional<CompositeKind> composite;
        if (label->toBool()) {
            if (kind == LegacyFunctionKind::Categorical)
                composite = CompositeKind::BooleanCategorical;
        } else if (label->toNumber()) {
            if (kind == LegacyFunctionKind::Interval)
                composite = CompositeKind::Interval;
            else if (kind == LegacyFunctionKind::Exponential)
                composite = CompositeKind::Exponential;
            else if (kind == LegacyFunctionKind::Categorical)
                composite = CompositeKind::IntegerCategorical;
        } else if (label->toString()) {
            if (kind == LegacyFunctionKind::Categorical)
                composite = CompositeKind::StringCategorical;
        } else {
            error.message = "stop domain value must be a number, string, or boolean";
            return nullptr;
        }
        if (!composite)
            return unsupported(error);
        // The default is passed as a maker and not as an expression, because each zoom level owns
        // its own copy and a unique_ptr can be given away only once.
        return convertCompositeStops(*composite, type, value, error, *property,
                                     [&] { return makeDefaultExpression(value, type, error); });
    }

    // Property functions never convert tokens.
    const FunctionInput feature = FunctionInput::property(*property);
    switch (kind) {
        case LegacyFunctionKind::Interval:
            return convertIntervalStops(type, value, error, feature, makeDefaultExpression(value, type, error), false);
        case LegacyFunctionKind::Exponential:
            return convertExponentialStops(type, value, error, feature, makeDefaultExpression(value, type, error),
                                           false);
        case LegacyFunctionKind::Categorical:
            return convertCategoricalStops(type, value, error, *property, makeDefaultExpression(value, type, error));
        // Only Unsupported gets this far, as Identity has already returned.
        default:
            return unsupported(error);
    }
}

template <typename T>
std::optional<ExpressionProperty<T>> convertLegacyFunction(const ConvertibleValue& value, ConversionError& error,
                                                           bool convertTokens) {
    // The expression comes first, so an error in the stops is reported ahead of one in the
    // default.
    auto expression = convertLegacyFunction(expressionTypeFor<T>(), value, error, convertTokens);
    if (!expression)
        return std::nullopt;
    std::optional<T> defaultValue;
    // The plain value is kept beside the expression, which may already hold the same default as a
    // fallback. An absent member leaves it empty, but one that does not convert to T fails the
    // function even though its expression was built.
    if (const auto member = value.objectMember("default")) {
        defaultValue = convertStyleValue<T>(*member, error);
        if (!defaultValue) {
            error.message = "wrong type for \"default\": " + error.message;
            return std::nullopt;
        }
    }
    return ExpressionProperty<T>(std::move(expression), std::move(defaultValue));
}

// The template's body is visible only in this source file, so a value type missing from the list
// below compiles for its callers but fails to link. The macro is variadic because the comma in
// std::array<float, 2> would otherwise split it into two arguments.
#define VDR_LEGACY_FUNCTION(...)                                                                \
    template std::optional<ExpressionProperty<__VA_ARGS__>> convertLegacyFunction<__VA_ARGS__>( \
        const ConvertibleValue&, ConversionError&, bool);

VDR_LEGACY_FUNCTION(float)
VDR_LEGACY_FUNCTION(Rotation)
VDR_LEGACY_FUNCTION(Color)
VDR_LEGACY_FUNCTION(Padding)
VDR_LEGACY_FUNCTION(VariableAnchorOffsetCollection)
VDR_LEGACY_FUNCTION(std::array<float, 2>)
VDR_LEGACY_FUNCTION(LightPosition)
VDR_LEGACY_FUNCTION(std::array<float, 4>)
VDR_LEGACY_FUNCTION(bool)
VDR_LEGACY_FUNCTION(std::vector<float>)
VDR_LEGACY_FUNCTION(std::vector<std::string>)
VDR_LEGACY_FUNCTION(std::vector<TextVariableAnchorType>)
VDR_LEGACY_FUNCTION(std::vector<TextWritingModeType>)
VDR_LEGACY_FUNCTION(Formatted)
VDR_LEGACY_FUNCTION(ResolvedImage)
VDR_LEGACY_FUNCTION(AlignmentType)
VDR_LEGACY_FUNCTION(CirclePitchScaleType)
VDR_LEGACY_FUNCTION(HillshadeIlluminationAnchorType)
VDR_LEGACY_FUNCTION(IconTextFitType)
VDR_LEGACY_FUNCTION(LightAnchorType)
VDR_LEGACY_FUNCTION(LineCapType)
VDR_LEGACY_FUNCTION(LineJoinType)
VDR_LEGACY_FUNCTION(RasterResamplingType)
VDR_LEGACY_FUNCTION(SymbolAnchorType)
VDR_LEGACY_FUNCTION(SymbolPlacementType)
VDR_LEGACY_FUNCTION(SymbolZOrderType)
VDR_LEGACY_FUNCTION(TextJustifyType)
VDR_LEGACY_FUNCTION(TextTransformType)
VDR_LEGACY_FUNCTION(TranslateAnchorType)

#undef VDR_LEGACY_FUNCTION

}  // namespace vdr::style::conversion
