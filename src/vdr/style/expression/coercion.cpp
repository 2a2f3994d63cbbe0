/*
 * Converts the results of other expressions to a boolean, number, string, color, padding, anchor
 * offsets, formatted text or image. The result type picks one conversion function when the
 * expression is built, and evaluate() then runs the inputs in order through it until one converts,
 * so later inputs serve as fallbacks for a failed conversion. A failure to evaluate an input,
 * unlike a failure to convert it, ends the search at once. When the first input is a plain
 * property read, its key is kept so that numbers, booleans and text can be taken straight from the
 * feature. These shortcuts must agree with the general conversions, so a change to one side has to
 * be made on the other too.
 */
#include <vdr/style/expression/coercion.hpp>

#include <vdr/style/expression/function_call.hpp>
#include <vdr/style/expression/operand.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>
#include <vdr/util/string.hpp>
#include <vdr/util/tile_data.hpp>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace vdr::style {

using conversion::ConvertibleValue;
using Kind = ExpressionType::Kind;

namespace {

// Gives a boolean for every kind and never fails. The generic last branch takes whatever the
// others do not name, so an empty array is true while an empty string is false.
EvaluationOutcome toBoolean(const ExpressionValue& v) {
    return v.match([](bool b) { return b; }, [](const NullValue&) { return false; }, [](double n) { return n != 0; },
                   [](const std::string& s) { return !s.empty(); },
                   [](const ResolvedImage& image) { return image.isAvailable(); }, [](const auto&) { return true; });
}

// The longest leading part that reads as a float, as the standard conversion
// does; nothing when no number can be read or it is out of the float range.
std::optional<double> readFloat(const std::string& text) {
    // Reading through a C string stops at an embedded NUL. Trailing text is ignored: "12px" gives
    // 12, while "px" leaves end at begin and gives nothing.
    const char* begin = text.c_str();
    char* end = nullptr;
    // Conversions of this family set errno on a range error but do not clear it on success, so a
    // stale ERANGE would otherwise reject a good number.
    errno = 0;
    const float number = util::strtofClassic(begin, &end);
    if (end == begin || errno == ERANGE)
        return std::nullopt;
    // The value keeps float precision after widening, so "0.1" becomes about 0.100000001 rather
    // than the nearest double to 0.1.
    return static_cast<double>(number);
}

// Null counts as a successful 0, not as a failure, so it ends a chain of fallbacks: with the
// inputs null and 5 the result is 0.
EvaluationOutcome toNumber(const ExpressionValue& v) {
    if (v.is<NullValue>())
        return 0.0;
    if (v.is<double>())
        return v;
    if (const auto* text = v.getIf<std::string>()) {
        if (auto number = readFloat(*text))
            return *number;
    }
    return EvaluationFailure{"Could not convert " + toJsonText(v) + " to number."};
}

EvaluationOutcome toStringValue(const ExpressionValue& v) {
    return ExpressionValue(toString(v));
}

// Numbers of an array value, when every element is one.
std::optional<std::vector<double>> numbersOf(const ExpressionValueArray& array) {
    std::vector<double> numbers;
    numbers.reserve(array.size());
    for (const auto& element : array) {
        if (!element.is<double>())
            return std::nullopt;
        numbers.push_back(element.getDouble());
    }
    // An empty array gets here too and yields an empty vector, not nullopt, so callers must check
    // the count themselves.
    return numbers;
}

// Text and arrays each report their own failure, and values of other kinds fall to the last
// message. An array goes through rgbaToColor, which yields either a color or a message that is
// passed on as the failure.
EvaluationOutcome toColor(const ExpressionValue& v) {
    if (v.is<Color>())
        return v;
    if (const auto* text = v.getIf<std::string>()) {
        if (auto color = Color::parse(*text))
            return ExpressionValue(*color);
        return EvaluationFailure{"Could not parse color from value '" + *text + "'"};
    }
    if (const auto* array = v.getIf<ExpressionValueArray>()) {
        auto numbers = numbersOf(*array);
        if (numbers && (numbers->size() == 3 || numbers->size() == 4)) {
            const auto& n = *numbers;
            // Three numbers mean an opaque color: [255, 0, 0] has no n[3], so alpha is 1.0. The
            // size check above makes n[0] to n[2] valid.
            auto color = rgbaToColor(n[0], n[1], n[2], n.size() == 4 ? n[3] : 1.0);
            if (auto* message = color.getIf<std::string>())
                return EvaluationFailure{std::move(*message)};
            return ExpressionValue(color.get<Color>());
        }
        return EvaluationFailure{"Invalid rbga value " + toJsonText(v) +
                                 ": expected an array containing either three or four numeric values."};
    }
    return EvaluationFailure{"Could not parse color from value '" + toJsonText(v) + "'"};
}

EvaluationOutcome toPadding(const ExpressionValue& v) {
    if (v.is<Padding>())
        return v;
    if (v.is<double>())
        return ExpressionValue(Padding(static_cast<float>(v.getDouble())));
    if (const auto* array = v.getIf<ExpressionValueArray>()) {
        auto numbers = numbersOf(*array);
        // The test for empty is needed because numbersOf accepts an array without elements.
        if (numbers && !numbers->empty() && numbers->size() <= 4) {
            // The span below only refers to these floats, so the vector has to stay alive until
            // the padding is constructed.
            std::vector<float> sides(numbers->begin(), numbers->end());
            return ExpressionValue(Padding(std::span<const float>(sides)));
        }
        return EvaluationFailure{"Invalid padding value " + toJsonText(v) +
                                 ": expected an array containing from one to four numeric values."};
    }
    return EvaluationFailure{"Could not parse padding from value '" + toJsonText(v) + "'"};
}

// Reads a flat list of alternating anchor names and offsets: ["top", [0, 4], "left", [3, 0]] has
// four elements and becomes two entries. One bad pair fails the whole value. An empty array passes
// the checks and gives an empty collection.
EvaluationOutcome toVariableAnchorOffset(const ExpressionValue& v) {
    if (v.is<VariableAnchorOffsetCollection>())
        return v;
    const auto* array = v.getIf<ExpressionValueArray>();
    if (!array)
        return EvaluationFailure{"Could not parse variableAnchorOffset from '" + toJsonText(v) + "'"};
    // An even size is what makes the access to element i + 1 in the loop valid.
    if (array->size() % 2 != 0) {
        return EvaluationFailure{"Invalid variableAnchorOffset value " + toJsonText(v) +
                                 ": expected an array containing an even number of values."};
    }
    std::vector<AnchorOffsetPair> entries;
    entries.reserve(array->size() / 2);
    for (std::size_t i = 0; i < array->size(); i += 2) {
        const auto* name = (*array)[i].getIf<std::string>();
        const auto* offset = (*array)[i + 1].getIf<ExpressionValueArray>();
        // Offsets that are not numbers fail like any other malformed pair.
        if (!name || !offset || offset->size() != 2 || !(*offset)[0].is<double>() || !(*offset)[1].is<double>()) {
            return EvaluationFailure{"Invalid variableAnchorOffset value " + toJsonText(v) +
                                     ": expected a string value as the first and an array with two elements as the "
                                     "second element of each pair."};
        }
        const auto anchor = Enum<SymbolAnchorType>::toEnum(*name);
        if (!anchor) {
            return EvaluationFailure{"Invalid variableAnchorOffsetCollection value " + toJsonText(v) +
                                     ": unknown anchor type '" + *name + "'"};
        }
        entries.push_back(
            {*anchor, {static_cast<float>((*offset)[0].getDouble()), static_cast<float>((*offset)[1].getDouble())}});
    }
    return ExpressionValue(VariableAnchorOffsetCollection(std::move(entries)));
}

EvaluationOutcome toFormatted(const ExpressionValue& v) {
    // The whole text: through a C string it would end at an embedded NUL.
    std::vector<FormattedSection> sections;
    // All the text goes into a single section with its three optional parts unset.
    sections.emplace_back(toString(v), std::nullopt, std::nullopt, std::nullopt);
    return ExpressionValue(Formatted(std::move(sections)));
}

// Any kind is accepted, since the image is made from the text form of the value.
EvaluationOutcome toImage(const ExpressionValue& v) {
    return ExpressionValue(ResolvedImage(toString(v)));
}

// Gives result types without a conversion a function to call, so evaluate() can use the pointer
// without a check and reports an ordinary failure.
EvaluationOutcome unsupported(const ExpressionValue&) {
    return EvaluationFailure{"Unsupported coercion"};
}

struct CoercionName {
    std::string_view name;
    Kind kind;
};

// The operators parse() recognises. Formatted and ResolvedImage are absent, so coercions to them
// come from direct construction. Names here must stay in step with operatorName().
constexpr CoercionName coercionNames[] = {
    {"to-boolean", Kind::Boolean}, {"to-color", Kind::Color},
    {"to-padding", Kind::Padding}, {"to-number", Kind::Number},
    {"to-string", Kind::String},   {"to-variableanchoroffset", Kind::VariableAnchorOffsetCollection},
};

}  // namespace

