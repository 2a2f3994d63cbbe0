/*
 * Walks over a built expression tree decide whether its result can change with the feature or with
 * named global inputs, and a separate check tells expression arrays from plain data. Each tree
 * test judges the node itself first and then recurses through allChildren, so one dependent node
 * anywhere makes the answer false. Zoom is the global-input test with a single fixed name.
 */
#include <vdr/style/expression/constancy.hpp>

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/function_call.hpp>
#include <vdr/style/expression/operator_table.hpp>
#include <vdr/util/convertible_value.hpp>

#include <algorithm>

namespace vdr::style {

namespace {

// visitChildren gives no way to stop early, so the result flag skips further tests after a
// failure. The test is a plain function pointer, which is why extra input travels through data. A
// node without children passes.
bool allChildren(const Expression& expression, bool (*test)(const Expression&, const void*), const void* data) {
    bool result = true;
    // Every child is visited; only the first failure counts.
    expression.visitChildren([&](const Expression& child) {
        if (result && !test(child, data))
            result = false;
    });
    return result;
}

bool readsFeatureByName(const std::string& name) {
    return name == "id" || name == "properties" || name == "geometry-type" || name == "feature-state" ||
           name.compare(0, 7, "filter-") == 0;
}

}  // namespace

bool isFeatureIndependent(const Expression& expression) {
    if (expression.kind == ExpressionKind::FunctionCall) {
        const auto& call = static_cast<const FunctionCallExpression&>(expression);
        const std::string name = call.operatorName();
        if (readsFeatureByName(name))
            return false;
        // The one-argument forms read the current feature; the others read their object.
        if ((name == "get" || name == "has") && call.getParameterCount() == std::size_t(1))
            return false;
    }
    // These kinds count as reading the feature whatever their children are, so the walk ends here.
    switch (expression.kind) {
        case ExpressionKind::Collator:
        case ExpressionKind::FormatSectionOverride:
        case ExpressionKind::Within:
        case ExpressionKind::Distance:
            return false;
        default:
            break;
    }
    // Forms that name their object are judged through it: a two-argument get passes the checks
    // above, yet fails here if its object is a properties call.
    return allChildren(
        expression, [](const Expression& child, const void*) { return isFeatureIndependent(child); }, nullptr);
}

bool usesNoGlobalProperty(const Expression& expression, const std::vector<std::string>& names) {
    if (expression.kind == ExpressionKind::FunctionCall &&
        std::find(names.begin(), names.end(), expression.operatorName()) != names.end()) {
        return false;
    }
    return allChildren(
        expression,
        [](const Expression& child, const void* data) {
            return usesNoGlobalProperty(child, *static_cast<const std::vector<std::string>*>(data));
        },
        &names);
}

bool isZoomIndependent(const Expression& expression) {
    static const std::vector<std::string> zoom = {"zoom"};
    return usesNoGlobalProperty(expression, zoom);
}

bool isExpressionSyntax(const conversion::ConvertibleValue& value) {
    if (!value.isArray() || value.arrayLength() == 0)
        return false;
    const auto name = value.arrayMember(0).toString();
    if (!name)
        return false;
    return OperatorParserTable::contains(*name) || isBuiltinFunction(*name);
}

}  // namespace vdr::style
