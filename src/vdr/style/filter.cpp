#include <vdr/style/filter.hpp>

#include <vdr/style/expression/expression.hpp>

namespace vdr::style {

Filter::Filter(std::unique_ptr<Expression> expression_, std::optional<FeatureValue> legacyJson_)
    : expression(std::shared_ptr<const Expression>(std::move(expression_))), legacyJson(std::move(legacyJson_)) {}

bool Filter::operator()(const EvaluationContext& context) const {
    if (!expression || !*expression) {
        return true;
    }
    // A failure and a value that is no boolean both read as false.
    bool result = false;
    return (*expression)->evaluateBool(context, result) && result;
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
