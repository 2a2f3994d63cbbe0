#pragma once

#include <cstdint>
#include <limits>

namespace vdr {

namespace util {

// The smallest e with 2^e >= x; 0 for x of 0 and 1.
std::uint32_t ceilLog2(std::uint64_t x);

// Seconds on the steady clock since an unspecified origin; use differences.
double monotonicSeconds();

// A double as a float; values beyond the float range become infinities
// (a plain cast of those is undefined). NaN stays NaN.
inline float narrowToFloat(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace util

// The exponential interpolation factor of style functions: (base^p - 1) /
// (base^d - 1) with d = upper - lower and p = x - lower; linear for base 1,
// 0 when lower equals upper.
float interpolationFactor(float base, float lower, float upper, float x);

}  // namespace vdr
