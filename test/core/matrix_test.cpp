#include <vdr/util/axis_aligned_box.hpp>
#include <vdr/util/float_array_value.hpp>
#include <vdr/util/mat3.hpp>
#include <vdr/util/mat4.hpp>
#include <vdr/util/quaternion.hpp>
#include <vdr/util/view_frustum.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vdr;

namespace {

const mat4 identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// A general invertible matrix (no symmetry that could hide an index mix-up).
const mat4 sample{2, 1, 0, 3, -1, 4, 2, 0, 0.5, 0, 3, 1, 7, -2, 1, 5};

void expectNear(const mat4& a, const mat4& b, double eps = 1e-12) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a[i], b[i], eps) << "element " << i;
}

mat4 naiveMultiply(const mat4& a, const mat4& b) {
    mat4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                out[4 * c + r] += a[4 * k + r] * b[4 * c + k];
    return out;
}

}  // namespace

TEST(Mat4, InvertReportsFailureByReturningTrue) {
    mat4 out = sample;
    EXPECT_TRUE(invertMat4(out, mat4{}));
    EXPECT_EQ(out, sample);  // untouched

    EXPECT_FALSE(invertMat4(out, identity));
    EXPECT_EQ(out, identity);

    mat4 inv;
    ASSERT_FALSE(invertMat4(inv, sample));
    expectNear(naiveMultiply(sample, inv), identity);
    expectNear(naiveMultiply(inv, sample), identity);

    // A singular matrix that is not zero: two equal columns.
    mat4 singular = sample;
    for (int r = 0; r < 4; ++r)
        singular[4 + r] = singular[r];
    EXPECT_TRUE(invertMat4(out, singular));
}

TEST(Mat4, MultiplyIsColumnMajorAndAllowsAliasing) {
    mat4 m = sample;
    multiplyMat4(m, m, m);
    expectNear(m, naiveMultiply(sample, sample));

    mat4 t;
    identityMat4(t);
    translateMat4(t, t, 3, 4, 5);
    // A translation applied to a point sits in column 3.
    vec4 p{1, 1, 1, 1};
    transformVec4(p, p, t);
    EXPECT_EQ(p, (vec4{4, 5, 6, 1}));
    mat4 ab;
    multiplyMat4(ab, sample, t);
    expectNear(ab, naiveMultiply(sample, t));
}

TEST(Mat4, TranslateInPlaceChangesOnlyColumnThree) {
    mat4 m = sample;
    translateMat4(m, m, 1, 2, 3);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(m[i], sample[i]);
    mat4 t;
    identityMat4(t);
    translateMat4(t, t, 1, 2, 3);
    expectNear(m, naiveMultiply(sample, t));
}

