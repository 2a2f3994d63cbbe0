/*
 * Converts one style property value, choosing the route by the shape of the input: undefined,
 * expression, object read as a legacy function, or else a constant. Expressions and functions meet
 * in one check, which refuses feature data where it is not allowed and reduces a value that
 * depends on nothing to a plain constant. Constants go through the constant converter, and
 * formatted texts and image names may turn into expressions when they hold tokens. Failures give
 * an empty optional.
 */
#include <vdr/style/conversion/property_value.hpp>

#include <vdr/style/conversion/constant.hpp>
#include <vdr/style/conversion/legacy_function.hpp>
#include <vdr/style/conversion/token.hpp>
#include <vdr/style/expression/constancy.hpp>
#include <vdr/style/expression/format.hpp>
#include <vdr/style/expression/image.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/style/expression/value_conversion.hpp>
#include <vdr/util/conversion.hpp>

#include <type_traits>

namespace vdr::style::conversion {

namespace {

// The property's rules on an expression, parsed or made from a function.
template <typename T>
std::optional<StyleValue<T>> checkedExpression(ExpressionProperty<T> property, ConversionError& error,
                                               bool allowDataExpressions) {
    // Legacy functions pass here too, so a function over a feature property is refused just like a
    // parsed expression that reads one.
    if (!allowDataExpressions && !property.isFeatureConstant) {
        error.message = "data expressions not supported";
        return std::nullopt;
    }
    // All three flags must hold before the value may be stored as a constant; one that varies with
    // zoom, feature or runtime state skips this block and stays an expression.
    if (property.isFeatureConstant && property.isZoomConstant && property.isRuntimeConstant) {
        // The parser folds constant sub-trees, so anything else is a tree it could not fold.
        const Expression& expression = property.getExpression();
        if (expression.getKind() != ExpressionKind::Literal) {
            // Image values are the exception: the parser never folds them, so that an
            // "image" lookup waits for the images of the moment. Without one (no image
            // bit) the value is the same at every evaluation, as for the constant form.
            if constexpr (std::is_same_v<T, ResolvedImage>) {
                // An empty context is enough, as nothing in this tree depends on zoom, feature or
                // runtime state. A failed evaluation, or a result of another type, falls through
                // to the error below.
                const EvaluationOutcome outcome = expression.evaluate(EvaluationContext());
                if (outcome) {
                    if (auto constant = expressionValueAs<T>(outcome.value()))
                        return StyleValue<T>(std::move(*constant));
                }
            }
            error.message = "expected a literal expression";
            return std::nullopt;
        }
        const ExpressionValue& literal = static_cast<const LiteralExpression&>(expression).getValue();
        auto constant = expressionValueAs<T>(literal);
        if (!constant) {
            // The expected type holds values that T does not (a text that names no
            // value of an enumeration): the constant converter says why, as it would
            // for the same value written as a constant.
            constant = convertJSON<T>(toJsonText(literal), error);
            if (!constant)
                return std::nullopt;
        }
        return StyleValue<T>(std::move(*constant));
    }
    return StyleValue<T>(std::move(property));
}

// The general form leaves the token flag unnamed because it has no use for it; the two
// specializations below are the ones that act on it.
template <typename T>
std::optional<StyleValue<T>> constantValue(const ConvertibleValue& value, ConversionError& error, bool) {
    auto constant = convertStyleValue<T>(value, error);
    if (!constant)
        return std::nullopt;
    return StyleValue<T>(std::move(*constant));
}

template <>
std::optional<StyleValue<Formatted>> constantValue<Formatted>(const ConvertibleValue& value, ConversionError& error,
                                                              bool convertTokens) {
    auto constant = convertStyleValue<Formatted>(value, error);
    if (!constant)
        return std::nullopt;
    // The empty test must come before front(), which is undefined on an empty container. Only the
    // first section's text is searched for tokens; with "{name}" there and the flag set, the
    // result is an expression built from that text in place of the constant.
    if (convertTokens && !constant->sections.empty() && hasTokens(constant->sections.front().text))
        return StyleValue<Formatted>(
            ExpressionProperty<Formatted>(convertTokenStringToFormat(constant->sections.front().text)));
    return StyleValue<Formatted>(std::move(*constant));
}

template <>
std::optional<StyleValue<ResolvedImage>> constantValue<ResolvedImage>(const ConvertibleValue& value,
                                                                      ConversionError& error, bool convertTokens) {
    auto constant = convertStyleValue<ResolvedImage>(value, error);
    if (!constant)
        return std::nullopt;
    // The image id plays the part of the text here: "{name}" becomes an expression, while an id
    // without tokens stays a constant.
    if (convertTokens && hasTokens(constant->id()))
        return StyleValue<ResolvedImage>(ExpressionProperty<ResolvedImage>(convertTokenStringToImage(constant->id())));
    return StyleValue<ResolvedImage>(std::move(*constant));
}

}  // namespace

template <typename T>
std::optional<StyleValue<T>> Converter<StyleValue<T>>::operator()(const ConvertibleValue& value, ConversionError& error,
                                                                  bool allowDataExpressions, bool convertTokens) const {
    // Undefined is a success, not a failure: it yields a default-constructed StyleValue, which
    // callers can tell from the empty optional.
    if (value.isUndefined())
        return StyleValue<T>();
    // Tested before the constant route, as an array can be either an expression or a constant; one
    // that is not expression syntax goes on to the constant converter.
    if (isExpressionSyntax(value)) {
        ExpressionParser parser(expressionTypeFor<T>());
        auto expression = parser.parseForProperty(value);
        if (!expression) {
            error.message = parser.joinedErrors();
            return std::nullopt;
        }
        return checkedExpression(ExpressionProperty<T>(std::move(expression)), error, allowDataExpressions);
    }
    if (value.isObject()) {
        auto function = convertLegacyFunction<T>(value, error, convertTokens);
        if (!function)
            return std::nullopt;
        return checkedExpression(std::move(*function), error, allowDataExpressions);
    }
    return constantValue<T>(value, error, convertTokens);
}

std::optional<StyleValue<std::array<double, 3>>> Converter<StyleValue<std::array<double, 3>>>::operator()(
    const ConvertibleValue& value, ConversionError& error, bool, bool) const {
    auto constant = convertStyleValue<std::array<double, 3>>(value, error);
    if (!constant)
        return std::nullopt;
    return StyleValue<std::array<double, 3>>(*constant);
}

// The member template is defined in this .cpp, so other files can link only against the types
// listed here; a new property type needs its own line. The three-double array is absent because
// its converter is a full specialization, compiled above as an ordinary function.
template struct Converter<StyleValue<bool>>;
template struct Converter<StyleValue<float>>;
template struct Converter<StyleValue<std::array<float, 2>>>;
template struct Converter<StyleValue<std::array<float, 4>>>;
template struct Converter<StyleValue<std::vector<float>>>;
template struct Converter<StyleValue<Color>>;
template struct Converter<StyleValue<Padding>>;
template struct Converter<StyleValue<VariableAnchorOffsetCollection>>;
template struct Converter<StyleValue<std::vector<std::string>>>;
template struct Converter<StyleValue<std::vector<TextVariableAnchorType>>>;
template struct Converter<StyleValue<std::vector<TextWritingModeType>>>;
template struct Converter<StyleValue<AlignmentType>>;
template struct Converter<StyleValue<CirclePitchScaleType>>;
template struct Converter<StyleValue<HillshadeIlluminationAnchorType>>;
template struct Converter<StyleValue<IconTextFitType>>;
template struct Converter<StyleValue<LightAnchorType>>;
template struct Converter<StyleValue<LineCapType>>;
template struct Converter<StyleValue<LineJoinType>>;
template struct Converter<StyleValue<RasterResamplingType>>;
template struct Converter<StyleValue<SymbolAnchorType>>;
template struct Converter<StyleValue<SymbolPlacementType>>;
template struct Converter<StyleValue<SymbolZOrderType>>;
template struct Converter<StyleValue<TextJustifyType>>;
template struct Converter<StyleValue<TextTransformType>>;
template struct Converter<StyleValue<TranslateAnchorType>>;
template struct Converter<StyleValue<LightPosition>>;
template struct Converter<StyleValue<Rotation>>;
template struct Converter<StyleValue<Formatted>>;
template struct Converter<StyleValue<ResolvedImage>>;

}  // namespace vdr::style::conversion
