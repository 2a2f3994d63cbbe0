/*
 * Checks at evaluation that a value has the type the style asked for. parse turns the array form
 * into a type and a list of inputs, and checkInputs tries those inputs in order until one fits.
 * evaluateNumber and evaluateBool are shortcuts that write a bare double or bool; their false says
 * only that no such result was produced, so callers go back to the outcome path to learn why. When
 * the context has throughOutcomes set, the shortcuts decline at once. serialize writes the array
 * form back from the stored type and inputs.
 */
#include <vdr/style/expression/assertion.hpp>

#include <vdr/style/expression/operand.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>

#include <cmath>
#include <string_view>

namespace vdr::style {

using conversion::ConvertibleValue;
using Kind = ExpressionType::Kind;

namespace {

struct AssertionName {
    std::string_view name;
    Kind kind;
};

// "array" is absent because parse treats it separately. "image" maps to the string kind, so as an
// array's item type it means the same as "string".
constexpr AssertionName assertionNames[] = {
    {"string", Kind::String},   {"image", Kind::String},  {"number", Kind::Number},
    {"boolean", Kind::Boolean}, {"object", Kind::Object},
};

std::optional<Kind> assertionKind(std::string_view name) {
    for (const auto& entry : assertionNames) {
        if (entry.name == name)
            return entry.kind;
    }
    return std::nullopt;
}

}  // namespace

// The base class is initialised before the members, so dependenciesOf still sees the full list
// here; inputs_ is moved from only afterwards.
TypeAssertionExpression::TypeAssertionExpression(ExpressionType type_, ExpressionList inputs_)
    : Expression(ExpressionKind::TypeAssertion, std::move(type_), dependenciesOf(inputs_)),
      inputs(std::move(inputs_)) {}

std::unique_ptr<Expression> TypeAssertionExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    // The count includes the operator name, so a length of 2 means one argument.
    const std::uint32_t length = value.arrayLength();
    if (length < 2) {
        parser.addError("Expected at least one argument.");
        return nullptr;
    }

    // Precondition: element 0 is a string, and it is "array" or a name in assertionNames. Both
    // this optional and the lookup result below are dereferenced without a test.
    const std::string name = *value.arrayMember(0).toString();
    // Index of the first input. It moves past the item type and the length when the array form has
    // them.
    std::uint32_t start = 1;
    ExpressionType type;
    if (name != "array") {
        type = ExpressionType(*assertionKind(name));
    } else {
        ExpressionType item = type::Value;
        std::optional<std::uint32_t> N;
        // The optional arguments are told apart by count alone. ["array", x] has neither;
        // ["array", "number", x] has an item type, so start is 2; ["array", "number", 2, x] also
        // has a length, so N is 2, start is 3 and x is the only input.
        if (length > 2) {
            const auto itemName = value.arrayMember(1).toString();
            const auto itemKind = itemName ? assertionKind(*itemName) : std::nullopt;
            if (!itemKind || *itemKind == Kind::Object) {
                parser.addError("The item type argument of \"array\" must be one of string, number, boolean", 1);
                return nullptr;
            }
            item = ExpressionType(*itemKind);
            start = 2;
        }
        if (length > 3) {
            const ConvertibleValue lengthValue = value.arrayMember(2);
            // An undefined element leaves N empty, meaning any length, but it still takes up its
            // place, so start becomes 3 either way.
            if (!lengthValue.isUndefined()) {
                const auto number = lengthValue.toDouble();
                // The range is tested before the cast because converting a double outside the
                // uint32 range is undefined behaviour. 2.5 differs from its floor and is refused,
                // NaN is refused because it differs even from itself, and 0 is accepted.
                if (!number || *number < 0 || *number != std::floor(*number) || *number > 4294967295.0) {
                    parser.addError("The length argument to \"array\" must be a positive integer literal.", 2);
                    return nullptr;
                }
                N = static_cast<std::uint32_t>(*number);
            }
            start = 3;
        }
        type = type::Array(std::move(item), N);
    }

    ExpressionList inputs;
    for (std::uint32_t i = start; i < length; ++i) {
        // Inputs are parsed against the general value type, since their real type is checked
        // later, at evaluation. The index i is that of the whole array, with the operator name at
        // 0.
        auto input = parser.parseArgument(value.arrayMember(i), i, type::Value);
        if (!input)
            return nullptr;
        inputs.push_back(std::move(input));
    }
    return std::make_unique<TypeAssertionExpression>(std::move(type), std::move(inputs));
}

namespace {

// The kind of a value's type, without building the type.
Kind kindOf(const ExpressionValue& value) {
    // There is one lambda for each alternative, so a new kind of value needs its own case here.
    return value.match([](const NullValue&) { return Kind::Null; }, [](bool) { return Kind::Boolean; },
                       [](double) { return Kind::Number; }, [](const std::string&) { return Kind::String; },
                       [](const Color&) { return Kind::Color; },
                       [](const VariableAnchorOffsetCollection&) { return Kind::VariableAnchorOffsetCollection; },
                       [](const Collator&) { return Kind::Collator; }, [](const Formatted&) { return Kind::Formatted; },
                       [](const ResolvedImage&) { return Kind::ResolvedImage; },
                       [](const Padding&) { return Kind::Padding; },
                       [](const ExpressionValueArray&) { return Kind::Array; },
                       [](const ExpressionValueObject&) { return Kind::Object; });
}

}  // namespace

