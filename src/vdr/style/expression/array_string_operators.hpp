/*
 * Four expression nodes that search, measure and cut strings and arrays. Each one owns its
 * operands through unique_ptr and is meant to be made by its static parse, which takes the array
 * form shown above the class. After that the node is read through the Expression interface:
 * evaluate computes a result for one context, while visitChildren and equals let code walk and
 * compare trees without evaluating them. The index-of and slice nodes have a last operand that the
 * array form may omit, and their constructors still take a pointer for it.
 */
#pragma once

#include <vdr/style/expression/expression.hpp>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class ExpressionParser;

// The operators that look into strings and arrays; strings count UTF-8 bytes.

// ["in", needle, haystack]
class InExpression final : public Expression {
public:
    InExpression(std::unique_ptr<Expression> needle, std::unique_ptr<Expression> haystack);
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    // A boolean has just two outcomes, so both can be listed without looking at the operands.
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {true, false}; }
    std::string operatorName() const override { return "in"; }

private:
    std::unique_ptr<Expression> needle;
    std::unique_ptr<Expression> haystack;
};

// ["index-of", needle, haystack, from-index?]
class IndexOfExpression final : public Expression {
public:
    IndexOfExpression(std::unique_ptr<Expression> needle, std::unique_ptr<Expression> haystack,
                      std::unique_ptr<Expression> fromIndex);
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    // A position depends on the input, so no value is named. The list holds one empty optional,
    // which is not the same as an empty list: ErrorExpression returns the latter because it yields
    // no value at all.
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    std::string operatorName() const override { return "index-of"; }

private:
    std::unique_ptr<Expression> needle;
    std::unique_ptr<Expression> haystack;
    // The array form may leave this operand out, so code that evaluates, visits or compares the
    // operands has to allow for its absence.
    std::unique_ptr<Expression> fromIndex;
};

// ["length", input]
class LengthExpression final : public Expression {
public:
    explicit LengthExpression(std::unique_ptr<Expression> input);
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    // The operand is dereferenced without a test, so the node must be built with a non-null input.
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override { visitor(*input); }
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    std::string operatorName() const override { return "length"; }

private:
    std::unique_ptr<Expression> input;
};

// ["slice", input, start, end?]
class SliceExpression final : public Expression {
public:
    SliceExpression(std::unique_ptr<Expression> input, std::unique_ptr<Expression> start,
                    std::unique_ptr<Expression> end);
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    std::string operatorName() const override { return "slice"; }

private:
    std::unique_ptr<Expression> input;
    std::unique_ptr<Expression> start;
    // Optional in the array form, like the from-index of index-of, and to be handled with the same
    // care.
    std::unique_ptr<Expression> end;
};

}  // namespace vdr::style
