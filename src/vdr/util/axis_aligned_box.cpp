/*
 * Measures, splits and compares boxes, with the bounds themselves counted as part of the box.
 */
#include <vdr/util/axis_aligned_box.hpp>

#include <algorithm>
#include <cmath>

namespace vdr {

vec3 AxisAlignedBox::axisDistances(const vec3& p) const {
    vec3 d;
    for (int i = 0; i < 3; ++i) {
        // The distance to p clamped into the box: for bounds 0 and 10, p = 13 clamps to 10 and
        // gives 3, while p = 4 gives 0.
        d[i] = std::abs(std::max(std::min(max[i], p[i]), min[i]) - p[i]);
    }
    return d;
}

AxisAlignedBox AxisAlignedBox::quarter(int index) const {
    const double cx = (min[0] + max[0]) * 0.5;
    const double cy = (min[1] + max[1]) * 0.5;
    vec3 lo = min;
    vec3 hi = max;
    if (index % 2 == 0) {
        hi[0] = cx;
    } else {
        lo[0] = cx;
    }
    if (index < 2) {
        hi[1] = cy;
    } else {
        lo[1] = cy;
    }
    return {lo, hi};
}

bool AxisAlignedBox::overlaps(const AxisAlignedBox& other) const {
    for (int i = 0; i < 3; ++i) {
        if (max[i] < other.min[i] || other.max[i] < min[i])
            return false;
    }
    return true;
}

}  // namespace vdr
