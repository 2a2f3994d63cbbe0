#pragma once

#include <vdr/style/expression/formatted.hpp>
#include <vdr/style/property_value.hpp>

namespace vdr::style {

// Whether a "text-field" value has sections that set their own text colour:
// a constant with such a section, or an expression holding a "format" with a
// "text-color" option anywhere in its tree.
bool hasTextColorOverride(const StyleValue<Formatted>& textField);

}  // namespace vdr::style
