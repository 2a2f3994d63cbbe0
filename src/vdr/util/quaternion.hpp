/*
 * Declares a rotation type, starting as the identity, and its operations.
 */
#pragma once

#include <vdr/util/mat4.hpp>

namespace vdr {

// A rotation; w is the scalar part.
struct Quaternion {
    double x = 0;
    double y = 0;
    double z = 0;
    double w = 1;

    // Compares components, so q and its negation differ although they describe the same rotation.
    friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

Quaternion quaternionFromAxisAngle(const vec3& axis, double angle);
Quaternion quaternionMultiply(const Quaternion& q, const Quaternion& o);
Quaternion quaternionConjugate(const Quaternion& q);
mat4 quaternionToMatrix(const Quaternion& q);

}  // namespace vdr
