#pragma once

#include <vdr/style/expression/expression.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class ExpressionParser;

// ["match", input, labels, output, ..., fallback] over integer or string labels.
template <typename T>
class MatchExpression final : public Expression {
public:
    using Branches = std::unordered_map<T, std::shared_ptr<Expression>>;

    MatchExpression(ExpressionType type, std::unique_ptr<Expression> input, Branches branches,
                    std::unique_ptr<Expression> otherwise);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    bool evaluateNumber(const EvaluationContext& context, double& result) const override;
    bool evaluateBool(const EvaluationContext& context, bool& result) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override;
    FeatureValue serialize() const override;
    std::string operatorName() const override { return "match"; }

private:
    std::unique_ptr<Expression> input;
    Branches branches;
    std::unique_ptr<Expression> otherwise;
    // Set when the input reads a text property with a constant key: matched
    // where the feature keeps it.
    const std::string* inputKey = nullptr;
    // For that input and a few labels: views of the labels with their
    // outputs, side by side and tried in turn, so that most are rejected by
    // their length alone.
    std::vector<std::pair<std::string_view, const Expression*>> fewLabels;
    bool labelsInTurn = false;

    // The output that the feature's text property selects.
    const Expression* keyedOutput(const TileDataFeature& feature) const;
};

std::unique_ptr<Expression> parseMatchExpression(const conversion::ConvertibleValue& value, ExpressionParser& parser);

std::unique_ptr<Expression> makeIntegerMatchExpression(
    ExpressionType type, std::unique_ptr<Expression> input,
    std::unordered_map<std::int64_t, std::shared_ptr<Expression>> branches, std::unique_ptr<Expression> otherwise);
std::unique_ptr<Expression> makeStringMatchExpression(
    ExpressionType type, std::unique_ptr<Expression> input,
    std::unordered_map<std::string, std::shared_ptr<Expression>> branches, std::unique_ptr<Expression> otherwise);

}  // namespace vdr::style
