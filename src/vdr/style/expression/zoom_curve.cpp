/*
 * Finds the one step or interpolate in an expression tree whose input is the zoom, and rejects
 * trees where such a curve is misplaced or not the only one. A search ends empty, with a curve or
 * with an error, and parents combine the results of their children. The curves are plain pointers
 * into the searched tree, so the tree must outlive them.
 */
#include <vdr/style/expression/zoom_curve.hpp>

#include <vdr/style/expression/conditional.hpp>
#include <vdr/style/expression/interpolate.hpp>
#include <vdr/style/expression/let.hpp>
#include <vdr/style/expression/step.hpp>
#include <vdr/util/logging.hpp>

#include <unordered_map>

namespace vdr::style {

namespace {

using Found = ostrel::util::variant<const InterpolateExpression*, const StepExpression*, ExpressionParseError>;

// Only a direct zoom call counts: a curve whose input is zoom plus 1 is not taken as a zoom curve.
bool isZoomCall(const Expression& e) {
    return e.kind == ExpressionKind::FunctionCall && e.operatorName() == "zoom";
}

// An empty result means that no curve was found, which is not an error.
bool isError(const ZoomCurveSearch& r) {
    return r && r->is<ExpressionParseError>();
}

ZoomCurveSearch error(const char* message) {
    return Found(ExpressionParseError{message, ""});
}

// A let or coalesce is searched through the child that gives its curve and then
// through all its children again, so nested ones would double the work per level:
// each node is searched once per search.
using SearchMemo = std::unordered_map<const Expression*, ZoomCurveSearch>;

ZoomCurveSearch search(const Expression& e, SearchMemo& memo);

// Empty results are remembered too, so a subtree without a curve is not walked again.
ZoomCurveSearch searchOnce(const Expression& e, SearchMemo& memo) {
    if (const auto found = memo.find(&e); found != memo.end())
        return found->second;
    ZoomCurveSearch result = search(e, memo);
    memo.emplace(&e, result);
    return result;
}

// Works in two steps: first the curve this node may pass upward, then a check of all children
// against it. Only let, coalesce and the curves themselves can pass one upward.
ZoomCurveSearch search(const Expression& e, SearchMemo& memo) {
    ZoomCurveSearch result;
    switch (e.kind) {
        case ExpressionKind::Let:
            result = searchOnce(static_cast<const LetExpression&>(e).getResult(), memo);
            break;
        case ExpressionKind::Coalesce:
            // The visit cannot be stopped early, so the test keeps the first argument's result
            // that is not empty, be it a curve or an error.
            static_cast<const CoalesceExpression&>(e).visitChildren([&](const Expression& arg) {
                if (!result)
                    result = searchOnce(arg, memo);
            });
            break;
        case ExpressionKind::Interpolate: {
            const auto& curve = static_cast<const InterpolateExpression&>(e);
            if (isZoomCall(curve.getInput()))
                result = Found(&curve);
            break;
        }
        case ExpressionKind::Step: {
            const auto& curve = static_cast<const StepExpression&>(e);
            if (isZoomCall(curve.getInput()))
                result = Found(&curve);
            break;
        }
        default:
            break;
    }
    if (isError(result))
        return result;

    // The child that supplied the curve returns the same pointer and passes. A curve below a node
    // that passes none upward, such as a sum, is misplaced. A coalesce of two different zoom steps
    // keeps the first and fails on the second. Later children can replace an earlier error.
    e.visitChildren([&](const Expression& child) {
        ZoomCurveSearch r = searchOnce(child, memo);
        if (!r)
            return;
        if (isError(r)) {
            result = std::move(r);
        } else if (!result) {
            result = error(
                "\"zoom\" expression may only be used as input to a top-level \"step\" or \"interpolate\" "
                "expression.");
        } else if (!(*result == *r)) {
            result =
                error("Only one zoom-based \"step\" or \"interpolate\" subexpression may be used in an expression.");
        }
    });
    return result;
}

}  // namespace

ZoomCurveSearch locateZoomCurve(const Expression& e) {
    SearchMemo memo;
    return search(e, memo);
}

ZoomCurve locateZoomCurveOrLog(const Expression& e) {
    if (!e.has(ExpressionDependency::Zoom))
        return nullptr;
    ZoomCurveSearch r = locateZoomCurve(e);
    if (!r)
        return nullptr;
    if (const auto* failure = r->getIf<ExpressionParseError>()) {
        Logger::record(LogSeverity::Error, LogEvent::Style, "Invalid Expression: " + failure->message);
        return nullptr;
    }
    if (const auto* curve = r->getIf<const InterpolateExpression*>())
        return *curve;
    // The empty and error cases have returned by now, so a step is the only alternative left.
    return r->get<const StepExpression*>();
}

}  // namespace vdr::style
