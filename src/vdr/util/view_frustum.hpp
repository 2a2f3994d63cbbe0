#pragma once

#include <vdr/util/axis_aligned_box.hpp>
#include <vdr/util/mat4.hpp>

#include <array>
#include <cstdint>

namespace vdr {

enum class BoxTestResult : std::uint8_t {
    Separate = 0,
    Intersects = 1,
    Contains = 2,
};

// The camera's view volume in tile units of one zoom, for culling tile boxes.
class ViewFrustum {
public:
    struct Projection {
        vec3 axis;
        double min;
        double max;
    };

    static ViewFrustum fromInverseProjection(const mat4& invProj, double worldSize, std::uint8_t zoom, bool flippedY);

    // Tests a flat box (z = 0) against the six planes.
    BoxTestResult testBox(const AxisAlignedBox& box) const;
    // Adds separating-axis tests for boxes the planes cannot reject; never answers Contains.
    BoxTestResult testBoxExact(const AxisAlignedBox& box, bool edgeCasesOnly) const;

    AxisAlignedBox bounds{{0, 0, 0}, {0, 0, 0}};
    // Near top-left, near top-right, near bottom-right, near bottom-left, then the far ones.
    std::array<vec3, 8> points{};
    // (nx, ny, nz, d): bottom, left, right, top, near, far; inside when n·p + d >= 0.
    std::array<vec4, 6> planes{};
    std::array<Projection, 12> projections{};
};

}  // namespace vdr
