/*
 * Rejects NaN margins at construction, because a NaN never equals itself, which would upset the
 * defaulted comparison, and would spread into getCenter's result; negative and infinite values
 * pass.
 */
#include <vdr/util/view_insets.hpp>

#include <cmath>
#include <stdexcept>

namespace vdr {

ViewInsets::ViewInsets(double top, double left, double bottom, double right)
    : top_(top), left_(left), bottom_(bottom), right_(right) {
    if (std::isnan(top))
        throw std::domain_error("top must not be NaN");
    if (std::isnan(left))
        throw std::domain_error("left must not be NaN");
    if (std::isnan(bottom))
        throw std::domain_error("bottom must not be NaN");
    if (std::isnan(right))
        throw std::domain_error("right must not be NaN");
}

}  // namespace vdr
