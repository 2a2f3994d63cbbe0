#pragma once

#include <vdr/style/expression/expression.hpp>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class ExpressionParser;

// Converts the first input that converts to the target type.
class CoercionExpression final : public Expression {
public:
    CoercionExpression(ExpressionType type, ExpressionList inputs);

    // "to-boolean", "to-color", "to-number", "to-string" and "to-padding".
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    bool evaluateNumber(const EvaluationContext& context, double& result) const override;
    bool evaluateBool(const EvaluationContext& context, bool& result) const override;
    bool appendText(const EvaluationContext& context, std::string& text) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override;
    FeatureValue serialize() const override;
    std::string operatorName() const override;

private:
    using Conversion = EvaluationOutcome (*)(const ExpressionValue&);
    Conversion conversion;
    ExpressionList inputs;
    // The key when the first input reads a property with a constant key:
    // that property is then converted where the feature keeps it.
    const std::string* readsKey = nullptr;
};

}  // namespace vdr::style