// The base is initialised before the members, so dependenciesOf reads inputs_ before it is moved
// from. The body must use the members type and inputs, because both parameters are empty or
// unspecified by then.
CoercionExpression::CoercionExpression(ExpressionType type_, ExpressionList inputs_)
    : Expression(ExpressionKind::Coercion, std::move(type_), dependenciesOf(inputs_)), inputs(std::move(inputs_)) {
    switch (type.kind()) {
        case Kind::Boolean:
            conversion = toBoolean;
            break;
        case Kind::Number:
            conversion = toNumber;
            break;
        case Kind::String:
            conversion = toStringValue;
            break;
        case Kind::Color:
            conversion = toColor;
            break;
        case Kind::Padding:
            conversion = toPadding;
            break;
        case Kind::VariableAnchorOffsetCollection:
            conversion = toVariableAnchorOffset;
            break;
        case Kind::Formatted:
            conversion = toFormatted;
            break;
        case Kind::ResolvedImage:
            conversion = toImage;
            break;
        default:
            conversion = unsupported;
            break;
    }
    // Looks at the first input alone. The kind test is what makes the static_cast valid, and the
    // shortcuts below depend on readsKey being set here.
    if (!inputs.empty() && inputs.front()->kind == ExpressionKind::FunctionCall)
        readsKey = static_cast<const FunctionCallExpression&>(*inputs.front()).propertyKey();
}

