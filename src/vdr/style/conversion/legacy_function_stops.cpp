/*
 * Builds expressions from the stops of legacy functions: steps for intervals, interpolations for
 * exponentials, and case or match expressions for categories. The stops are first read into an
 * ordered map from input or label to output expression, and one bad stop refuses the whole
 * function. The curve is then laid over the zoom or a feature property, with the function's
 * default for values it cannot use. Composite functions group their stops by zoom level, build one
 * such expression for each level and join them with a curve over the zoom.
 */
#include <vdr/style/conversion/legacy_function_stops.hpp>

#include <vdr/style/conversion/constant.hpp>
#include <vdr/style/conversion/token.hpp>
#include <vdr/style/expression/builders.hpp>
#include <vdr/style/expression/conditional.hpp>
#include <vdr/style/expression/formatted.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/match.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/style/expression/step.hpp>
#include <vdr/util/string.hpp>

#include <cmath>
#include <limits>
#include <unordered_map>

namespace vdr::style::conversion {

using Kind = ExpressionType::Kind;

// The input as a curve needs it. A property is wrapped in a number assertion, since a feature may
// hold a value of another type; the zoom is a number already.
std::unique_ptr<Expression> FunctionInput::number() const {
    if (!name)
        return makeZoomExpression();
    return makeNumberAssertion(makeGetExpression(*name));
}

// The same input without the assertion. wrapWithDefault asks for its type, and an assertion would
// fail on a string before the type could be compared.
std::unique_ptr<Expression> FunctionInput::plain() const {
    if (!name)
        return makeZoomExpression();
    return makeGetExpression(*name);
}

bool isInterpolatable(const ExpressionType& type) {
    switch (type.kind()) {
        case Kind::Number:
        case Kind::Color:
        case Kind::Padding:
        case Kind::VariableAnchorOffsetCollection:
            return true;
        case Kind::Array:
            // Numbers can be blended item by item only between arrays of one length, so the type
            // must fix N. An array of two numbers qualifies, and a number list of free length does
            // not.
            return type.array().itemType.is(Kind::Number) && type.array().N.has_value();
        default:
            return false;
    }
}

namespace {

// For types whose converted style value can be stored directly in an expression value. A failed
// conversion leaves its message in the error and gives null.
template <typename T>
std::unique_ptr<Expression> literalOf(const ConvertibleValue& value, ConversionError& error) {
    auto constant = convertStyleValue<T>(value, error);
    if (!constant)
        return nullptr;
    return makeLiteralExpression(ExpressionValue(std::move(*constant)));
}

std::unique_ptr<Expression> arrayOutput(const ArrayType& array, const ConvertibleValue& value, ConversionError& error) {
    if (!value.isArray()) {
        error.message = "value must be an array";
        return nullptr;
    }
    const std::uint32_t length = value.arrayLength();
    // A type without N takes an array of any length, even an empty one. With N at 2, the value [1,
    // 2, 3] is refused with "value must be an array of length 2".
    if (array.N && *array.N != length) {
        error.message = "value must be an array of length " + util::toString(*array.N);
        return nullptr;
    }
    ExpressionValueArray elements;
    elements.reserve(length);
    if (array.itemType.is(Kind::Number)) {
        for (std::uint32_t i = 0; i < length; ++i) {
            const auto number = value.arrayMember(i).toNumber();
            if (!number) {
                error.message = "value must be an array of numbers";
                return nullptr;
            }
            elements.emplace_back(double(*number));
        }
    } else if (array.itemType.is(Kind::String)) {
        for (std::uint32_t i = 0; i < length; ++i) {
            auto text = value.arrayMember(i).toString();
            if (!text) {
                error.message = "value must be an array of strings";
                return nullptr;
            }
            elements.emplace_back(std::move(*text));
        }
    } else {
        // No property has arrays of other items.
        return nullptr;
    }
    // The literal is given the declared array type, which the elements alone could not supply when
    // the list is empty.
    return std::make_unique<LiteralExpression>(array, std::move(elements));
}

}  // namespace

// Turns one stop's output, or a function's default, into an expression of the property's type.
// Tokens matter only for strings, formatted text and images; the other kinds ignore convertTokens.
// With the flag off, a text such as "{name}" becomes a constant and does not read the feature.
std::unique_ptr<Expression> convertStopOutput(const ExpressionType& type, const ConvertibleValue& value,
                                              ConversionError& error, bool convertTokens) {
    switch (type.kind()) {
        case Kind::Number: {
            // The number is read as a float and then widened, so it carries float precision: 0.1
            // becomes roughly 0.1000000015.
            const auto number = convertStyleValue<float>(value, error);
            if (!number)
                return nullptr;
            return makeLiteralExpression(ExpressionValue(double(*number)));
        }
        case Kind::Boolean:
            return literalOf<bool>(value, error);
        case Kind::String: {
            auto text = convertStyleValue<std::string>(value, error);
            if (!text)
                return nullptr;
            return convertTokens ? convertTokenString(*text) : makeStringLiteral(*text);
        }
        case Kind::Color:
            return literalOf<Color>(value, error);
        case Kind::Padding:
            return literalOf<Padding>(value, error);
        case Kind::VariableAnchorOffsetCollection:
            return literalOf<VariableAnchorOffsetCollection>(value, error);
        case Kind::Array:
            return arrayOutput(type.array(), value, error);
        case Kind::Formatted: {
            auto text = convertStyleValue<std::string>(value, error);
            if (!text)
                return nullptr;
            if (convertTokens)
                return convertTokenStringToFormat(*text);
            return makeLiteralExpression(ExpressionValue(Formatted(text->c_str())));
        }
        case Kind::ResolvedImage: {
            auto text = convertStyleValue<std::string>(value, error);
            if (!text)
                return nullptr;
            // With tokens the image name depends on the feature, so an image expression computes
            // it during evaluation; otherwise the name is fixed here.
            if (convertTokens)
                return makeImageExpression(convertTokenStringToImage(*text));
            return makeLiteralExpression(ExpressionValue(ResolvedImage(std::move(*text), false)));
        }
        default:
            return nullptr;
    }
}

// Callers may read stop 0 of the result without a further check, because an empty array is refused
// here.
std::optional<ConvertibleValue> stopsOf(const ConvertibleValue& function, ConversionError& error) {
    auto stops = function.objectMember("stops");
    if (!stops) {
        error.message = "function value must specify stops";
        return std::nullopt;
    }
    if (!stops->isArray()) {
        error.message = "function stops must be an array";
        return std::nullopt;
    }
    if (stops->arrayLength() == 0) {
        error.message = "function must have at least one stop";
        return std::nullopt;
    }
    return stops;
}

// Must pass before arrayMember(0) or arrayMember(1) of a stop is read; a third element is refused
// as well as a missing one.
bool isStopShape(const ConvertibleValue& stop, ConversionError& error) {
    if (!stop.isArray()) {
        error.message = "function stop must be an array";
        return false;
    }
    if (stop.arrayLength() != 2) {
        error.message = "function stop must have two elements";
        return false;
    }
    return true;
}

namespace {

// Labels of the categorical domains, and the numeric inputs of composite stops.
template <typename Label>
std::optional<Label> convertLabel(const ConvertibleValue& value, ConversionError& error);

template <>
std::optional<bool> convertLabel<bool>(const ConvertibleValue& value, ConversionError& error) {
    return convertStyleValue<bool>(value, error);
}

template <>
std::optional<std::int64_t> convertLabel<std::int64_t>(const ConvertibleValue& value, ConversionError& error) {
    return convertCategoricalLabel(value, error);
}

template <>
std::optional<std::string> convertLabel<std::string>(const ConvertibleValue& value, ConversionError& error) {
    return convertStyleValue<std::string>(value, error);
}

// Goes through float like the inputs in parseNumericStops, so numeric inputs round in the same way
// in simple and composite functions.
template <>
std::optional<double> convertLabel<double>(const ConvertibleValue& value, ConversionError& error) {
    const auto number = convertStyleValue<float>(value, error);
    if (!number)
        return std::nullopt;
    return double(*number);
}

// With a double label this has the form of a StopMap, which is how the numeric composite stops
// reach the curve builders.
template <typename Label>
using CategoricalStops = std::map<Label, std::unique_ptr<Expression>>;

// Every label must convert to the one label type that the caller chose, so mixed labels refuse the
// function. Outputs are built without token conversion.
template <typename Label>
std::optional<CategoricalStops<Label>> parseCategoricalStops(const ExpressionType& type, const ConvertibleValue& stops,
                                                             ConversionError& error) {
    CategoricalStops<Label> result;
    const std::uint32_t length = stops.arrayLength();
    for (std::uint32_t i = 0; i < length; ++i) {
        const ConvertibleValue stop = stops.arrayMember(i);
        if (!isStopShape(stop, error))
            return std::nullopt;
        auto label = convertLabel<Label>(stop.arrayMember(0), error);
        if (!label)
            return std::nullopt;
        auto output = convertStopOutput(type, stop.arrayMember(1), error, false);
        if (!output)
            return std::nullopt;
        // emplace leaves an existing entry alone, so of two stops with the same label the first
        // one counts.
        result.emplace(std::move(*label), std::move(output));
    }
    return result;
}

// An expression that fails when evaluated. It stands where a stop or default is missing, so the
// outcome is an evaluation error and not a made-up value.
std::unique_ptr<Expression> replacedWithDefault() {
    return makeErrorExpression("replaced with default");
}

std::unique_ptr<Expression> orReplaced(std::unique_ptr<Expression> expression) {
    return expression ? std::move(expression) : replacedWithDefault();
}

// The match builders take hash maps of shared expressions, while the parsed stops own theirs
// uniquely. The map is taken by value because its outputs are moved out.
template <typename Label>
std::unordered_map<Label, std::shared_ptr<Expression>> branchesOf(CategoricalStops<Label> stops) {
    std::unordered_map<Label, std::shared_ptr<Expression>> branches;
    for (auto& [label, output] : stops)
        branches.emplace(label, std::shared_ptr<Expression>(std::move(output)));
    return branches;
}

}  // namespace

// Reads stops with numeric inputs for the interval and exponential curves. The map orders them by
// input, so the document may list them in any order.
std::optional<StopMap> parseNumericStops(const ExpressionType& type, const ConvertibleValue& function,
                                         ConversionError& error, bool convertTokens) {
    const auto stops = stopsOf(function, error);
    if (!stops)
        return std::nullopt;
    StopMap result;
    const std::uint32_t length = stops->arrayLength();
    for (std::uint32_t i = 0; i < length; ++i) {
        const ConvertibleValue stop = stops->arrayMember(i);
        if (!isStopShape(stop, error))
            return std::nullopt;
        const auto input = convertStyleValue<float>(stop.arrayMember(0), error);
        if (!input)
            return std::nullopt;
        auto output = convertStopOutput(type, stop.arrayMember(1), error, convertTokens);
        if (!output)
            return std::nullopt;
        // Inputs that are equal as floats share a key and the first stop wins: 16777216 and
        // 16777217 both become 16777216.
        result.emplace(double(*input), std::move(output));
    }
    return result;
}

// Moves the lowest stop down to minus infinity, so that a step curve has an output for every
// number. Stops 5 to "a" and 10 to "b" become minus infinity to "a" and 10 to "b", and an input of
// 3 then gives "a".
void rekeyFirstStop(StopMap& stops) {
    if (stops.empty())
        return;
    auto first = stops.begin();
    // The output has to be moved out before the erase, which destroys the map node that owns it.
    auto output = std::move(first->second);
    stops.erase(first);
    stops[-std::numeric_limits<double>::infinity()] = std::move(output);
}

// A missing base counts as 1, which makes an exponential curve linear. A base that is present but
// not a number refuses the function.
std::optional<double> convertBase(const ConvertibleValue& function, ConversionError& error) {
    const auto base = function.objectMember("base");
    if (!base)
        return 1.0;
    const auto number = base->toNumber();
    if (!number) {
        error.message = "function base must be a number";
        return std::nullopt;
    }
    return double(*number);
}

// Turns a numeric label into an integer by dropping its fraction: 3.7 gives 3 and -2.9 gives -2.
// Labels 3.2 and 3.9 therefore both become 3, and the first of them is kept. Values outside the
// 64-bit range are clamped to its ends, infinities included.
std::optional<std::int64_t> convertCategoricalLabel(const ConvertibleValue& value, ConversionError& error) {
    const auto number = convertStyleValue<float>(value, error);
    if (!number)
        return std::nullopt;
    const float truncated = std::trunc(*number);
    // 2^63 is exactly a float; anything at or beyond it would overflow the cast.
    constexpr float limit = 9223372036854775808.0f;
    // NaN must be caught before the range tests, since it compares false with both limits and
    // would reach the cast, where its result is undefined.
    if (std::isnan(truncated)) {
        error.message = "value must be a number";
        return std::nullopt;
    }
    if (truncated >= limit)
        return std::numeric_limits<std::int64_t>::max();
    // The comparison is strict because -2^63 itself fits in the integer type, unlike 2^63 above.
    if (truncated < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(truncated);
}

// Puts the curve in a case that runs it only when the input is a number. A feature holding "12"
// has the typeof "string" and so gets the default, where the curve's number assertion would have
// failed. Without a default the curve is returned bare, which also keeps a zoom curve at the top
// level.
std::unique_ptr<Expression> wrapWithDefault(const ExpressionType& type, std::unique_ptr<Expression> plainInput,
                                            std::unique_ptr<Expression> curve,
                                            std::unique_ptr<Expression> defaultValue) {
    if (!defaultValue)
        return curve;
    std::vector<CaseExpression::Branch> branches;
    branches.emplace_back(
        makeEqualsExpression(makeUnaryFunctionCall("typeof", std::move(plainInput)), makeStringLiteral("number")),
        std::move(curve));
    return std::make_unique<CaseExpression>(type, std::move(branches), std::move(defaultValue));
}

// Adapts the general builder to this file's error reporting. The parser parses nothing here; it
// only collects the builder's errors, which are joined into one message when no curve results.
std::unique_ptr<Expression> makeInterpolateExpression(const ExpressionType& type, const Interpolator& interpolator,
                                                      std::unique_ptr<Expression> input, StopMap stops,
                                                      ConversionError& error) {
    ExpressionParser parser;
    // The full qualification selects the builder in the outer namespace, which has the same name
    // as this function.
    auto curve = vdr::style::makeInterpolateExpression(type, interpolator, std::move(input), std::move(stops), parser);
    if (!curve)
        error.message = parser.joinedErrors();
    return curve;
}

// Both labels get a branch, whether or not they have a stop. With a stop for true only, a feature
// holding false meets the failing expression, while a value equal to neither label goes to the
// default.
std::unique_ptr<Expression> makeBooleanCategorical(const ExpressionType& type, const std::string& property,
                                                   std::map<bool, std::unique_ptr<Expression>> stops,
                                                   std::unique_ptr<Expression> defaultValue) {
    std::vector<CaseExpression::Branch> branches;
    for (const bool label : {true, false}) {
        auto it = stops.find(label);
        // Each branch builds its own property read, as an expression has a single owner.
        branches.emplace_back(makeEqualsExpression(makeGetExpression(property), makeLiteralExpression(label)),
                              orReplaced(it == stops.end() ? nullptr : std::move(it->second)));
    }
    return std::make_unique<CaseExpression>(type, std::move(branches), orReplaced(std::move(defaultValue)));
}

// A property value that matches no label goes to the default, or to the failing expression when
// the function has none. Labels were already truncated to integers by convertCategoricalLabel.
std::unique_ptr<Expression> makeIntegerCategorical(const ExpressionType& type, const std::string& property,
                                                   std::map<std::int64_t, std::unique_ptr<Expression>> stops,
                                                   std::unique_ptr<Expression> defaultValue) {
    return makeIntegerMatchExpression(type, makeGetExpression(property), branchesOf(std::move(stops)),
                                      orReplaced(std::move(defaultValue)));
}

std::unique_ptr<Expression> makeStringCategorical(const ExpressionType& type, const std::string& property,
                                                  std::map<std::string, std::unique_ptr<Expression>> stops,
                                                  std::unique_ptr<Expression> defaultValue) {
    return makeStringMatchExpression(type, makeGetExpression(property), branchesOf(std::move(stops)),
                                     orReplaced(std::move(defaultValue)));
}

// Each output holds from its stop up to the next one. For stops 0 to "a" and 10 to "b", an input
// of 9.9 still gives "a" and 10 gives "b". The base is not read, so a bad one does not matter
// here.
std::unique_ptr<Expression> convertIntervalStops(const ExpressionType& type, const ConvertibleValue& function,
                                                 ConversionError& error, const FunctionInput& input,
                                                 std::unique_ptr<Expression> defaultValue, bool convertTokens) {
    auto stops = parseNumericStops(type, function, error, convertTokens);
    if (!stops)
        return nullptr;
    rekeyFirstStop(*stops);
    // The input is built twice: the plain form for the type test and the asserted form for the
    // curve itself.
    return wrapWithDefault(type, input.plain(), makeStepExpression(type, input.number(), std::move(*stops)),
                           std::move(defaultValue));
}

// The first stop keeps its own input, unlike in an interval function, because interpolation needs
// the true distance between stops. At base 1, stops 0 to 2 and 10 to 6 give 4 for an input of 5.
std::unique_ptr<Expression> convertExponentialStops(const ExpressionType& type, const ConvertibleValue& function,
                                                    ConversionError& error, const FunctionInput& input,
                                                    std::unique_ptr<Expression> defaultValue, bool convertTokens) {
    auto stops = parseNumericStops(type, function, error, convertTokens);
    if (!stops)
        return nullptr;
    const auto base = convertBase(function, error);
    if (!base)
        return nullptr;
    auto curve =
        makeInterpolateExpression(type, makeExponentialInterpolator(*base), input.number(), std::move(*stops), error);
    // makeInterpolateExpression has already put the reason in the error.
    if (!curve)
        return nullptr;
    return wrapWithDefault(type, input.plain(), std::move(curve), std::move(defaultValue));
}

std::unique_ptr<Expression> convertCategoricalStops(const ExpressionType& type, const ConvertibleValue& function,
                                                    ConversionError& error, const std::string& property,
                                                    std::unique_ptr<Expression> defaultValue) {
    const auto stops = stopsOf(function, error);
    if (!stops)
        return nullptr;
    // The first label fixes the label type for the whole function, so the stop's shape is checked
    // here before parseCategoricalStops checks it again with the others. After a first label of 1,
    // a later label "a" fails to convert and refuses the function.
    const ConvertibleValue first = stops->arrayMember(0);
    if (!isStopShape(first, error))
        return nullptr;
    const ConvertibleValue label = first.arrayMember(0);
    if (label.toBool()) {
        auto parsed = parseCategoricalStops<bool>(type, *stops, error);
        return parsed ? makeBooleanCategorical(type, property, std::move(*parsed), std::move(defaultValue)) : nullptr;
    }
    if (label.toNumber()) {
        auto parsed = parseCategoricalStops<std::int64_t>(type, *stops, error);
        return parsed ? makeIntegerCategorical(type, property, std::move(*parsed), std::move(defaultValue)) : nullptr;
    }
    if (label.toString()) {
        auto parsed = parseCategoricalStops<std::string>(type, *stops, error);
        return parsed ? makeStringCategorical(type, property, std::move(*parsed), std::move(defaultValue)) : nullptr;
    }
    // Reached when the first label is of another type, such as null or an array.
    error.message = "stop domain value must be a number, string, or boolean";
    return nullptr;
}

namespace {

// Inner stops filed under their zoom level, compared as floats.
template <typename Label>
std::optional<std::map<float, CategoricalStops<Label>>> parseCompositeStops(const ExpressionType& type,
                                                                            const ConvertibleValue& stops,
                                                                            ConversionError& error) {
    // Stops at zoom 0 with values 1 and 2 and a stop at zoom 10 with value 1 give two levels, the
    // first holding two inner stops and the second holding one.
    std::map<float, CategoricalStops<Label>> result;
    const std::uint32_t length = stops.arrayLength();
    for (std::uint32_t i = 0; i < length; ++i) {
        const ConvertibleValue stop = stops.arrayMember(i);
        if (!isStopShape(stop, error))
            return std::nullopt;
        // Only the first stop was seen to have an object as its input when the composite kind was
        // chosen, so each stop is checked here.
        const ConvertibleValue input = stop.arrayMember(0);
        if (!input.isObject()) {
            error.message = "stop input must be an object";
            return std::nullopt;
        }
        const auto zoomMember = input.objectMember("zoom");
        if (!zoomMember) {
            error.message = "stop input must specify zoom";
            return std::nullopt;
        }
        const auto valueMember = input.objectMember("value");
        if (!valueMember) {
            error.message = "stop input must specify value";
            return std::nullopt;
        }
        const auto zoom = convertStyleValue<float>(*zoomMember, error);
        if (!zoom)
            return std::nullopt;
        auto label = convertLabel<Label>(*valueMember, error);
        if (!label)
            return std::nullopt;
        auto output = convertStopOutput(type, stop.arrayMember(1), error, false);
        if (!output)
            return std::nullopt;
        // The index creates a level on its first stop, so no level is ever empty. Within a level a
        // repeated label keeps its first output, while the same label at another zoom is a
        // separate stop.
        result[*zoom].emplace(std::move(*label), std::move(output));
    }
    return result;
}

// The zoom curve over the inner expressions built for each zoom level.
template <typename Label, typename MakeInner>
std::unique_ptr<Expression> compositeCurve(const ExpressionType& type, const ConvertibleValue& stops,
                                           ConversionError& error, MakeInner makeInner) {
    // All stops are parsed before any inner expression is made, so a bad stop at the last level
    // prevents every call to makeInner.
    auto levels = parseCompositeStops<Label>(type, stops, error);
    if (!levels)
        return nullptr;
    StopMap zoomStops;
    for (auto& [zoom, inner] : *levels) {
        // The inner map is moved into makeInner, which becomes the owner of its outputs. If one
        // level fails, the levels already built are discarded with zoomStops.
        auto expression = makeInner(std::move(inner));
        if (!expression)
            return nullptr;
        zoomStops.emplace(double(zoom), std::move(expression));
    }
    // The function's base never applies to the zoom level.
    if (isInterpolatable(type))
        return makeInterpolateExpression(type, makeLinearInterpolator(), makeZoomExpression(), std::move(zoomStops),
                                         error);
    // Outputs that cannot be blended, such as strings, switch from one level's expression to the
    // next. Interpolatable ones are blended above: if level 0 yields 2 and level 10 yields 6, zoom
    // 5 gives 4.
    return makeStepExpression(type, makeZoomExpression(), std::move(zoomStops));
}

}  // namespace

// Handles stops that depend on both zoom and a property. Each case supplies the label type and a
// way to build one level's inner expression, and compositeCurve does the rest. makeDefault is
// called anew for each level, since every inner expression owns its default.
std::unique_ptr<Expression> convertCompositeStops(CompositeKind kind, const ExpressionType& type,
                                                  const ConvertibleValue& function, ConversionError& error,
                                                  const std::string& property, const DefaultMaker& makeDefault) {
    // The base is checked for all kinds, so a base that is not a number refuses even interval and
    // categorical composites, although only the exponential case uses it.
    const auto base = convertBase(function, error);
    if (!base)
        return nullptr;
    const auto stops = stopsOf(function, error);
    if (!stops)
        return nullptr;
    // The lambdas below capture this and the base by reference. That holds because compositeCurve
    // calls them before it returns and keeps none of them.
    const FunctionInput input = FunctionInput::property(property);
    switch (kind) {
        case CompositeKind::Interval:
            return compositeCurve<double>(type, *stops, error, [&](StopMap inner) {
                // Done separately at each level, because every level has its own lowest stop.
                rekeyFirstStop(inner);
                return wrapWithDefault(type, input.plain(), makeStepExpression(type, input.number(), std::move(inner)),
                                       makeDefault());
            });
        case CompositeKind::Exponential:
            // The return type is spelled out because the body returns both nullptr and a
            // unique_ptr, from which no single type can be deduced.
            return compositeCurve<double>(type, *stops, error, [&](StopMap inner) -> std::unique_ptr<Expression> {
                // The function's base shapes the curve over the property at each level, while the
                // blend between levels stays linear.
                auto curve = makeInterpolateExpression(type, makeExponentialInterpolator(*base), input.number(),
                                                       std::move(inner), error);
                if (!curve)
                    return nullptr;
                return wrapWithDefault(type, input.plain(), std::move(curve), makeDefault());
            });
        // The categorical cases need no number test, since their match or case expression already
        // sends values without a label to the default.
        case CompositeKind::BooleanCategorical:
            return compositeCurve<bool>(type, *stops, error, [&](CategoricalStops<bool> inner) {
                return makeBooleanCategorical(type, property, std::move(inner), makeDefault());
            });
        case CompositeKind::IntegerCategorical:
            return compositeCurve<std::int64_t>(type, *stops, error, [&](CategoricalStops<std::int64_t> inner) {
                return makeIntegerCategorical(type, property, std::move(inner), makeDefault());
            });
        case CompositeKind::StringCategorical:
            return compositeCurve<std::string>(type, *stops, error, [&](CategoricalStops<std::string> inner) {
                return makeStringCategorical(type, property, std::move(inner), makeDefault());
            });
    }
    // Reached only by a kind that none of the cases names.
    return nullptr;
}

}  // namespace vdr::style::conversion
