#pragma once

#include <vdr/util/mat4.hpp>

#include <array>

namespace vdr {

// Column-major: element (r, c) at 3 * c + r.
using mat3 = std::array<double, 9>;

void identityMat3(mat3& out);
// out may alias a.
void rotateMat3(mat3& out, const mat3& a, double angle);
// Single precision; out must not alias v, which is re-read while out is written.
void transformMat3f(vec3f& out, const vec3f& v, const mat3& m);

}  // namespace vdr
