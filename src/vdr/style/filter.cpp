#include <vdr/style/filter.hpp>

#include <vdr/style/expression/expression.hpp>

namespace vdr::style {

Filter::Filter(std::unique_ptr<Expression> expression_, std::optional<FeatureValue> legacyJson_)
    : expression(std::shared_ptr<const Expression>(std::move(expression_))), legacyJson(std::move(legacyJson_)) {}

bool Filter::operator()(const EvaluationContext& context) const {
    if (!expression || !*expression) {
        return true;
    }
    const EvaluationOutcome outcome = (*expression)->evaluate(context);
    if (!outcome) {
        return false;
    }
    const ExpressionValue& value = outcome.value();
    return value.is<bool>() && value.getBool();
}

FeatureValue Filter::serialize() const {
    if (legacyJson) {
        return *legacyJson;
    }
    if (expression && *expression) {
        return (*expression)->serialize();
    }
    return NullValue();
}

}  // namespace vdr::style
