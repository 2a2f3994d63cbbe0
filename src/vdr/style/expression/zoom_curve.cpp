#include <vdr/style/expression/zoom_curve.hpp>

#include <vdr/style/expression/conditional.hpp>
#include <vdr/style/expression/interpolate.hpp>
#include <vdr/style/expression/let.hpp>
#include <vdr/style/expression/step.hpp>
#include <vdr/util/logging.hpp>

namespace vdr::style {

namespace {

using Found = ostrel::util::variant<const InterpolateExpression*, const StepExpression*, ExpressionParseError>;

bool isZoomCall(const Expression& e) {
    return e.kind == ExpressionKind::FunctionCall && e.operatorName() == "zoom";
}

bool isError(const ZoomCurveSearch& r) {
    return r && r->is<ExpressionParseError>();
}

ZoomCurveSearch error(const char* message) {
    return Found(ExpressionParseError{message, ""});
}

}  // namespace

ZoomCurveSearch locateZoomCurve(const Expression& e) {
    ZoomCurveSearch result;
    switch (e.kind) {
        case ExpressionKind::Let:
            result = locateZoomCurve(static_cast<const LetExpression&>(e).getResult());
            break;
        case ExpressionKind::Coalesce:
            static_cast<const CoalesceExpression&>(e).visitChildren([&](const Expression& arg) {
                if (!result)
                    result = locateZoomCurve(arg);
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

    e.visitChildren([&](const Expression& child) {
        ZoomCurveSearch r = locateZoomCurve(child);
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
    return r->get<const StepExpression*>();
}

}  // namespace vdr::style
