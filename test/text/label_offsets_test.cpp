/*
 * Pins the pixel offsets a label gets at its anchor, whether they come from a radial distance,
 * from x and y offsets in ems, or from a list pairing anchors with em offsets. An em counts 24
 * pixels. A top anchor loses 7 pixels of y and a bottom one gains 7, whichever way the offset was
 * given.
 */
#include <vdr/layout/label_offsets.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace vdr {
namespace {

using A = style::SymbolAnchorType;

TEST(LabelOffsets, RadialOffsetVectorPerAnchor) {
    // A diagonal anchor splits the distance evenly over both axes: 10 / √2 is about 7.07, so
    // top-left gets y = 7.07 - 7 = 0.07.
    const float h = 10 / 1.4142135f;
    struct Case {
        A anchor;
        float x, y;
    };
    for (const Case& c : {Case{A::Center, 0, 0}, Case{A::Left, 10, 0}, Case{A::Right, -10, 0}, Case{A::Top, 0, 3},
                          Case{A::Bottom, 0, -3}, Case{A::TopLeft, h, h - 7}, Case{A::TopRight, -h, h - 7},
                          Case{A::BottomLeft, h, 7 - h}, Case{A::BottomRight, -h, 7 - h}}) {
        const auto v = radialOffsetVector(c.anchor, 10);
        EXPECT_FLOAT_EQ(c.x, v[0]) << int(c.anchor);
        EXPECT_FLOAT_EQ(c.y, v[1]) << int(c.anchor);
    }
    // A negative distance counts as none.
    const auto clamped = radialOffsetVector(A::Top, -5);
    EXPECT_FLOAT_EQ(0, clamped[0]);
    EXPECT_FLOAT_EQ(-7, clamped[1]);
    // One em at top-left.
    const auto topLeft = radialOffsetVector(A::TopLeft, 24);
    EXPECT_NEAR(16.97, topLeft[0], 0.005);
    EXPECT_NEAR(9.97, topLeft[1], 0.005);
}

TEST(LabelOffsets, AnchorsWithAxisOffsets) {
    EXPECT_FALSE(variableAnchorOffsets({}, std::nullopt, {1, 1}));
    // The anchor sets the direction and the offset just the size: -1 em still moves the left
    // anchor by +24, and bottom-right gets y = -(12 - 7) = -5.
    const auto offsets = variableAnchorOffsets({A::Top, A::BottomRight, A::Left, A::Center}, std::nullopt, {-1, 0.5f});
    ASSERT_TRUE(offsets);
    EXPECT_EQ((std::vector<AnchorOffsetPair>{
                  {A::Top, {0, 5}}, {A::BottomRight, {-24, -5}}, {A::Left, {24, 0}}, {A::Center, {0, 0}}}),
              offsets->entries());
}

TEST(LabelOffsets, AnchorsWithRadialOffset) {
    // The radial offset takes the place of the axis offsets, so {5, 5} leaves no trace.
    const auto offsets = variableAnchorOffsets({A::Bottom, A::Right}, 1.0f, {5, 5});
    ASSERT_TRUE(offsets);
    EXPECT_EQ((std::vector<AnchorOffsetPair>{{A::Bottom, {0, -17}}, {A::Right, {-24, 0}}}), offsets->entries());
}

TEST(LabelOffsets, EmOffsetsToPixels) {
    EXPECT_FALSE(variableAnchorOffsets(VariableAnchorOffsetCollection()));
    // Offsets given per anchor keep their sign, and the right anchor uses both axes without the 7
    // pixel shift.
    const auto offsets = variableAnchorOffsets(
        VariableAnchorOffsetCollection({{A::Top, {0, 1}}, {A::BottomLeft, {1, -1}}, {A::Right, {0.5f, 0.5f}}}));
    ASSERT_TRUE(offsets);
    EXPECT_EQ((std::vector<AnchorOffsetPair>{{A::Top, {0, 17}}, {A::BottomLeft, {24, -17}}, {A::Right, {12, 12}}}),
              offsets->entries());
}

}  // namespace
}  // namespace vdr
