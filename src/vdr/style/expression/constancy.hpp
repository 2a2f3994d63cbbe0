#pragma once

#include <string>
#include <vector>

namespace vdr::style {

class Expression;
namespace conversion {
class ConvertibleValue;
}

// True when no node of the tree reads feature data.
bool isFeatureIndependent(const Expression& expression);
// True when no builtin call in the tree names one of the given global inputs.
bool usesNoGlobalProperty(const Expression& expression, const std::vector<std::string>& names);
bool isZoomIndependent(const Expression& expression);
// A non-empty array whose first element names an operator or a builtin function.
bool isExpressionSyntax(const conversion::ConvertibleValue& value);

}  // namespace vdr::style
