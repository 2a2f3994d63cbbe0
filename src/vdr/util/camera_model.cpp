/*
 * Holds the eye's pose as one matrix, rotation in elements 0 to 11 and position in 12 to 14, and
 * derives the view matrix from it. The two setters write separate elements, so they may be called
 * in either order.
 */
#include <vdr/util/camera_model.hpp>

#include <cmath>
#include <numbers>

namespace vdr {

namespace {
constexpr double earthRadius = 6378137.0;
}

CameraModel::CameraModel() {
    identityMat4(transform_);
}

void CameraModel::setOrientation(double pitch, double bearing) {
    orientation_ = pitchBearingQuaternion(pitch, bearing);
    const mat4 rotation = quaternionToMatrix(orientation_);
    for (int i = 0; i < 12; ++i)
        transform_[i] = rotation[i];
}

void CameraModel::setPosition(double x, double y, double z) {
    transform_[12] = x;
    transform_[13] = y;
    transform_[14] = z;
}

vec3 CameraModel::forward() const {
    return {-transform_[8], -transform_[9], -transform_[10]};
}

mat4 CameraModel::worldToCamera(double scale, bool flippedY) const {
    // The view undoes the pose: the conjugate reverses the rotation, the negated position the
    // move.
    mat4 m = quaternionToMatrix(quaternionConjugate(orientation_));
    const double worldSize = 512.0 * scale;
    const vec3 p = position();
    translateMat4(m, m, -p[0] * worldSize, -p[1] * worldSize, -p[2] * worldSize);
    if (!flippedY) {
        m[1] = -m[1];
        m[5] = -m[5];
        m[9] = -m[9];
        m[13] = -m[13];
    }
    // Latitude from the Mercator y: 0.5 gives atan(1) * 2 - pi / 2 = 0, the equator. A parallel
    // shrinks with its cosine, so a meter covers more pixels towards the poles.
    const double latitude = 2.0 * std::atan(std::exp(std::numbers::pi * (1.0 - 2.0 * p[1]))) - std::numbers::pi / 2;
    const double pixelsPerMeter = worldSize / (std::cos(latitude) * 2.0 * std::numbers::pi * earthRadius);
    // Scales only the height column, after the translation, since the eye's own z is already in
    // world units.
    for (int i = 8; i < 12; ++i)
        m[i] *= pixelsPerMeter;
    return m;
}

Quaternion pitchBearingQuaternion(double pitch, double bearing) {
    return quaternionMultiply(quaternionFromAxisAngle({0, 0, 1}, -bearing), quaternionFromAxisAngle({1, 0, 0}, -pitch));
}

mat4 cameraToClipPerspective(double fovy, double aspect, double near, double far) {
    mat4 m;
    perspectiveMat4(m, fovy, aspect, near, far);
    return m;
}

}  // namespace vdr
