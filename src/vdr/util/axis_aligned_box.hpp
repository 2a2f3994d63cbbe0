#pragma once

#include <vdr/util/mat4.hpp>

namespace vdr {

class AxisAlignedBox {
public:
    AxisAlignedBox(const vec3& min_, const vec3& max_) : min(min_), max(max_) {}

    // Per axis, how far p lies outside the box (0 inside).
    vec3 axisDistances(const vec3& p) const;
    // 0 low x low y, 1 high x low y, 2 low x high y, 3 high x high y; z kept.
    AxisAlignedBox quarter(int index) const;
    // Touching boxes overlap.
    bool overlaps(const AxisAlignedBox& other) const;

    friend bool operator==(const AxisAlignedBox&, const AxisAlignedBox&) = default;

    vec3 min;
    vec3 max;
};

}  // namespace vdr