EvaluationOutcome TypeAssertionExpression::evaluate(const EvaluationContext& context) const {
    // A plain type matches exactly the values of its own kind.
    const bool plain = !type.isArray() && !type.is(Kind::Value);
    // A first input of the asserted kind passes, read without a value in between.
    if (plain && !inputs.empty() && type.is(Kind::Number)) {
        double number;
        // The direct read gives no reason when it declines: the input may have failed or may hold
        // another kind. The check below therefore starts again from the first input, so that the
        // right message or a later input can be found.
        if (inputs.front()->evaluateNumber(context, number))
            return number;
        return withOutcomesOnly(context, [&](const EvaluationContext& marked) { return checkInputs(marked, plain); });
    }
    if (plain && !inputs.empty() && type.is(Kind::Boolean)) {
        bool flag;
        if (inputs.front()->evaluateBool(context, flag))
            return flag;
        return withOutcomesOnly(context, [&](const EvaluationContext& marked) { return checkInputs(marked, plain); });
    }
    return checkInputs(context, plain);
}

EvaluationOutcome TypeAssertionExpression::checkInputs(const EvaluationContext& context, bool plain) const {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EvaluationOutcome held;
        const ExpressionValue* value = evaluateOperand(*inputs[i], context, held);
        // A null pointer means the operand gave no value, and held is then the outcome to return.
        // A failing input ends the search; the inputs after it are not tried.
        if (!value)
            return held;
        // For a plain type the kind says it all. An array type also has an item type and perhaps a
        // length, so the full type of the value has to be built and matched.
        if (plain ? kindOf(*value) == type.kind() : !checkTypeMatch(type, valueTypeOf(*value)))
            return takeOperand(value, held);
        // The message is built only after the last input, so it names that input's type. Asserting
        // a number over "a" and then true reports that a boolean was found.
        if (i + 1 == inputs.size()) {
            return EvaluationFailure{"Expected value to be of type " + toString(type) + ", but found " +
                                     toString(valueTypeOf(*value)) + " instead."};
        }
    }
    // Reached only with an empty list, because the last input returns from the loop either way.
    // parse does not make such a list: start stays below length in each of its forms.
    return EvaluationFailure{"Unreachable"};
}

bool TypeAssertionExpression::evaluateNumber(const EvaluationContext& context, double& result) const {
    if (context.throughOutcomes)
        return false;
    if (type.isArray() || !type.is(Kind::Number))
        return Expression::evaluateNumber(context, result);
    // The first input that is a number, unless one before it fails.
    for (const auto& input : inputs) {
        if (input->evaluateNumber(context, result))
            return true;
        // The number read has declined, so the input is evaluated once more to see why. A failure
        // ends the search, as it does in checkInputs, while a value of another kind lets the next
        // input have its turn.
        if (!evaluateThroughOutcomes(*input, context))
            return false;
    }
    return false;
}

bool TypeAssertionExpression::evaluateBool(const EvaluationContext& context, bool& result) const {
    if (context.throughOutcomes)
        return false;
    if (type.isArray() || !type.is(Kind::Boolean) || inputs.empty())
        return Expression::evaluateBool(context, result);
    // Only the first input is read directly; if it declines, the rest of the work is left to the
    // outcome path.
    return inputs.front()->evaluateBool(context, result) || boolThroughOutcomes(context, result);
}

void TypeAssertionExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    visitList(inputs, visitor);
}

bool TypeAssertionExpression::equals(const Expression& other) const {
    // This test has to come first, because it is what makes the static_cast below valid.
    if (other.kind != ExpressionKind::TypeAssertion)
        return false;
    const auto& rhs = static_cast<const TypeAssertionExpression&>(other);
    return type == rhs.type && listsEqual(inputs, rhs.inputs);
}

std::vector<std::optional<ExpressionValue>> TypeAssertionExpression::possibleOutputValues() const {
    // The asserted type plays no part here, so the list can include values that evaluation would
    // reject.
    return possibleOutputsOf(inputs);
}

FeatureValue TypeAssertionExpression::serialize() const {
    FeatureValueArray result{FeatureValue(operatorName())};
    if (type.isArray()) {
        const ArrayType& array = type.array();
        const Kind item = array.itemType.kind();
        // The item type is written only for the kinds that parse accepts there by name.
        if (item == Kind::String || item == Kind::Number || item == Kind::Boolean) {
            result.emplace_back(toString(array.itemType));
            if (array.N) {
                result.emplace_back(static_cast<std::uint64_t>(*array.N));
            } else if (inputs.size() > 1) {
                // With several inputs and no length, null holds the place of the length; otherwise
                // parse would take the first input for it. Numbers without N over a and b give
                // ["array", "number", null, a, b].
                result.emplace_back(NullValue());
            }
        }
    }
    for (const auto& input : inputs)
        result.push_back(input->serialize());
    return result;
}

std::string TypeAssertionExpression::operatorName() const {
    // Arrays use the bare operator name, since serialize writes the item type and length as
    // elements of their own.
    return type.isArray() ? "array" : toString(type);
}

}  // namespace vdr::style
