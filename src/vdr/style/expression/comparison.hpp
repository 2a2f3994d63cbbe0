#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/number_operand.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class ExpressionParser;

// ["collator", {"case-sensitive": ..., "diacritic-sensitive": ..., "locale": ...}]
class CollatorExpression final : public Expression {
public:
    CollatorExpression(std::unique_ptr<Expression> caseSensitive, std::unique_ptr<Expression> diacriticSensitive,
                       std::unique_ptr<Expression> locale);

    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    FeatureValue serialize() const override;
    std::string operatorName() const override { return "collator"; }

private:
    std::unique_ptr<Expression> caseSensitive;
    std::unique_ptr<Expression> diacriticSensitive;
    std::unique_ptr<Expression> locale;
};

// "==", "!=", "<", "<=", ">" and ">=" over two values.
class ComparisonExpression : public Expression {
public:
    ComparisonExpression(std::string op, std::unique_ptr<Expression> lhs, std::unique_ptr<Expression> rhs,
                         std::unique_ptr<Expression> collator = nullptr);

    // The one parse function of the six comparison names.
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    bool evaluateBool(const EvaluationContext& context, bool& result) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {true, false}; }
    std::string operatorName() const override { return op; }

    // The result without operand values, where the operands allow; false
    // when the general path must decide. Inline: any and all read their
    // comparisons through it for every feature.
    bool quickResult(const EvaluationContext& context, bool& result) const {
        // Without a feature the general path reports the read's failure.
        switch (quick) {
            case Quick::None:
                break;
            case Quick::PropertyEquality:
                if (!context.feature)
                    return false;
                result = propertyEquality(*context.feature);
                return true;
            case Quick::GeometryType: {
                if (!context.feature)
                    return false;
                unsigned named = static_cast<unsigned>(context.feature->getType());
                if (named > 3)
                    named = 0;  // "geometry-type" calls any other type "Unknown"
                result = (typeBits >> named) & 1u;
                return true;
            }
            case Quick::Numbers: {
                double l, r;
                if (!numberLhs->read(context, l) || !numberRhs->read(context, r))
                    return false;
                result = compareNumbers(l, r);
                return true;
            }
        }
        return false;
    }

    // The boolean read of evaluateBool, for any and all to call without a node call: the quick result, else
    // this comparison evaluated through outcomes. Trying the quick result first and then evaluateBool would
    // read the operands twice, and so double the work at every level of a tree of such comparisons.
    bool readBool(const EvaluationContext& context, bool& result) const {
        return quickResult(context, result) || boolThroughOutcomes(context, result);
    }

    // The same for a filter of this comparison alone, with the property
    // equality inline; any and all keep it out of their loops.
    bool filterResult(const EvaluationContext& context, bool& result) const {
        if (quick == Quick::PropertyEquality && context.feature) {
            result = propertyEquals(*context.feature);
            return true;
        }
        return quickResult(context, result);
    }

protected:
    enum class Op { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

    EvaluationOutcome comparePlain(const ExpressionValue& lhs, const ExpressionValue& rhs) const;
    // The property compared with the constant where the feature keeps it, as
    // the general path compares their values.
    bool propertyEquals(const TileDataFeature& feature) const {
        const FeatureValue* value = feature.findValue(*propertyKey);
        bool equal;
        switch (constantKind) {
            case Constant::Text: {
                const std::string* text = value ? value->getIf<std::string>() : nullptr;
                equal = text && *text == *constantText;
                break;
            }
            case Constant::Number: {
                double number;
                equal = value && propertyNumber(*value, number) && number == constantNumber;
                break;
            }
            case Constant::Boolean: {
                const bool* flag = value ? value->getIf<bool>() : nullptr;
                equal = flag && *flag == constantFlag;
                break;
            }
            case Constant::Null:
                equal = !value || value->is<NullValue>();
                break;
            default:
                equal = equalsOtherConstant(value);
                break;
        }
        return comparison == Op::Equal ? equal : !equal;
    }
    // The same out of line.
    bool propertyEquality(const TileDataFeature& feature) const;
    bool equalsOtherConstant(const FeatureValue* value) const;
    bool compareNumbers(double l, double r) const {
        switch (comparison) {
            case Op::Equal:
                return l == r;
            case Op::NotEqual:
                return l != r;
            case Op::Less:
                return l < r;
            case Op::LessEqual:
                return l <= r;
            case Op::Greater:
                return l > r;
            case Op::GreaterEqual:
                return l >= r;
        }
        return false;
    }
    EvaluationFailure runtimeTypeError(const ExpressionValue& lhs, const ExpressionValue& rhs) const;

    std::string op;
    Op comparison;
    std::unique_ptr<Expression> lhs;
    std::unique_ptr<Expression> rhs;
    std::unique_ptr<Expression> collator;
    bool needsRuntimeTypeCheck;
    // Set for a property tested for equality with a constant: compared where
    // the feature keeps it.
    const std::string* propertyKey = nullptr;
    // The kind of that constant, and its value for the kinds compared inline.
    enum class Constant : std::uint8_t { Text, Number, Boolean, Null, Other };
    Constant constantKind = Constant::Other;
    bool constantFlag = false;
    double constantNumber = 0;
    const std::string* constantText = nullptr;
    // Which quick form applies, if any; the forms exclude each other.
    enum class Quick : std::uint8_t { None, PropertyEquality, GeometryType, Numbers };
    Quick quick = Quick::None;
    // For the geometry type tested against a constant name: bit i is set when
    // type i (0 to 3) gives true, so that no name is compared.
    std::uint8_t typeBits = 0;
    // Both operands are numbers and no collator is given: compared as doubles,
    // read through these.
    std::optional<NumberOperand> numberLhs;
    std::optional<NumberOperand> numberRhs;
};

// A comparison of two texts through a collator.
class CollatorComparisonExpression final : public ComparisonExpression {
public:
    CollatorComparisonExpression(std::string op, std::unique_ptr<Expression> lhs, std::unique_ptr<Expression> rhs,
                                 std::unique_ptr<Expression> collator)
        : ComparisonExpression(std::move(op), std::move(lhs), std::move(rhs), std::move(collator)) {}
};

}  // namespace vdr::style