TEST(Mat4, RotateScaleAndOrthoMatchTheirMatrices) {
    mat4 r = sample;
    rotateZMat4(r, r, 0.3);
    mat4 rz{std::cos(0.3), std::sin(0.3), 0, 0, -std::sin(0.3), std::cos(0.3), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectNear(r, naiveMultiply(sample, rz));

    mat4 s;
    scaleMat4(s, sample, 2, 3, 4);
    mat4 sm{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    expectNear(s, naiveMultiply(sample, sm));

    mat4 o;
    orthoMat4(o, 0, 200, 100, 0, -1, 1);
    vec4 corner{200, 100, 0, 1};
    transformVec4(corner, corner, o);
    EXPECT_NEAR(corner[0], 1, 1e-12);
    EXPECT_NEAR(corner[1], -1, 1e-12);
}

TEST(Mat4, PerspectiveLeavesNoW) {
    mat4 p;
    perspectiveMat4(p, std::numbers::pi / 2, 2.0, 1, 100);
    EXPECT_EQ(p[15], 0);
    EXPECT_EQ(p[11], -1);
    EXPECT_NEAR(p[0], 0.5, 1e-12);
    EXPECT_NEAR(p[5], 1, 1e-12);
    // The near plane maps to depth -1, the far plane to +1.
    for (auto [z, depth] : {std::pair{-1.0, -1.0}, std::pair{-100.0, 1.0}}) {
        vec4 v{0, 0, z, 1};
        transformVec4(v, v, p);
        EXPECT_NEAR(v[2] / v[3], depth, 1e-12);
    }
}

TEST(Mat3, RotateAndTransform) {
    mat3 m;
    identityMat3(m);
    rotateMat3(m, m, std::numbers::pi / 2);
    vec3f out;
    transformMat3f(out, vec3f{1, 0, 5}, m);
    EXPECT_NEAR(out[0], 0, 1e-6);
    EXPECT_NEAR(out[1], 1, 1e-6);
    EXPECT_FLOAT_EQ(out[2], 5);
}

TEST(Quaternion, IdentityAndRotations) {
    EXPECT_EQ(quaternionToMatrix(Quaternion{0, 0, 0, 1}), identity);

    // A quarter turn about z turns x into y.
    const Quaternion q = quaternionFromAxisAngle({0, 0, 1}, std::numbers::pi / 2);
    vec4 v{1, 0, 0, 1};
    transformVec4(v, v, quaternionToMatrix(q));
    EXPECT_NEAR(v[0], 0, 1e-12);
    EXPECT_NEAR(v[1], 1, 1e-12);

    // Two quarter turns make a half turn; the conjugate undoes the rotation.
    const Quaternion half = quaternionMultiply(q, q);
    const Quaternion expected = quaternionFromAxisAngle({0, 0, 1}, std::numbers::pi);
    EXPECT_NEAR(half.x, expected.x, 1e-12);
    EXPECT_NEAR(half.z, expected.z, 1e-12);
    EXPECT_NEAR(half.w, expected.w, 1e-12);
    const Quaternion none = quaternionMultiply(q, quaternionConjugate(q));
    expectNear(quaternionToMatrix(none), identity);

    // Rotations about different axes do not commute: the product order matters.
    const Quaternion a = quaternionFromAxisAngle({1, 0, 0}, 0.5);
    const Quaternion b = quaternionFromAxisAngle({0, 1, 0}, 0.7);
    mat4 ab;
    multiplyMat4(ab, quaternionToMatrix(a), quaternionToMatrix(b));
    expectNear(quaternionToMatrix(quaternionMultiply(a, b)), ab);
}

TEST(AxisAlignedBox, QuarterDistancesAndOverlap) {
    const AxisAlignedBox box({0, 0, 0}, {2, 4, 1});
    struct Case {
        int index;
        AxisAlignedBox expected;
    } cases[] = {
        {0, AxisAlignedBox({0, 0, 0}, {1, 2, 1})},
        {1, AxisAlignedBox({1, 0, 0}, {2, 2, 1})},
        {2, AxisAlignedBox({0, 2, 0}, {1, 4, 1})},
        {3, AxisAlignedBox({1, 2, 0}, {2, 4, 1})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(box.quarter(c.index), c.expected) << c.index;

    EXPECT_EQ(box.axisDistances({1, 1, 0.5}), (vec3{0, 0, 0}));
    EXPECT_EQ(box.axisDistances({-3, 6, 0.5}), (vec3{3, 2, 0}));

    EXPECT_TRUE(box.overlaps(AxisAlignedBox({2, 4, 1}, {3, 5, 2})));  // touching
    EXPECT_FALSE(box.overlaps(AxisAlignedBox({2.001, 0, 0}, {3, 1, 1})));
    EXPECT_FALSE(box.overlaps(AxisAlignedBox({0, 0, 1.5}, {1, 1, 2})));
}

namespace {

// A camera 10 units above (5, 5) looking straight down, 90 degrees of view: it sees
// the ground square (-5..15) x (-5..15) at z = 0 (world size 1, zoom 0, so tile units).
// Like the map's camera it turns the southward y of tiles into an upward screen y.
ViewFrustum topDownFrustum(bool flippedY = false) {
    mat4 proj;
    perspectiveMat4(proj, std::numbers::pi / 2, 1, 1, 20);
    mat4 view;
    identityMat4(view);
    scaleMat4(view, view, 1, -1, 1);
    translateMat4(view, view, -5, -5, -10);
    mat4 viewProj;
    multiplyMat4(viewProj, proj, view);
    mat4 inv;
    EXPECT_FALSE(invertMat4(inv, viewProj));
    return ViewFrustum::fromInverseProjection(inv, 1, 0, flippedY);
}

}  // namespace

TEST(ViewFrustum, CornersPlanesAndBoxTests) {
    const ViewFrustum f = topDownFrustum();
    // Near top-left (north-west) lies at z = 9 (one unit below the eye), far top-left at z = -10.
    EXPECT_NEAR(f.points[0][0], 4, 1e-9);
    EXPECT_NEAR(f.points[0][1], 4, 1e-9);
    EXPECT_NEAR(f.points[0][2], 9, 1e-9);
    EXPECT_NEAR(f.points[4][2], -10, 1e-9);
    EXPECT_NEAR(f.bounds.min[0], -15, 1e-9);
    EXPECT_NEAR(f.bounds.max[0], 25, 1e-9);

    // A point inside (the eye's ground point at mid depth) is on the inner side of every plane.
    for (const auto& plane : f.planes) {
        EXPECT_GT(plane[0] * 5 + plane[1] * 5 + plane[2] * 0 + plane[3], 0);
    }

    struct Case {
        AxisAlignedBox box;
        BoxTestResult expected;
    } cases[] = {
        {AxisAlignedBox({0, 0, 0}, {10, 10, 0}), BoxTestResult::Contains},
        {AxisAlignedBox({10, 10, 0}, {20, 20, 0}), BoxTestResult::Intersects},
        {AxisAlignedBox({16, 0, 0}, {20, 4, 0}), BoxTestResult::Separate},
        {AxisAlignedBox({-100, -100, 0}, {-90, -90, 0}), BoxTestResult::Separate},  // outside the bounds
        // A corner exactly on the left plane (x = -5) counts as inside it.
        {AxisAlignedBox({-5, 0, 0}, {0, 5, 0}), BoxTestResult::Contains},
        {AxisAlignedBox({-5 - 1e-11, 0, 0}, {0, 5, 0}), BoxTestResult::Contains},
        {AxisAlignedBox({-5 - 1e-6, 0, 0}, {0, 5, 0}), BoxTestResult::Intersects},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.testBox(c.box), c.expected) << c.box.min[0] << "," << c.box.min[1];
    }

    // Flipping swaps the winding of every plane: for this camera the planes then face outwards.
    EXPECT_EQ(topDownFrustum(true).testBox(AxisAlignedBox({0, 0, 0}, {10, 10, 0})), BoxTestResult::Separate);
}

TEST(ViewFrustum, ExactTestNeverContainsAndCanSkipPlanes) {
    const ViewFrustum f = topDownFrustum();
    const AxisAlignedBox inside({0, 0, 0}, {10, 10, 0});
    EXPECT_EQ(f.testBoxExact(inside, false), BoxTestResult::Intersects);
    EXPECT_EQ(f.testBoxExact(inside, true), BoxTestResult::Intersects);
    const AxisAlignedBox outside({16, 0, 0}, {20, 4, 0});
    EXPECT_EQ(f.testBoxExact(outside, false), BoxTestResult::Separate);

    // Doctor the planes so that every plane rejects everything: the full test separates,
    // the edge-cases-only test skips the planes and still answers intersects.
    ViewFrustum broken = f;
    for (auto& plane : broken.planes)
        plane = {0, 0, 0, -1};
    EXPECT_EQ(broken.testBox(inside), BoxTestResult::Separate);
    EXPECT_EQ(broken.testBoxExact(inside, false), BoxTestResult::Separate);
    EXPECT_EQ(broken.testBoxExact(inside, true), BoxTestResult::Intersects);
}

TEST(FloatArrayValue, PaddingsBecomeAnArrayOfDoubles) {
    const FeatureValue v = floatArrayToValue({1.5f, 2, 0, -3});
    ASSERT_TRUE(v.is<ostrel::util::recursive_wrapper<FeatureValueArray>>());
    EXPECT_EQ(v, FeatureValue(FeatureValueArray{1.5, 2.0, 0.0, -3.0}));
}
