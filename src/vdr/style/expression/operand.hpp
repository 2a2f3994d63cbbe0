#pragma once

#include <vdr/style/expression/literal.hpp>

#include <limits>

namespace vdr::style {

// An operand's value without copying a constant: a literal's own value, or the
// evaluated one, kept in `held`. Null when evaluation failed; `held` then holds
// the failure.
inline const ExpressionValue* evaluateOperand(const Expression& operand, const EvaluationContext& context,
                                              EvaluationOutcome& held) {
    if (operand.kind == ExpressionKind::Literal)
        return &static_cast<const LiteralExpression&>(operand).getValue();
    held = operand.evaluate(context);
    return held ? &held.value() : nullptr;
}

// The operand as the float input of a curve: NaN when it is not a number.
// False when its evaluation failed; `held` then holds the failure.
inline bool evaluateCurveInput(const Expression& operand, const EvaluationContext& context, float& x,
                               EvaluationOutcome& held) {
    double number;
    if (operand.evaluateNumber(context, number)) {
        x = static_cast<float>(number);
        return true;
    }
    held = evaluateThroughOutcomes(operand, context);
    if (!held)
        return false;
    const auto* value = held.value().getIf<double>();
    x = value ? static_cast<float>(*value) : std::numeric_limits<float>::quiet_NaN();
    return true;
}

// A property read as a number, as "get" converts it: numbers of any width
// become doubles; false for any other kind.
inline bool propertyNumber(const FeatureValue& value, double& result) {
    if (const auto* n = value.getIf<double>()) {
        result = *n;
    } else if (const auto* u = value.getIf<std::uint64_t>()) {
        result = static_cast<double>(*u);
    } else if (const auto* i = value.getIf<std::int64_t>()) {
        result = static_cast<double>(*i);
    } else {
        return false;
    }
    return true;
}

// The operand's value as an outcome of its own: moved out of `held` when it
// was evaluated, copied when it is a literal's.
inline EvaluationOutcome takeOperand(const ExpressionValue* value, EvaluationOutcome& held) {
    if (held && value == &held.value())
        return std::move(held);
    return *value;
}

}  // namespace vdr::style
