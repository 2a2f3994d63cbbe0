#pragma once

#include <vdr/style/expression/expression.hpp>

#include <memory>
#include <optional>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class ExpressionParser;

// One constant value; it depends on nothing and has no children.
class LiteralExpression final : public Expression {
public:
    explicit LiteralExpression(const ExpressionValue& value);
    explicit LiteralExpression(ExpressionValue&& value);
    // An array literal of exactly the given array type.
    LiteralExpression(const ArrayType& arrayType, ExpressionValueArray elements);

    // Both the "literal" operator (the whole array) and bare non-array values.
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext&) const override { return value; }
    bool appendText(const EvaluationContext&, std::string& text) const override {
        style::appendText(text, value);
        return true;
    }
    bool evaluateNumber(const EvaluationContext&, double& result) const override {
        const double* number = value.getIf<double>();
        if (number)
            result = *number;
        return number != nullptr;
    }
    bool evaluateBool(const EvaluationContext&, bool& result) const override {
        const bool* flag = value.getIf<bool>();
        if (flag)
            result = *flag;
        return flag != nullptr;
    }
    void visitChildren(const std::function<void(const Expression&)>&) const override {}
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {value}; }
    FeatureValue serialize() const override;
    std::string operatorName() const override { return "literal"; }

    const ExpressionValue& getValue() const { return value; }

private:
    const ExpressionValue value;
};

// A JSON-like value as an expression value; nothing when a leaf has no form.
std::optional<ExpressionValue> parseLiteralValue(const conversion::ConvertibleValue& value, ExpressionParser& parser);

}  // namespace vdr::style
