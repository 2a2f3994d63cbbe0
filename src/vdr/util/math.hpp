#pragma once

#include <cstdint>

namespace vdr {

namespace util {

// The smallest e with 2^e >= x; 0 for x of 0 and 1.
std::uint32_t ceilLog2(std::uint64_t x);

// Seconds on the steady clock since an unspecified origin; use differences.
double monotonicSeconds();

}  // namespace util

// The exponential interpolation factor of style functions: (base^p - 1) /
// (base^d - 1) with d = upper - lower and p = x - lower; linear for base 1,
// 0 when lower equals upper.
float interpolationFactor(float base, float lower, float upper, float x);

}  // namespace vdr