// Expects an array whose first element is the operator name and whose remaining elements are the
// inputs. The name is dereferenced unchecked, so the caller must have made sure that it is a
// string.
std::unique_ptr<Expression> CoercionExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    if (length < 2) {
        parser.addError("Expected at least one argument.");
        return nullptr;
    }
    const std::string name = *value.arrayMember(0).toString();
    // A name that is not in the table keeps this kind, and with it the limit of one argument.
    Kind kind = Kind::String;
    for (const auto& entry : coercionNames) {
        if (entry.name == name)
            kind = entry.kind;
    }
    // Conversion to a boolean or a string cannot fail, so a second input would never be reached.
    // The length includes the operator name, hence 2 for one argument.
    if ((kind == Kind::Boolean || kind == Kind::String) && length != 2) {
        parser.addError("Expected one argument.");
        return nullptr;
    }
    ExpressionList inputs;
    for (std::uint32_t i = 1; i < length; ++i) {
        // Inputs are parsed as type::Value because the conversion itself deals with whatever kind
        // arrives.
        auto input = parser.parseArgument(value.arrayMember(i), i, type::Value);
        if (!input)
            return nullptr;
        inputs.push_back(std::move(input));
    }
    return std::make_unique<CoercionExpression>(ExpressionType(kind), std::move(inputs));
}

namespace {

// Whether the conversion to `kind` hands a value of its own kind back as it is.
bool passesThrough(Kind kind, const ExpressionValue& value) {
    // Formatted and ResolvedImage fall to the default, so even a value already of that kind is
    // converted again through its text.
    switch (kind) {
        case Kind::Boolean:
            return value.is<bool>();
        case Kind::Number:
            return value.is<double>();
        case Kind::String:
            return value.is<std::string>();
        case Kind::Color:
            return value.is<Color>();
        case Kind::Padding:
            return value.is<Padding>();
        case Kind::VariableAnchorOffsetCollection:
            return value.is<VariableAnchorOffsetCollection>();
        default:
            return false;
    }
}

}  // namespace

namespace {

// to-boolean of the value "get" makes of a property, or of a missing one.
bool truthOf(const FeatureValue* property) {
    // Has to give the same answers as toBoolean, but works on feature values, which hold signed
    // and unsigned integers besides doubles.
    if (!property)
        return false;
    return property->match([](const NullValue&) { return false; }, [](bool b) { return b; },
                           [](std::uint64_t n) { return n != 0; }, [](std::int64_t n) { return n != 0; },
                           [](double n) { return n != 0; }, [](const std::string& s) { return !s.empty(); },
                           [](const auto&) { return true; });
}

}  // namespace

bool CoercionExpression::evaluateNumber(const EvaluationContext& context, double& result) const {
    if (context.throughOutcomes || !type.is(Kind::Number) || inputs.empty())
        return false;
    // A number that comes first passes through unchanged.
    if (readsKey && context.feature) {
        const FeatureValue* property = context.feature->findValue(*readsKey);
        if (property && propertyNumber(*property, result))
            return true;
    } else if (inputs.front()->evaluateNumber(context, result)) {
        return true;
    }
    // A missing or non-numeric property, or a first input without a direct number, still needs the
    // conversion and the later inputs, which this shortcut does not try itself.
    return numberThroughOutcomes(context, result);
}

