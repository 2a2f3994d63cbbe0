#pragma once

#include <vdr/style/expression/parser.hpp>
#include <vdr/util/variant.hpp>

#include <optional>

namespace vdr::style {

class Expression;
class InterpolateExpression;
class StepExpression;

// The zoom-driven step or interpolate of a property expression; not owned.
using ZoomCurve = ostrel::util::variant<std::nullptr_t, const InterpolateExpression*, const StepExpression*>;

using ZoomCurveSearch =
    std::optional<ostrel::util::variant<const InterpolateExpression*, const StepExpression*, ExpressionParseError>>;

ZoomCurveSearch locateZoomCurve(const Expression& expression);

// The curve of a zoom-dependent expression; a misplaced curve is logged and gives none.
ZoomCurve locateZoomCurveOrLog(const Expression& expression);

}  // namespace vdr::style
