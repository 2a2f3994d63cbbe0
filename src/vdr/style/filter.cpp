#include <vdr/style/filter.hpp>

#include <vdr/style/expression/comparison.hpp>
#include <vdr/style/expression/conditional.hpp>
#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/filter_shortcut.hpp>
#include <vdr/style/expression/function_call.hpp>

namespace vdr::style {

Filter::Filter(std::unique_ptr<Expression> expression_, std::optional<FeatureValue> legacyJson_)
    : expression(std::shared_ptr<const Expression>(std::move(expression_))), legacyJson(std::move(legacyJson_)) {}

bool Filter::operator()(const EvaluationContext& context) const {
    if (!expression || !*expression) {
        return true;
    }
    const Expression& root = **expression;
    // A filter over constants tests the feature without a node call.
    if (root.kind == ExpressionKind::FunctionCall && context.feature) {
        if (const FilterShortcut* shortcut = static_cast<const FunctionCallExpression&>(root).filterShortcut())
            return shortcut->test(*context.feature);
    }
    // A failure and a value that is no boolean both read as false. The usual
    // roots are called directly rather than through the node's table.
    bool result = false;
    if (root.kind == ExpressionKind::All)
        return static_cast<const AllExpression&>(root).AllExpression::evaluateBool(context, result) && result;
    if (root.kind == ExpressionKind::Any)
        return static_cast<const AnyExpression&>(root).AnyExpression::evaluateBool(context, result) && result;
    if (root.kind == ExpressionKind::Comparison) {
        const auto& comparison = static_cast<const ComparisonExpression&>(root);
        if (comparison.filterResult(context, result))
            return result;
    }
    return root.evaluateBool(context, result) && result;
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
