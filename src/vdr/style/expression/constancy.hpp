#pragma once

#include <string>
#include <vector>

namespace vdr::style {

class Expression;

// True when no node of the tree reads feature data.
bool isFeatureIndependent(const Expression& expression);
// True when no builtin call in the tree names one of the given global inputs.
bool usesNoGlobalProperty(const Expression& expression, const std::vector<std::string>& names);
bool isZoomIndependent(const Expression& expression);

}  // namespace vdr::style
