/*
 * Turns JSON-like constants into literal nodes and writes them back. LiteralExpression::parse
 * takes bare scalars as well as the two-element "literal" form and passes the value to
 * parseLiteralValue, which converts containers recursively with a depth carried down from the
 * parser. The node's type is derived from the finished value, except for an empty array, which can
 * take the array type its context expects.
 */
#include <vdr/style/expression/literal.hpp>

#include <vdr/style/expression/parser.hpp>
#include <vdr/util/conversion.hpp>
#include <vdr/util/convertible_value.hpp>

namespace vdr::style {

using conversion::ConvertibleValue;

LiteralExpression::LiteralExpression(const ExpressionValue& value_)
    : Expression(ExpressionKind::Literal, valueTypeOf(value_)), value(value_) {}

// The base is initialised before the member, so valueTypeOf sees the value before it is moved
// from.
LiteralExpression::LiteralExpression(ExpressionValue&& value_)
    : Expression(ExpressionKind::Literal, valueTypeOf(value_)), value(std::move(value_)) {}

LiteralExpression::LiteralExpression(const ArrayType& arrayType, ExpressionValueArray elements)
    : Expression(ExpressionKind::Literal, ExpressionType(arrayType)), value(std::move(elements)) {}

bool LiteralExpression::equals(const Expression& other) const {
    return other.kind == ExpressionKind::Literal && static_cast<const LiteralExpression&>(other).value == value;
}

// Arrays and objects are wrapped because parse refuses a bare object, and an array without the
// operator would not parse back as this constant. Scalars are written bare, the form parse accepts
// for them.
FeatureValue LiteralExpression::serialize() const {
    if (type.isArray() || type.is(ExpressionType::Kind::Object)) {
        return FeatureValueArray{FeatureValue("literal"), expressionValueToValue(value)};
    }
    return expressionValueToValue(value);
}

namespace {

// Depth counts from the root of the whole expression, as for calls.
std::optional<ExpressionValue> parseLiteralValue(const ConvertibleValue& value, ExpressionParser& parser,
                                                 std::uint32_t depth) {
    if (value.isUndefined())
        return ExpressionValue(NullValue());
    // Scalars are exempt: one at the maximum depth still converts, while even an empty array there
    // fails. Testing before the descent bounds the recursion on deeply nested input.
    if ((value.isObject() || value.isArray()) && depth >= conversion::maxConversionDepth) {
        parser.addError(nestingTooDeepMessage());
        return std::nullopt;
    }

    if (value.isObject()) {
        ExpressionValueObject object;
        // Carries a member's failure out of the callback, which cannot return from this function
        // itself; callbacks after a failure do no work.
        bool failed = false;
        value.eachMember(
            [&](const std::string& key, const ConvertibleValue& member) -> std::optional<conversion::ConversionError> {
                if (failed)
                    return std::nullopt;
                auto converted = parseLiteralValue(member, parser, depth + 1);
                if (!converted) {
                    failed = true;
                    return conversion::ConversionError{};
                }
                object.emplace(key, std::move(*converted));  // a repeated key keeps its first value
                return std::nullopt;
            });
        if (failed)
            return std::nullopt;
        return ExpressionValue(std::move(object));
    }

    if (value.isArray()) {
        ExpressionValueArray array;
        const std::uint32_t length = value.arrayLength();
        array.reserve(length);
        for (std::uint32_t i = 0; i < length; ++i) {
            auto converted = parseLiteralValue(value.arrayMember(i), parser, depth + 1);
            if (!converted)
                return std::nullopt;
            array.push_back(std::move(*converted));
        }
        return ExpressionValue(std::move(array));
    }

    auto generic = value.toValue();
    if (!generic)
        return std::nullopt;
    return toExpressionValue(*generic);
}

}  // namespace

std::optional<ExpressionValue> parseLiteralValue(const ConvertibleValue& value, ExpressionParser& parser) {
    return parseLiteralValue(value, parser, parser.getDepth());
}

std::unique_ptr<Expression> LiteralExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    if (value.isObject()) {
        parser.addError("Bare objects invalid. Use [\"literal\", {...}] instead.");
        return nullptr;
    }
    if (!value.isArray()) {
        auto literal = parseLiteralValue(value, parser);
        if (!literal)
            return nullptr;
        return std::make_unique<LiteralExpression>(std::move(*literal));
    }

    const std::uint32_t length = value.arrayLength();
    if (length != 2) {
        parser.addError("'literal' expression requires exactly one argument, but found " + std::to_string(length - 1) +
                        " instead.");
        return nullptr;
    }
    // The argument sits one level below the operator's array, hence the extra level; a bare value
    // starts at the parser's own depth.
    auto literal = parseLiteralValue(value.arrayMember(1), parser, parser.getDepth() + 1);
    if (!literal)
        return nullptr;

    const auto& expected = parser.getExpected();
    if (expected && expected->isArray()) {
        // An empty array has no elements to take an item type from, so it adopts the expected
        // array type if that leaves the length open or fixes it at 0. With an expected length of 3
        // it falls through and is typed from its value.
        if (const auto* array = literal->getIf<ExpressionValueArray>(); array && array->empty()) {
            const ArrayType& want = expected->array();
            if (!want.N || *want.N == 0)
                return std::make_unique<LiteralExpression>(want, ExpressionValueArray{});
        }
    }
    return std::make_unique<LiteralExpression>(std::move(*literal));
}

}  // namespace vdr::style
