/*
 * Declares builders for making expression trees in C++ and the error node that stands in for a
 * call that couldn't be built. The node builders return owning pointers, so the result of one can
 * be moved into the next to nest expressions. A problem in a builtin call doesn't show as null but
 * as an ErrorExpression, and so surfaces only when the tree is evaluated. Malformed JSON text, by
 * contrast, is reported by a null pointer.
 */
#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/interpolate.hpp>
#include <vdr/util/geo_json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}

// An expression that always fails with its message: a conversion that met
// bad input defers the error to evaluation.
class ErrorExpression final : public Expression {
public:
    explicit ErrorExpression(std::string message_)
        : Expression(ExpressionKind::Error, type::Error), message(std::move(message_)) {}

    // The context is ignored, so the outcome is the same for any feature. The message is copied,
    // not moved, because the node can be evaluated again.
    EvaluationOutcome evaluate(const EvaluationContext&) const override { return EvaluationFailure{message}; }
    void visitChildren(const std::function<void(const Expression&)>&) const override {}
    // Messages are not compared, so two error nodes are equal whatever they say. Equality can't be
    // used to tell one failure from another.
    bool equals(const Expression& other) const override { return other.kind == ExpressionKind::Error; }
    // An empty list, because evaluation never yields a value. One empty optional, as
    // LengthExpression returns, would instead stand for a result that isn't named.
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {}; }
    std::string operatorName() const override { return "error"; }

private:
    std::string message;
};

// Builders for code that makes expressions without their JSON form. They take
// over the expressions handed to them and record no errors.
std::unique_ptr<Expression> makeFunctionCall(const std::string& name, ExpressionList args);
std::unique_ptr<Expression> makeUnaryFunctionCall(const char* name, std::unique_ptr<Expression> argument);
std::unique_ptr<Expression> makeNullaryFunctionCall(const std::string& name);
std::unique_ptr<Expression> makeZoomExpression();
// The key is fixed when the tree is built. The overload after it takes an expression, so there the
// key can depend on the feature.
std::unique_ptr<Expression> makeGetExpression(const std::string& key);
std::unique_ptr<Expression> makeGetExpression(std::unique_ptr<Expression> key);
std::unique_ptr<Expression> makeConcatExpression(ExpressionList args);
std::unique_ptr<Expression> makeEqualsExpression(std::unique_ptr<Expression> left, std::unique_ptr<Expression> right);
std::unique_ptr<Expression> makeStringLiteral(const std::string& text);
// Wraps a value of any type as a constant; makeStringLiteral is the short form for text.
std::unique_ptr<Expression> makeLiteralExpression(const ExpressionValue& value);
// The fallback is used when the value evaluates to another type. It is not used when evaluating
// the value fails: that failure is then the result. Without a fallback a wrong type is a failure
// too.
std::unique_ptr<Expression> makeTypeAssertion(const ExpressionType& type, std::unique_ptr<Expression> value,
                                              std::unique_ptr<Expression> fallback = nullptr);
std::unique_ptr<Expression> makeNumberAssertion(std::unique_ptr<Expression> value,
                                                std::unique_ptr<Expression> fallback = nullptr);
std::unique_ptr<Expression> makeStringAssertion(std::unique_ptr<Expression> value,
                                                std::unique_ptr<Expression> fallback = nullptr);
std::unique_ptr<Expression> makeBooleanAssertion(std::unique_ptr<Expression> value,
                                                 std::unique_ptr<Expression> fallback = nullptr);
std::unique_ptr<Expression> makeCoercion(const ExpressionType& type, std::unique_ptr<Expression> value,
                                         std::unique_ptr<Expression> fallback = nullptr);
std::unique_ptr<Expression> makeColorCoercion(std::unique_ptr<Expression> value,
                                              std::unique_ptr<Expression> fallback = nullptr);
std::unique_ptr<Expression> makePaddingCoercion(std::unique_ptr<Expression> value,
                                                std::unique_ptr<Expression> fallback = nullptr);
std::unique_ptr<Expression> makeVariableAnchorOffsetCoercion(std::unique_ptr<Expression> value,
                                                             std::unique_ptr<Expression> fallback = nullptr);
std::unique_ptr<Expression> makeToStringCoercion(std::unique_ptr<Expression> value,
                                                 std::unique_ptr<Expression> fallback = nullptr);
std::unique_ptr<Expression> makeFormattedCoercion(std::unique_ptr<Expression> value,
                                                  std::unique_ptr<Expression> fallback = nullptr);
std::unique_ptr<Expression> makeImageCoercion(std::unique_ptr<Expression> value,
                                              std::unique_ptr<Expression> fallback = nullptr);
Interpolator makeLinearInterpolator();
// A base of 1 gives the same interpolator as makeLinearInterpolator.
Interpolator makeExponentialInterpolator(double base);
std::unique_ptr<Expression> makeImageExpression(std::unique_ptr<Expression> name);
// The message is taken by value so that it can be moved on into the node.
std::unique_ptr<Expression> makeErrorExpression(std::string message);

// A fresh parser without expected type; errors are discarded.
std::unique_ptr<Expression> parseStandaloneExpression(const conversion::ConvertibleValue& value);
// The text must be null-terminated, as its length isn't passed.
std::unique_ptr<Expression> parseExpressionJsonText(const char* text);

// Evaluates over a GeoJSON feature outside any tile: no zoom, no tile.
EvaluationOutcome evaluateForGeoFeature(const Expression& expression, const std::optional<ExpressionValue>& accumulated,
                                        const GeoFeature& feature);

}  // namespace vdr::style
