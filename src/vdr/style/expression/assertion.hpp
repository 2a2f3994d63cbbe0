#pragma once

#include <vdr/style/expression/expression.hpp>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class ExpressionParser;

// Passes the first input value whose type fits the asserted type.
class TypeAssertionExpression final : public Expression {
public:
    TypeAssertionExpression(ExpressionType type, ExpressionList inputs);

    // "string", "number", "boolean", "object" and "array".
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    bool evaluateNumber(const EvaluationContext& context, double& result) const override;
    bool evaluateBool(const EvaluationContext& context, bool& result) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override;
    FeatureValue serialize() const override;
    std::string operatorName() const override;

    const ExpressionList& getInputs() const { return inputs; }

private:
    // The first input of the asserted type, else the failure.
    EvaluationOutcome checkInputs(const EvaluationContext& context, bool plain) const;

    ExpressionList inputs;
};

}  // namespace vdr::style
