/*
 * Builds and rotates 3x3 double matrices and applies them to float vectors.
 */
#include <vdr/util/mat3.hpp>

#include <cmath>

namespace vdr {

void identityMat3(mat3& out) {
    out = {1, 0, 0, 0, 1, 0, 0, 0, 1};
}

void rotateMat3(mat3& out, const mat3& a, double angle) {
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    // Both columns are computed from the old a, so in-place calls work; identity turned by 90
    // degrees gets first column (0, 1, 0).
    mat3 r = a;
    for (int i = 0; i < 3; ++i) {
        r[i] = s * a[3 + i] + c * a[i];
        r[3 + i] = c * a[3 + i] - s * a[i];
    }
    out = r;
}

void transformMat3f(vec3f& out, const vec3f& v, const mat3& m) {
    for (int r = 0; r < 3; ++r) {
        out[r] = (v[1] * float(m[3 + r]) + float(m[r]) * v[0]) + float(m[6 + r]) * v[2];
    }
}

}  // namespace vdr
