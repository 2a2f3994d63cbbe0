#pragma once

#include <cstdint>
#include <limits>

namespace vdr::util {

// A sum of signed 64-bit values that stops at the type's bounds instead of
// wrapping: the time of a transition stated as "forever" stays in the future.
inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

}  // namespace vdr::util
