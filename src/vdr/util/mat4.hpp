#pragma once

#include <array>

namespace vdr {

using vec3 = std::array<double, 3>;
using vec3f = std::array<float, 3>;
using vec4 = std::array<double, 4>;

// Column-major: element (row r, column c) at 4 * c + r; translation at 12..14.
using mat4 = std::array<double, 16>;

// Unless noted, out may alias an input.
void identityMat4(mat4& out);
void orthoMat4(mat4& out, double left, double right, double bottom, double top, double near, double far);
// Leaves out[15] = 0 and out[11] = -1.
void perspectiveMat4(mat4& out, double fovy, double aspect, double near, double far);
void translateMat4(mat4& out, const mat4& a, double x, double y, double z);
void rotateZMat4(mat4& out, const mat4& a, double angle);
void scaleMat4(mat4& out, const mat4& a, double x, double y, double z);
// out = a * b.
void multiplyMat4(mat4& out, const mat4& a, const mat4& b);
// Returns true when a is singular; out is then left unchanged.
bool invertMat4(mat4& out, const mat4& a);
// out = m * v.
void transformVec4(vec4& out, const vec4& v, const mat4& m);

}  // namespace vdr
