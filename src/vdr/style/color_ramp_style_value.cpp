/*
 * Two ramps are equal when their expressions match in structure.
 */
#include <vdr/style/color_ramp_style_value.hpp>

#include <vdr/style/expression/expression.hpp>

namespace vdr::style {

bool operator==(const ColorRampStyleValue& a, const ColorRampStyleValue& b) {
    // Reached with a null, this holds only when both are undefined.
    if (!a.expression_ || !b.expression_)
        return a.expression_ == b.expression_;
    return a.expression_->equals(*b.expression_);
}

}  // namespace vdr::style
