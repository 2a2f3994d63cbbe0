#include <vdr/layout/collision_shape.hpp>

#include <vdr/text/shaped_icon.hpp>
#include <vdr/text/shaped_text.hpp>

#include <gtest/gtest.h>

using namespace vdr;

namespace {

const std::string layerName = "layer";
const IndexedFeatureRef feature{7, 1, std::cref(layerName), std::cref(layerName), 0, 0};

ShapedText textBox(float left, float top, float right, float bottom) {
    ShapedText text;
    text.left = left;
    text.top = top;
    text.right = right;
    text.bottom = bottom;
    return text;
}

}  // namespace

TEST(CollisionShape, PointLabelsGetOnePaddedBox) {
    const TilePointList line{{10, 10}};
    const LabelAnchor anchor{10, 10, 0, std::nullopt};
    const auto shape = CollisionShape::forText(line, anchor, textBox(-20, -10, 20, 10), 2, 2, false, feature, 1, 0);
    ASSERT_EQ(shape.boxes.size(), 1u);
    const CollisionBox& box = shape.boxes[0];
    EXPECT_FLOAT_EQ(box.x1, -42);
    EXPECT_FLOAT_EQ(box.y1, -22);
    EXPECT_FLOAT_EQ(box.x2, 42);
    EXPECT_FLOAT_EQ(box.y2, 22);
    EXPECT_FLOAT_EQ(box.anchorX, 10);
    EXPECT_FLOAT_EQ(box.signedDistanceFromAnchor, 0);
    EXPECT_EQ(shape.feature.ref().featurePos, 7u);
    EXPECT_FALSE(shape.alongLine);

    const auto rotated = CollisionShape::forText(line, anchor, textBox(-20, -10, 20, 10), 2, 2, false, feature, 1, 90);
    ASSERT_EQ(rotated.boxes.size(), 1u);
    EXPECT_NEAR(rotated.boxes[0].x1, -22, 1e-4);
    EXPECT_NEAR(rotated.boxes[0].y1, -42, 1e-4);
    EXPECT_NEAR(rotated.boxes[0].x2, 22, 1e-4);
    EXPECT_NEAR(rotated.boxes[0].y2, 42, 1e-4);

    EXPECT_TRUE(CollisionShape::forText(line, anchor, textBox(0, 0, 0, 0), 2, 5, false, feature, 1, 0).boxes.empty());
}

TEST(CollisionShape, IconsAddTheirCollisionPadding) {
    const TilePointList line{{0, 0}};
    const LabelAnchor anchor{0, 0, 0, std::nullopt};
    EXPECT_TRUE(CollisionShape::forIcon(line, anchor, std::nullopt, 1, {0, 0, 0, 0}, feature, 0).boxes.empty());

    ImagePosition image;
    image.paddedWidth = 22;
    image.paddedHeight = 12;
    // Content from (0, 2) to (20, 8): collision padding 2 at the top and bottom.
    image.content = style::ImageContent{0, 2, 20, 8};
    const ShapedIcon icon = placeIcon(image, {0, 0}, style::SymbolAnchorType::Center);
    EXPECT_FLOAT_EQ(icon.collisionPaddingTop, 2);
    EXPECT_FLOAT_EQ(icon.collisionPaddingBottom, 2);
    const auto shape = CollisionShape::forIcon(line, anchor, icon, 3, {1, 1, 1, 1}, feature, 0);
    ASSERT_EQ(shape.boxes.size(), 1u);
    // 10 × 3 high, plus 2 × 2 × 3 of collision padding, plus 1 on each side.
    EXPECT_FLOAT_EQ(shape.boxes[0].y2 - shape.boxes[0].y1, 30 + 12 + 2);
    EXPECT_FLOAT_EQ(shape.boxes[0].x2 - shape.boxes[0].x1, 60 + 2);
}

TEST(CollisionShape, LineLabelsGetAChainOfCirclesWithPaddingBoxes) {
    const TilePointList line{{0, 100}, {2000, 100}};
    const LabelAnchor anchor{1000, 100, 0, 0u};
    const auto shape = CollisionShape::forText(line, anchor, textBox(-48, -12, 48, 12), 1, 0, true, feature, 1, 0);
    // Box size 24, step 12: 8 boxes and 4 padding boxes on each side.
    ASSERT_EQ(shape.boxes.size(), 16u);
    EXPECT_TRUE(shape.alongLine);
    for (const auto& box : shape.boxes) {
        EXPECT_FLOAT_EQ(box.x1, -12);
        EXPECT_FLOAT_EQ(box.y2, 12);
        EXPECT_FLOAT_EQ(box.anchorY, 100);
    }
    // Label boxes are a step apart; padding boxes twice as far.
    EXPECT_FLOAT_EQ(shape.boxes[5].anchorX - shape.boxes[4].anchorX, 12);
    EXPECT_FLOAT_EQ(shape.boxes[1].anchorX - shape.boxes[0].anchorX, 24);
    // The first label box covers the label's first box size: centred half a box in.
    EXPECT_FLOAT_EQ(shape.boxes[4].anchorX, 1000 - 48 + 12);
    // Signed distances: 0 next to the anchor, 0.8 of the distance elsewhere.
    EXPECT_FLOAT_EQ(shape.boxes[7].signedDistanceFromAnchor, 0);
    EXPECT_FLOAT_EQ(shape.boxes[8].signedDistanceFromAnchor, 12 * 0.8f);
    EXPECT_FLOAT_EQ(shape.boxes[4].signedDistanceFromAnchor, (-48 + 12) * 0.8f);

    const auto overscaled = CollisionShape::forText(line, anchor, textBox(-48, -12, 48, 12), 1, 0, true, feature, 4, 0);
    EXPECT_EQ(overscaled.boxes.size(), 8u + 2 * 7);
}

TEST(CollisionShape, LineLabelsNearTheStart) {
    const TilePointList line{{0, 100}, {2000, 100}};
    // Room for the label but not for the padding boxes before it.
    const auto nearStart = CollisionShape::forText(line, LabelAnchor{60, 100, 0, 0u}, textBox(-48, -12, 48, 12), 1, 0,
                                                   true, feature, 1, 0);
    EXPECT_GE(nearStart.boxes.size(), 8u);
    EXPECT_LT(nearStart.boxes.size(), 16u);
    for (const auto& box : nearStart.boxes)
        EXPECT_GE(box.anchorX, 0);
    // Less room before the anchor than half the label: no boxes.
    EXPECT_TRUE(
        CollisionShape::forText(line, LabelAnchor{30, 100, 0, 0u}, textBox(-48, -12, 48, 12), 1, 0, true, feature, 1, 0)
            .boxes.empty());
    // A flat box has no height: nothing along the line.
    EXPECT_TRUE(
        CollisionShape::forText(line, LabelAnchor{1000, 100, 0, 0u}, textBox(-48, 0, 48, 0), 1, 0, true, feature, 1, 0)
            .boxes.empty());
}
