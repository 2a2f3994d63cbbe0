#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/variable_scope.hpp>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class ExpressionParser;

// ["let", name, value, ..., result]: names bound while the result is parsed.
class LetExpression final : public Expression {
public:
    LetExpression(BindingMap bindings, std::unique_ptr<Expression> result);
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override { return result->evaluate(context); }
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override {
        return result->possibleOutputValues();
    }
    FeatureValue serialize() const override;
    std::string operatorName() const override { return "let"; }

    const Expression& getResult() const { return *result; }

private:
    BindingMap bindings;
    std::unique_ptr<Expression> result;
};

// ["var", name]: evaluates the bound expression anew each time.
class VarExpression final : public Expression {
public:
    VarExpression(std::string name, std::shared_ptr<Expression> boundValue);
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override {
        return boundValue->evaluate(context);
    }
    void visitChildren(const std::function<void(const Expression&)>&) const override {}
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    FeatureValue serialize() const override { return FeatureValueArray{FeatureValue("var"), FeatureValue(name)}; }
    std::string operatorName() const override { return "var"; }

    const Expression& getBoundExpression() const { return *boundValue; }

private:
    std::string name;
    std::shared_ptr<Expression> boundValue;
};

// How many nodes one evaluation of the tree may visit at most, each var
// counting its bound expression again; stops counting at `limit`.
std::uint64_t evaluationBound(const Expression& expression, std::uint64_t limit);

}  // namespace vdr::style
