#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace vdr::util {

// A double to an integer type without undefined behaviour: the value is
// truncated toward zero, values beyond the type's range give its nearest
// bound, and NaN gives 0.
template <typename Int>
Int saturatingCast(double v) {
    static_assert(std::is_integral_v<Int>);
    if (std::isnan(v)) {
        return 0;
    }
    // 2^digits is a power of two, so it is exact in a double.
    const double high = std::ldexp(1.0, std::numeric_limits<Int>::digits);
    const double low = std::is_signed_v<Int> ? -high : 0.0;
    if (v >= high) {
        return std::numeric_limits<Int>::max();
    }
    if (v <= low) {
        return std::numeric_limits<Int>::min();
    }
    return static_cast<Int>(v);
}

}  // namespace vdr::util
