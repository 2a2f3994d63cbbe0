/*
 * Builds a Filter from either of two syntaxes that share many operator names. isExpressionFilter
 * decides which one is meant by looking at the operator and the shape of its operands; expression
 * filters then go to ExpressionParser, and the rest are rewritten by convertLegacyFilter into
 * calls of "filter-" builtins joined by any, all and "!". Both walks recurse through nested
 * members and carry a depth that is held to maxConversionDepth. A null expression means failure,
 * with the message already in error.
 */
#include <vdr/style/conversion/filter.hpp>

#include <vdr/style/expression/conditional.hpp>
#include <vdr/style/expression/function_call.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/parser.hpp>

#include <string>

namespace vdr::style::conversion {

namespace {

constexpr const char* tooDeepMessage = "filter nesting is too deep";

std::unique_ptr<Expression> literalBool(bool value) {
    return std::make_unique<LiteralExpression>(ExpressionValue(value));
}

bool isComparisonOperator(const std::string& op) {
    return op == "==" || op == "!=" || op == ">" || op == ">=" || op == "<" || op == "<=";
}

// Answers false for anything that has to take the legacy path, including input that is no filter
// at all, so that the legacy conversion reports it.
bool isExpressionFilter(const ConvertibleValue& value, std::uint32_t depth) {
    if (!value.isArray() || value.arrayLength() == 0)
        return false;
    const auto op = value.arrayMember(0).toString();
    if (!op)
        return false;
    const auto length = value.arrayLength();
    // Text followed by a non-array is the legacy form: ["in", "class", "a", "b"] lists values for
    // a key, while ["in", "a", ["get", "tags"]] is an expression.
    if (*op == "in") {
        if (length < 3)
            return false;
        return !value.arrayMember(1).toString() || value.arrayMember(2).isArray();
    }
    // These operators are handled by the legacy conversion alone.
    if (*op == "!has" || *op == "none" || *op == "!in")
        return false;
    if (*op == "has") {
        if (length < 2)
            return false;
        const auto key = value.arrayMember(1).toString();
        // The special keys "$id" and "$type" have meaning in the legacy syntax only.
        return key && *key != "$id" && *key != "$type";
    }
    if (isComparisonOperator(*op)) {
        // A legacy comparison has exactly three elements, so other lengths are left to the
        // expression parser to accept or report.
        if (length != 3)
            return true;
        // ["==", "class", "a"] is legacy, while ["==", ["get", "class"], "a"] is an expression
        // because an operand is itself an array.
        return value.arrayMember(1).isArray() || value.arrayMember(2).isArray();
    }
    if (*op == "any" || *op == "all") {
        // Too deep to tell: the legacy conversion then reports the depth.
        if (depth >= maxConversionDepth)
            return false;
        for (std::uint32_t i = 1; i < length; ++i) {
            const auto member = value.arrayMember(i);
            // toBool is tested for presence, so a literal false counts as an expression member
            // just as true does. A single legacy member makes the whole combination legacy.
            if (!isExpressionFilter(member, depth + 1) && !member.toBool())
                return false;
        }
        return true;
    }
    // Operators not named above, unknown ones included, go to the expression parser, which can
    // report them.
    return true;
}

// The elements from `start` on, each parsed as a plain literal.
std::optional<ExpressionList> convertLiteralArguments(const ConvertibleValue& value, std::uint32_t start,
                                                      ConversionError& error) {
    ExpressionList arguments;
    const auto length = value.arrayLength();
    for (std::uint32_t i = start; i < length; ++i) {
        // A fresh parser for each element, so the message holds only the errors of the element
        // that failed.
        ExpressionParser parser;
        auto argument = LiteralExpression::parse(value.arrayMember(i), parser);
        if (!argument) {
            error.message = parser.joinedErrors();
            return std::nullopt;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::unique_ptr<Expression> createFunction(const std::string& name, ExpressionList arguments, ConversionError& error) {
    // Nothing is parsed with this one: it carries the expected boolean type into create and
    // collects the errors.
    ExpressionParser parser(type::Boolean);
    auto result = FunctionCallExpression::create(name, std::move(arguments), parser);
    if (!result)
        error.message = parser.joinedErrors();
    return result;
}

// The start index decides whether the key is passed on: 1 keeps it as the first argument, 2 skips
// the operator and the key.
std::unique_ptr<Expression> createFunction(const std::string& name, const ConvertibleValue& value, std::uint32_t start,
                                           ConversionError& error) {
    auto arguments = convertLiteralArguments(value, start, error);
    if (!arguments)
        return nullptr;
    return createFunction(name, std::move(*arguments), error);
}

// Passing null through lets callers wrap a conversion directly; the message of the inner failure
// stays in error.
std::unique_ptr<Expression> negate(std::unique_ptr<Expression> expression, ConversionError& error) {
    if (!expression)
        return nullptr;
    return createFunction("!", makeExpressionList(std::move(expression)), error);
}

// Reads element 1, which exists because convertLegacyFilter has already dealt with arrays of
// length 1.
std::optional<std::string> propertyKey(const ConvertibleValue& value, ConversionError& error) {
    auto key = value.arrayMember(1).toString();
    if (!key)
        error.message = "filter property must be a string";
    return key;
}

// The key picks the builtin: ["==", "class", "a"] calls "filter-==" with "class" and "a", while
// ["==", "$type", "Point"] calls "filter-type-==" with "Point" alone.
std::unique_ptr<Expression> convertComparison(const std::string& op, const ConvertibleValue& value,
                                              ConversionError& error) {
    const auto key = propertyKey(value, error);
    if (!key)
        return nullptr;
    if (*key == "$id")
        return createFunction("filter-id-" + op, value, 2, error);
    if (*key == "$type")
        return createFunction("filter-type-" + op, value, 2, error);
    return createFunction("filter-" + op, value, 1, error);
}

// Values stay separate arguments: ["in", "class", "a", "b"] calls "filter-in" with three of them.
std::unique_ptr<Expression> convertIn(const ConvertibleValue& value, ConversionError& error) {
    const auto key = propertyKey(value, error);
    if (!key)
        return nullptr;
    if (*key == "$id")
        return createFunction("filter-id-in", value, 2, error);
    if (*key == "$type")
        return createFunction("filter-type-in", value, 2, error);
    return createFunction("filter-in", value, 1, error);
}

std::unique_ptr<Expression> convertHas(const ConvertibleValue& value, ConversionError& error) {
    const auto key = propertyKey(value, error);
    if (!key)
        return nullptr;
    if (*key == "$id")
        return createFunction("filter-has-id", ExpressionList(), error);
    // Needs no lookup in the feature: the test is a constant true, and "!has" negates that
    // constant.
    if (*key == "$type")
        return literalBool(true);
    return createFunction("filter-has", makeExpressionList(std::make_unique<LiteralExpression>(ExpressionValue(*key))),
                          error);
}

// Declared ahead because this function and convertMembers call each other.
std::unique_ptr<Expression> convertLegacyFilter(const ConvertibleValue& value, ConversionError& error,
                                                std::uint32_t depth);

std::optional<ExpressionList> convertMembers(const ConvertibleValue& value, ConversionError& error,
                                             std::uint32_t depth) {
    if (depth >= maxConversionDepth) {
        error.message = tooDeepMessage;
        return std::nullopt;
    }
    ExpressionList members;
    const auto length = value.arrayLength();
    // Cannot wrap below zero, since the caller returns early for arrays of length 1.
    members.reserve(length - 1);
    for (std::uint32_t i = 1; i < length; ++i) {
        auto member = convertLegacyFilter(value.arrayMember(i), error, depth + 1);
        if (!member)
            return std::nullopt;
        members.push_back(std::move(member));
    }
    return members;
}

std::unique_ptr<Expression> convertLegacyFilter(const ConvertibleValue& value, ConversionError& error,
                                                std::uint32_t depth) {
    // An undefined filter accepts every feature.
    if (value.isUndefined())
        return literalBool(true);
    if (!value.isArray() || value.arrayLength() == 0) {
        error.message = "filter value must be a non empty array";
        return nullptr;
    }
    const auto op = value.arrayMember(0).toString();
    if (!op) {
        error.message = "filter operator must be a string";
        return nullptr;
    }
    // An operator without operands: ["any"] has no member that could hold and is false, while
    // others such as ["all"] and ["none"] are true.
    if (value.arrayLength() == 1)
        return literalBool(*op != "any");

    if (*op == "==" || *op == "<" || *op == ">" || *op == "<=" || *op == ">=")
        return convertComparison(*op, value, error);
    // Expressed as the negation of "==", so both follow the same matching rules.
    if (*op == "!=")
        return negate(convertComparison("==", value, error), error);
    // Met here as a member of a legacy combination; standing alone, it is classed as an
    // expression. The whole array is parsed, operator included.
    if (*op == "within") {
        ExpressionParser parser;
        auto expression = parser.parse(value);
        if (!expression)
            error.message = parser.joinedErrors();
        return expression;
    }
    if (*op == "any" || *op == "all" || *op == "none") {
        auto members = convertMembers(value, error, depth);
        if (!members)
            return nullptr;
        if (*op == "all")
            return std::make_unique<AllExpression>(std::move(*members));
        auto any = std::make_unique<AnyExpression>(std::move(*members));
        if (*op == "any")
            return any;
        // "none" is the negation of any: ["none", a, b] becomes !(a or b).
        return negate(std::move(any), error);
    }
    if (*op == "in")
        return convertIn(value, error);
    if (*op == "!in")
        return negate(convertIn(value, error), error);
    if (*op == "has")
        return convertHas(value, error);
    if (*op == "!has")
        return negate(convertHas(value, error), error);
    // Through the Filter converter, an unknown operator gets here only inside a legacy
    // combination, where it counts as true.
    return literalBool(true);
}

std::optional<FeatureValue> toFeatureValue(const ConvertibleValue& value, std::uint32_t depth) {
    if (value.isUndefined())
        return std::nullopt;
    if (value.isArray()) {
        // An array at the limit has no value; the level above stores null in its place.
        if (depth >= maxConversionDepth)
            return std::nullopt;
        FeatureValueArray result;
        const auto length = value.arrayLength();
        result.reserve(length);
        for (std::uint32_t i = 0; i < length; ++i) {
            auto element = toFeatureValue(value.arrayMember(i), depth + 1);
            // Null fills the slot so that later elements keep their positions.
            result.push_back(element ? std::move(*element) : FeatureValue(NullValue()));
        }
        return FeatureValue(std::move(result));
    }
    return value.toValue();
}

}  // namespace

bool isExpressionFilter(const ConvertibleValue& value) {
    return isExpressionFilter(value, 0);
}

std::unique_ptr<Expression> convertLegacyFilter(const ConvertibleValue& value, ConversionError& error) {
    return convertLegacyFilter(value, error, 0);
}

std::optional<FeatureValue> convertibleToFeatureValue(const ConvertibleValue& value) {
    return toFeatureValue(value, 0);
}

// An expression filter keeps only its parsed form. A legacy one also hands Filter the input as a
// generic value, since the rewritten expression no longer has its shape.
std::optional<Filter> Converter<Filter>::operator()(const ConvertibleValue& value, ConversionError& error) const {
    if (isExpressionFilter(value)) {
        ExpressionParser parser(type::Boolean);
        auto expression = parser.parse(value);
        if (!expression) {
            error.message = parser.joinedErrors();
            return std::nullopt;
        }
        return Filter(std::move(expression));
    }
    auto expression = convertLegacyFilter(value, error);
    if (!expression)
        return std::nullopt;
    return Filter(std::move(expression), convertibleToFeatureValue(value));
}

}  // namespace vdr::style::conversion
