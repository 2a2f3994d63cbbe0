#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/util/conversion.hpp>

namespace vdr::style {

namespace conversion {
// An image constant of the style: a name, or [[name, ...]]; never available.
template <>
struct Converter<ResolvedImage> {
    std::optional<ResolvedImage> operator()(const ConvertibleValue& value, ConversionError& error) const;
};
}  // namespace conversion

class ExpressionParser;

// ["image", name]: the named image with whether it is available now.
class ImageExpression final : public Expression {
public:
    explicit ImageExpression(std::shared_ptr<Expression> input);
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    FeatureValue serialize() const override;
    std::string operatorName() const override { return "image"; }

private:
    std::shared_ptr<Expression> input;
};

}  // namespace vdr::style
