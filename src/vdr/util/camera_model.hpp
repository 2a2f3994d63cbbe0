#pragma once

#include <vdr/util/mat4.hpp>
#include <vdr/util/quaternion.hpp>

namespace vdr {

// The eye of the map camera, in a world of size 1 (x, y across the world, z the height).
class CameraModel {
public:
    CameraModel();

    void setOrientation(double pitch, double bearing);
    void setPosition(double x, double y, double z);
    // Unit vector from the eye into the scene.
    vec3 forward() const;
    vec3 position() const { return {transform_[12], transform_[13], transform_[14]}; }
    const Quaternion& orientation() const { return orientation_; }
    const mat4& transform() const { return transform_; }

    // World pixels (world size 512 * scale) to eye space; heights in meters become pixels.
    mat4 worldToCamera(double scale, bool flippedY) const;

private:
    Quaternion orientation_;
    mat4 transform_;
};

Quaternion pitchBearingQuaternion(double pitch, double bearing);
mat4 cameraToClipPerspective(double fovy, double aspect, double near, double far);

}  // namespace vdr
