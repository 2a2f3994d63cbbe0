/*
 * Small numeric helpers: a rounded-up binary logarithm, a steady clock reading and the style
 * interpolation factor.
 */
#include <vdr/util/math.hpp>

#include <chrono>
#include <cmath>

namespace vdr {

namespace util {

std::uint32_t ceilLog2(std::uint64_t x) {
    if (x <= 1)
        return 0;
    // Tested before the shifts destroy x. For 5 the shifts give e = 2 and the result is 3; for 8
    // they give 3 and nothing is added.
    const bool powerOfTwo = (x & (x - 1)) == 0;
    std::uint32_t e = 0;
    for (std::uint32_t shift : {32u, 16u, 8u, 4u, 2u, 1u}) {
        if (x >> shift) {
            x >>= shift;
            e += shift;
        }
    }
    return e + (powerOfTwo ? 0 : 1);
}

double monotonicSeconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 1e9;
}

}  // namespace util

float interpolationFactor(float base, float lower, float upper, float x) {
    const float d = upper - lower;
    const float p = x - lower;
    if (d == 0)
        return 0;
    if (base == 1)
        return p / d;
    // Not clamped: x outside lower..upper gives a factor outside 0..1.
    return static_cast<float>((std::pow(double(base), double(p)) - 1.0) / (std::pow(double(base), double(d)) - 1.0));
}

}  // namespace vdr
