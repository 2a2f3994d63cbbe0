/*
 * Builds, combines, inverts and applies 4x4 transforms. The translate, rotate and scale functions
 * multiply their step onto the right of a, so the step added last acts first on a vector. Angles
 * are in radians. Functions that would read an element after overwriting it work from copies,
 * which is what permits in-place calls.
 */
#include <vdr/util/mat4.hpp>

#include <cmath>

namespace vdr {

void identityMat4(mat4& out) {
    out = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Maps the box to -1..1 on each axis, with z = -near going to -1 and z = -far to 1. For left 0 and
// right 800, out[0] is 0.0025 and out[12] is -1, so x = 800 lands on 1. The two bounds of a pair
// must differ, or the reciprocals are infinite.
void orthoMat4(mat4& out, double left, double right, double bottom, double top, double near, double far) {
    const double lr = 1.0 / (left - right);
    const double bt = 1.0 / (bottom - top);
    const double nf = 1.0 / (near - far);
    out = {};
    out[0] = -2 * lr;
    out[5] = -2 * bt;
    out[10] = 2 * nf;
    out[12] = (left + right) * lr;
    out[13] = (bottom + top) * bt;
    out[14] = (near + far) * nf;
    out[15] = 1;
}

void perspectiveMat4(mat4& out, double fovy, double aspect, double near, double far) {
    // fovy is the full vertical angle: 90 degrees gives f = 1. The -1 in out[11] makes the
    // resulting w equal to -z, so depth scaling happens when the caller divides by w.
    const double f = 1.0 / std::tan(fovy * 0.5);
    const double nf = 1.0 / (near - far);
    out = {};
    out[0] = f / aspect;
    out[5] = f;
    out[10] = (near + far) * nf;
    out[11] = -1;
    out[14] = far * 2 * near * nf;
}

void translateMat4(mat4& out, const mat4& a, double x, double y, double z) {
    // Only the last column changes; in place, the first three are already right.
    if (&out != &a) {
        for (int i = 0; i < 12; ++i)
            out[i] = a[i];
    }
    for (int r = 0; r < 4; ++r) {
        // Each row reads its own old translation element and the untouched columns, so no copy is
        // needed in place.
        out[12 + r] = a[12 + r] + (a[4 + r] * y + a[r] * x + a[8 + r] * z);
    }
}

void rotateZMat4(mat4& out, const mat4& a, double angle) {
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    mat4 r = a;
    for (int i = 0; i < 4; ++i) {
        r[i] = s * a[4 + i] + a[i] * c;
        r[4 + i] = a[4 + i] * c - s * a[i];
    }
    out = r;
}

void scaleMat4(mat4& out, const mat4& a, double x, double y, double z) {
    for (int i = 0; i < 4; ++i) {
        out[i] = a[i] * x;
        out[4 + i] = a[4 + i] * y;
        out[8 + i] = a[8 + i] * z;
        out[12 + i] = a[12 + i];
    }
}

void multiplyMat4(mat4& out, const mat4& a, const mat4& b) {
    // Copies make aliasing of out with a or b harmless.
    const mat4 ac = a;
    const mat4 bc = b;
    // Column c of the product is a applied to column c of b.
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            out[4 * c + r] =
                ac[r] * bc[4 * c] + ac[4 + r] * bc[4 * c + 1] + ac[8 + r] * bc[4 * c + 2] + ac[12 + r] * bc[4 * c + 3];
        }
    }
}

bool invertMat4(mat4& out, const mat4& a) {
    const double a00 = a[0], a01 = a[1], a02 = a[2], a03 = a[3];
    const double a10 = a[4], a11 = a[5], a12 = a[6], a13 = a[7];
    const double a20 = a[8], a21 = a[9], a22 = a[10], a23 = a[11];
    const double a30 = a[12], a31 = a[13], a32 = a[14], a33 = a[15];

    // b00 to b05 are the 2x2 minors of the first two columns, b06 to b11 those of the last two;
    // the determinant and all cofactors are built from them.
    const double b00 = a00 * a11 - a01 * a10;
    const double b01 = a00 * a12 - a02 * a10;
    const double b02 = a00 * a13 - a03 * a10;
    const double b03 = a01 * a12 - a02 * a11;
    const double b04 = a01 * a13 - a03 * a11;
    const double b05 = a02 * a13 - a03 * a12;
    const double b06 = a20 * a31 - a21 * a30;
    const double b07 = a20 * a32 - a22 * a30;
    const double b08 = a20 * a33 - a23 * a30;
    const double b09 = a21 * a32 - a22 * a31;
    const double b10 = a21 * a33 - a23 * a31;
    const double b11 = a22 * a33 - a23 * a32;

    const double det = b00 * b11 - b01 * b10 + b02 * b09 + b03 * b08 - b04 * b07 + b05 * b06;
    // Only an exact zero counts as singular; a nearly singular matrix is still inverted, with very
    // large elements.
    if (det == 0)
        return true;
    const double inv = 1.0 / det;

    out[0] = (a11 * b11 - a12 * b10 + a13 * b09) * inv;
    out[1] = (a02 * b10 - a01 * b11 - a03 * b09) * inv;
    out[2] = (a31 * b05 - a32 * b04 + a33 * b03) * inv;
    out[3] = (a22 * b04 - a21 * b05 - a23 * b03) * inv;
    out[4] = (a12 * b08 - a10 * b11 - a13 * b07) * inv;
    out[5] = (a00 * b11 - a02 * b08 + a03 * b07) * inv;
    out[6] = (a32 * b02 - a30 * b05 - a33 * b01) * inv;
    out[7] = (a20 * b05 - a22 * b02 + a23 * b01) * inv;
    out[8] = (a10 * b10 - a11 * b08 + a13 * b06) * inv;
    out[9] = (a01 * b08 - a00 * b10 - a03 * b06) * inv;
    out[10] = (a30 * b04 - a31 * b02 + a33 * b00) * inv;
    out[11] = (a21 * b02 - a20 * b04 - a23 * b00) * inv;
    out[12] = (a11 * b07 - a10 * b09 - a12 * b06) * inv;
    out[13] = (a00 * b09 - a01 * b07 + a02 * b06) * inv;
    out[14] = (a31 * b01 - a30 * b03 - a32 * b00) * inv;
    out[15] = (a20 * b03 - a21 * b01 + a22 * b00) * inv;
    return false;
}

void transformVec4(vec4& out, const vec4& v, const mat4& m) {
    const vec4 c = v;
    for (int r = 0; r < 4; ++r) {
        // There is no perspective divide; w is left in out[3].
        out[r] = (c[1] * m[4 + r] + m[r] * c[0]) + m[8 + r] * c[2] + m[12 + r] * c[3];
    }
}

}  // namespace vdr
