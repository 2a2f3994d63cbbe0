/*
 * Declares the expression node that formats a number as text, owning the number and up to four
 * optional setting expressions. Nodes come from the static parse function or directly from the
 * constructor, and the methods shown here leave them unchanged afterwards.
 */
#pragma once

#include <vdr/style/expression/expression.hpp>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class ExpressionParser;

// ["number-format", number, {"locale", "currency", "min-fraction-digits", "max-fraction-digits"}]
class NumberFormatExpression final : public Expression {
public:
    NumberFormatExpression(std::unique_ptr<Expression> number, std::unique_ptr<Expression> locale,
                           std::unique_ptr<Expression> currency, std::unique_ptr<Expression> minFractionDigits,
                           std::unique_ptr<Expression> maxFractionDigits);
    // Returns null on failure, after adding at least one error to the parser.
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    // The text is known only once the children are evaluated, so the list holds a single empty
    // entry instead of a value.
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    FeatureValue serialize() const override;
    std::string operatorName() const override { return "number-format"; }

private:
    // Never null after parsing, and used without a check.
    std::unique_ptr<Expression> number;
    // This and the three settings below are null when the option was not given.
    std::unique_ptr<Expression> locale;
    std::unique_ptr<Expression> currency;
    std::unique_ptr<Expression> minFractionDigits;
    std::unique_ptr<Expression> maxFractionDigits;
};

}  // namespace vdr::style
