/*
 * Builds rotations from an axis and angle, chains them and turns them into column-major matrices.
 * Nothing here normalizes, so inputs must already have unit length.
 */
#include <vdr/util/quaternion.hpp>

#include <cmath>

namespace vdr {

Quaternion quaternionFromAxisAngle(const vec3& axis, double angle) {
    const double s = std::sin(angle * 0.5);
    const double c = std::cos(angle * 0.5);
    return {s * axis[0], s * axis[1], s * axis[2], c};
}

// The product applies o first, then q.
Quaternion quaternionMultiply(const Quaternion& q, const Quaternion& o) {
    return {
        q.x * o.w + q.w * o.x + q.y * o.z - q.z * o.y,
        o.w * q.y + q.w * o.y + q.z * o.x - q.x * o.z,
        o.w * q.z + q.w * o.z + q.x * o.y - q.y * o.x,
        q.w * o.w - o.x * q.x - q.y * o.y - q.z * o.z,
    };
}

// Equals the inverse rotation only for a unit quaternion.
Quaternion quaternionConjugate(const Quaternion& q) {
    return {-q.x, -q.y, -q.z, q.w};
}

// A 90 degree turn about z gives out[1] = 1 and out[4] = -1, taking x to y.
mat4 quaternionToMatrix(const Quaternion& q) {
    const double tx = 2 * q.x, ty = 2 * q.y, tz = 2 * q.z;
    mat4 out{};
    out[0] = 1 - (q.y * ty + q.z * tz);
    out[1] = q.x * ty + tz * q.w;
    out[2] = q.x * tz - ty * q.w;
    out[4] = q.x * ty - tz * q.w;
    out[5] = 1 - (q.x * tx + q.z * tz);
    out[6] = q.y * tz + tx * q.w;
    out[8] = q.x * tz + ty * q.w;
    out[9] = q.y * tz - tx * q.w;
    out[10] = 1 - (q.x * tx + q.y * ty);
    out[15] = 1;
    return out;
}

}  // namespace vdr
