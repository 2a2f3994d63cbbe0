#pragma once

#include <vdr/style/expression/expression.hpp>

#include <utility>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class ExpressionParser;
class ComparisonExpression;
class FilterShortcut;

// ["at", index, array]
class AtExpression final : public Expression {
public:
    AtExpression(std::unique_ptr<Expression> index, std::unique_ptr<Expression> input);
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    std::string operatorName() const override { return "at"; }

private:
    std::unique_ptr<Expression> index;
    std::unique_ptr<Expression> input;
};

// ["any", ...] and ["all", ...]: short-circuit logic over boolean inputs.
template <bool IsAny>
class LogicalExpression final : public Expression {
public:
    explicit LogicalExpression(ExpressionList inputs);
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    bool evaluateBool(const EvaluationContext& context, bool& result) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override {
        visitList(inputs, visitor);
    }
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {true, false}; }
    std::string operatorName() const override { return IsAny ? "any" : "all"; }

private:
    // Input i as a boolean; false when it gives none.
    bool readInput(const EvaluationContext& context, std::size_t i, bool& flag) const;

    // An input read without a node call: a filter over constants, or a
    // comparison's own quick result; both null for any other input.
    struct DirectInput {
        const FilterShortcut* shortcut = nullptr;
        const ComparisonExpression* comparison = nullptr;
        // The input itself, read when neither of the above answers.
        const Expression* node = nullptr;
    };

    ExpressionList inputs;
    // One per input, or none when no input can be read directly.
    std::vector<DirectInput> direct;
};

using AnyExpression = LogicalExpression<true>;
using AllExpression = LogicalExpression<false>;

// ["case", condition, output, ..., fallback]
class CaseExpression final : public Expression {
public:
    using Branch = std::pair<std::unique_ptr<Expression>, std::unique_ptr<Expression>>;

    CaseExpression(ExpressionType type, std::vector<Branch> branches, std::unique_ptr<Expression> otherwise);
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override;
    std::string operatorName() const override { return "case"; }

private:
    std::vector<Branch> branches;
    std::unique_ptr<Expression> otherwise;
};

// ["coalesce", ...]: the first value that is not null (nor an unavailable image).
class CoalesceExpression final : public Expression {
public:
    CoalesceExpression(ExpressionType type, ExpressionList args);
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override {
        visitList(args, visitor);
    }
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override {
        return possibleOutputsOf(args);
    }
    std::string operatorName() const override { return "coalesce"; }

private:
    ExpressionList args;
};

}  // namespace vdr::style