bool CoercionExpression::evaluateBool(const EvaluationContext& context, bool& result) const {
    if (context.throughOutcomes)
        return false;
    if (readsKey && context.feature && type.is(Kind::Boolean)) {
        // The return value says that an answer was found and result carries the answer, so a
        // missing property gives true with result set to false.
        result = truthOf(context.feature->findValue(*readsKey));
        return true;
    }
    return Expression::evaluateBool(context, result);
}

bool CoercionExpression::appendText(const EvaluationContext& context, std::string& text) const {
    if (context.throughOutcomes || !readsKey || !context.feature || !type.is(Kind::String))
        return Expression::appendText(context, text);
    // As evaluate() gives it: a missing property is the empty text of null.
    const FeatureValue* property = context.feature->findValue(*readsKey);
    // Returning true with nothing appended reports success with empty text, not a failure.
    if (!property)
        return true;
    // Left unset here, and read only after propertyNumber has returned true.
    double number;
    if (const auto* part = property->getIf<std::string>()) {
        text += *part;
    } else if (propertyNumber(*property, number)) {
        appendNumberText(text, number);
    } else {
        text += toString(toExpressionValue(*property));
    }
    return true;
}

EvaluationOutcome CoercionExpression::evaluate(const EvaluationContext& context) const {
    const Kind kind = type.kind();
    // Without a feature the general path reports the read's failure; other
    // kinds convert there, reading the property once.
    if (readsKey && context.feature && (kind == Kind::Boolean || kind == Kind::String || kind == Kind::Number)) {
        // Boolean and string return from the switch at once, which fits because parse() gives them
        // exactly one input. A number that cannot be read directly breaks out to the loop instead,
        // so text such as "12" is converted and further inputs get their turn.
        const FeatureValue* property = context.feature->findValue(*readsKey);
        double number;
        switch (kind) {
            case Kind::Boolean:
                return truthOf(property);
            case Kind::String:
                // The text is copied straight into the outcome's value.
                if (const auto* text = property ? property->getIf<std::string>() : nullptr)
                    return EvaluationOutcome(*text);
                // Other kinds, and a missing property, as the text of the value "get" makes.
                return EvaluationOutcome(toString(property ? toExpressionValue(*property) : ExpressionValue()));
            case Kind::Number:
                if (property && propertyNumber(*property, number))
                    return number;
                break;
            default:
                break;
        }
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The returned pointer may refer into held, so held has to live as long as value is used.
        EvaluationOutcome held;
        const ExpressionValue* value = evaluateOperand(*inputs[i], context, held);
        if (!value)
            return held;
        // The value itself, moved on rather than converted into a copy.
        if (passesThrough(kind, *value))
            return takeOperand(value, held);
        EvaluationOutcome converted = conversion(*value);
        // A failed conversion moves on to the next input, and the last one's failure is what the
        // caller sees. For to-number with "abc" and "7", the first fails at i = 0 and the second
        // returns 7.
        if (converted || i + 1 == inputs.size())
            return converted;
    }
    // The last input always returns from inside the loop, so control gets here only when there are
    // no inputs.
    return EvaluationFailure{"Unreachable"};
}

void CoercionExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    visitList(inputs, visitor);
}

bool CoercionExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::Coercion)
        return false;
    const auto& rhs = static_cast<const CoercionExpression&>(other);
    // The conversion function and readsKey are both derived from the type and the inputs, so
    // comparing these two is enough.
    return type == rhs.type && listsEqual(inputs, rhs.inputs);
}

std::vector<std::optional<ExpressionValue>> CoercionExpression::possibleOutputValues() const {
    return possibleOutputsOf(inputs);
}

FeatureValue CoercionExpression::serialize() const {
    // operatorName() has no name for images or formatted text, so these are written as the "image"
    // and "format" operators. Both use the first input alone and need it to exist.
    if (type.is(Kind::ResolvedImage))
        return FeatureValueArray{FeatureValue("image"), inputs.front()->serialize()};
    if (type.is(Kind::Formatted)) {
        return FeatureValueArray{FeatureValue("format"), inputs.front()->serialize(), FeatureValue(PropertyMap{})};
    }
    return Expression::serialize();
}

std::string CoercionExpression::operatorName() const {
    switch (type.kind()) {
        case Kind::VariableAnchorOffsetCollection:
            return "to-variableanchoroffset";
        case Kind::Padding:
            return "to-padding";
        case Kind::Color:
            return "to-color";
        case Kind::String:
            return "to-string";
        case Kind::Boolean:
            return "to-boolean";
        case Kind::Number:
            return "to-number";
        default:
            return "";
    }
}

}  // namespace vdr::style
