/*
 * Turns an inverse projection matrix into a frustum and tests flat tile boxes against it. The
 * eight corner points are computed first, because the planes, the bounds and the twelve
 * projections are all derived from them. testBox goes from cheap to costly: bounding boxes, then
 * planes. testBoxExact goes on to compare intervals along the stored axes, which can reject a box
 * near a frustum corner that is not wholly behind a single plane.
 */
#include <vdr/util/view_frustum.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vdr {

namespace {

vec3 sub(const vec3& a, const vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

vec3 cross(const vec3& a, const vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const vec3& a, const vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// v must not have zero length, or the division yields NaN components.
vec3 normalize(const vec3& v) {
    const double len = std::sqrt(dot(v, v));
    return {v[0] / len, v[1] / len, v[2] / len};
}

// Indexes into ViewFrustum::points, so the order must match clipCorners below.
enum Corner { NTL = 0, NTR, NBR, NBL, FTL, FTR, FBR, FBL };

}  // namespace

ViewFrustum ViewFrustum::fromInverseProjection(const mat4& invProj, double worldSize, std::uint8_t zoom,
                                               bool flippedY) {
    static constexpr std::array<vec4, 8> clipCorners{{
        {-1, 1, -1, 1},
        {1, 1, -1, 1},
        {1, -1, -1, 1},
        {-1, -1, -1, 1},
        {-1, 1, 1, 1},
        {1, 1, 1, 1},
        {1, -1, 1, 1},
        {-1, -1, 1, 1},
    }};

    ViewFrustum f;
    const double scale = std::pow(2.0, zoom);
    std::array<vec4, 8> corners;
    for (std::size_t i = 0; i < 8; ++i) {
        vec4 c;
        transformVec4(c, clipCorners[i], invProj);
        // Divides by w and converts world size to tiles in one factor: with worldSize 512, zoom 1
        // and w = 1, k is 2 / 512, so x = 256 becomes 1.
        const double k = scale * ((1.0 / c[3]) / worldSize);
        for (int j = 0; j < 4; ++j)
            c[j] *= k;
        corners[i] = c;
        f.points[i] = {c[0], c[1], c[2]};
    }

    std::array<std::array<int, 3>, 6> triples{{
        {NBL, NBR, FBR},  // bottom
        {NTL, NBL, FBL},  // left
        {NBR, NTR, FTR},  // right
        {NTL, FTL, FTR},  // top
        {NTL, NTR, NBR},  // near
        {FBR, FTR, FTL},  // far
    }};
    for (std::size_t i = 0; i < 6; ++i) {
        auto t = triples[i];
        // A flipped y reverses the turning direction of each triple; swapping two points negates
        // the cross product, so the normals keep pointing inward.
        if (flippedY)
            std::swap(t[1], t[2]);
        const vec3& p0 = f.points[t[0]];
        const vec3& p1 = f.points[t[1]];
        const vec3& p2 = f.points[t[2]];
        const vec3 n = normalize(cross(sub(p0, p1), sub(p2, p1)));
        // d makes n·p1 + d = 0, which puts p1 on the plane.
        f.planes[i] = {n[0], n[1], n[2], -dot(n, p1)};
    }

    vec3 lo{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    vec3 hi{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
            -std::numeric_limits<double>::max()};
    for (const auto& p : f.points) {
        for (int j = 0; j < 3; ++j) {
            lo[j] = std::min(lo[j], p[j]);
            hi[j] = std::max(hi[j], p[j]);
        }
    }
    f.bounds = AxisAlignedBox(lo, hi);

    const std::array<vec3, 6> edges{
        sub(f.points[NBR], f.points[NBL]), sub(f.points[NTL], f.points[NBL]), sub(f.points[FTL], f.points[NTL]),
        sub(f.points[FTR], f.points[NTR]), sub(f.points[FBR], f.points[NBR]), sub(f.points[FBL], f.points[NBL]),
    };
    for (std::size_t i = 0; i < 6; ++i) {
        const vec3& e = edges[i];
        // Cross products of the box's x and y edge directions with e. They stay unnormalized,
        // since only intervals on the same axis are compared. An edge along x gives a zero first
        // axis, on which everything projects to 0 and nothing is separated.
        const std::array<vec3, 2> axes{vec3{0, -e[2], e[1]}, vec3{e[2], 0, -e[0]}};
        for (std::size_t k = 0; k < 2; ++k) {
            Projection& proj = f.projections[2 * i + k];
            proj.axis = axes[k];
            proj.min = std::numeric_limits<double>::max();
            proj.max = -std::numeric_limits<double>::max();
            for (const auto& p : f.points) {
                // Measured from points[0]; testBoxExact must subtract the same point, or the
                // intervals would not be comparable.
                const double v = dot(sub(p, f.points[0]), proj.axis);
                proj.min = std::min(proj.min, v);
                proj.max = std::max(proj.max, v);
            }
        }
    }
    return f;
}

BoxTestResult ViewFrustum::testBox(const AxisAlignedBox& box) const {
    if (!bounds.overlaps(box))
        return BoxTestResult::Separate;

    const std::array<std::array<double, 2>, 4> corners{{
        {box.min[0], box.min[1]},
        {box.max[0], box.min[1]},
        {box.max[0], box.max[1]},
        {box.min[0], box.max[1]},
    }};
    bool allInside = true;
    for (const auto& plane : planes) {
        int inside = 0;
        for (const auto& c : corners) {
            if (plane[0] * c[0] + plane[1] * c[1] + plane[2] * 0.0 + plane[3] >= -1e-10)
                ++inside;
        }
        if (inside == 0)
            return BoxTestResult::Separate;
        // Contains is ruled out now, but a later plane may still reject the box, so the loop goes
        // on.
        if (inside < 4)
            allInside = false;
    }
    return allInside ? BoxTestResult::Contains : BoxTestResult::Intersects;
}

BoxTestResult ViewFrustum::testBoxExact(const AxisAlignedBox& box, bool edgeCasesOnly) const {
    // With edgeCasesOnly set, bounds and planes are skipped, so Intersects then means only that no
    // projection axis separates the box.
    if (!edgeCasesOnly && testBox(box) == BoxTestResult::Separate)
        return BoxTestResult::Separate;

    const std::array<vec3, 4> corners{{
        {box.min[0], box.min[1], 0},
        {box.max[0], box.min[1], 0},
        {box.max[0], box.max[1], 0},
        {box.min[0], box.max[1], 0},
    }};
    for (const auto& proj : projections) {
        double lo = std::numeric_limits<double>::max();
        double hi = -std::numeric_limits<double>::max();
        for (const auto& c : corners) {
            const double v = dot(sub(c, points[0]), proj.axis);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (proj.max < lo || hi < proj.min)
            return BoxTestResult::Separate;
    }
    return BoxTestResult::Intersects;
}

}  // namespace vdr
