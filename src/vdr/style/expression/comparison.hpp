#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/number_operand.hpp>

#include <optional>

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
    // when the general path must decide.
    bool quickResult(const EvaluationContext& context, bool& result) const;

protected:
    enum class Op { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

    EvaluationOutcome comparePlain(const ExpressionValue& lhs, const ExpressionValue& rhs) const;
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
    // Set for the geometry type tested for equality with a constant name: the
    // type it names (-1 for a name no feature has), compared without the name.
    std::optional<int> geometryType;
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
