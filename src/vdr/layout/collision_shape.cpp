/*
 * Turns the layout box of a text or icon into the boxes that placement tests. The two factories
 * unpack the shaped label and hand it to one builder, which scales and pads the box and then takes
 * one of two paths. A point label gets a single box, widened if it is rotated; a label along a
 * line gets a row of overlapping squares, found by walking back from the anchor and then forward
 * over the line's segments.
 */
#include <vdr/layout/collision_shape.hpp>

#include <vdr/text/shaped_icon.hpp>
#include <vdr/text/shaped_text.hpp>

#include <algorithm>
#include <cmath>

namespace vdr {

namespace {

constexpr float pi = 3.14159265358979323846f;

float distance(float ax, float ay, float bx, float by) {
    const double dx = double(bx) - double(ax);
    const double dy = double(by) - double(ay);
    return float(std::sqrt(dx * dx + dy * dy));
}

}  // namespace

CollisionShape CollisionShape::forText(const TilePointList& line, const LabelAnchor& anchor, const ShapedText& text,
                                       float boxScale, float padding, bool alongLine, const IndexedFeatureRef& feature,
                                       float overscaling, float rotation) {
    CollisionShape shape(feature, alongLine);
    shape.build(line, anchor, text.top, text.bottom, text.left, text.right, std::nullopt, boxScale,
                {padding, padding, padding, padding}, overscaling, rotation);
    return shape;
}

CollisionShape CollisionShape::forIcon(const TilePointList& line, const LabelAnchor& anchor,
                                       const std::optional<ShapedIcon>& icon, float boxScale, const BoxPadding& padding,
                                       const IndexedFeatureRef& feature, float rotation) {
    CollisionShape shape(feature, false);
    if (!icon) {
        return shape;
    }
    // An image that stretches around its text is measured at its fitted size, but the collision
    // padding below still comes from the icon as it was shaped.
    const bool fits = icon->image.content && (icon->image.textFitWidth || icon->image.textFitHeight);
    const ShapedIcon box = fits ? applyImageTextFit(*icon) : *icon;
    shape.build(line, anchor, box.top, box.bottom, box.left, box.right,
                BoxPadding{icon->collisionPaddingTop, icon->collisionPaddingRight, icon->collisionPaddingBottom,
                           icon->collisionPaddingLeft},
                boxScale, padding, 1, rotation);
    return shape;
}

void CollisionShape::build(const TilePointList& line, const LabelAnchor& anchor, float top, float bottom, float left,
                           float right, const std::optional<BoxPadding>& collisionPadding, float boxScale,
                           const BoxPadding& padding, float overscaling, float rotation) {
    // An all-zero box means there is nothing to collide, so no box is made even when padding is
    // set.
    if (top == 0 && bottom == 0 && left == 0 && right == 0) {
        return;
    }
    // The padding is added after scaling, the collision padding is scaled with the box. With top
    // -10, boxScale 2, padding 3 and collision padding 1, y1 is -20 - 3 - 2 = -25.
    float y1 = top * boxScale - padding[0];
    float x2 = right * boxScale + padding[1];
    float y2 = bottom * boxScale + padding[2];
    float x1 = left * boxScale - padding[3];
    if (collisionPadding) {
        y1 -= (*collisionPadding)[0] * boxScale;
        x2 += (*collisionPadding)[1] * boxScale;
        y2 += (*collisionPadding)[2] * boxScale;
        x1 -= (*collisionPadding)[3] * boxScale;
    }

    if (!alongLine) {
        // Rotation is in degrees and counts for point labels only. A box of -20..20 by -5..5
        // turned by 90 becomes -5..5 by -20..20.
        if (rotation != 0) {
            // The bounding box of the rotated rectangle.
            const float angle = rotation * pi / 180.0f;
            const float c = std::cos(angle), s = std::sin(angle);
            const std::array<std::pair<float, float>, 4> corners{{{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}}};
            float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
            for (const auto& [x, y] : corners) {
                const float rx = x * c - y * s;
                const float ry = x * s + y * c;
                minX = std::min(minX, rx);
                maxX = std::max(maxX, rx);
                minY = std::min(minY, ry);
                maxY = std::max(maxY, ry);
            }
            x1 = minX, y1 = minY, x2 = maxX, y2 = maxY;
        }
        boxes.push_back({anchor.x, anchor.y, x1, y1, x2, y2, 0});
        return;
    }

    const float height = y2 - y1;
    if (height <= 0) {
        return;
    }
    const float length = x2 - x1;
    // Squares are as high as the label but at least 10 scaled units, and each starts half a square
    // after the last. A length of 120 and a height of 20 at boxScale 1 give step 10 and count 12,
    // with 6 padding boxes per end at overscaling 1 and 8 at overscaling 2.
    const float boxSize = std::max(10.0f * boxScale, height);
    const float step = boxSize / 2;
    const int count = std::max(int(std::floor(length / step)), 1);
    // Labels far away in a pitched view grow: more boxes beyond both ends the more overscaled.
    const int paddingBoxes =
        int(std::floor((1.0 + 0.4 * (std::log(double(overscaling)) / std::log(2.0))) * double(count) / 2.0));
    // The anchor sits at -boxSize / 2 on the distance scale used below, so the box at labelStart
    // is centred half a square inside the label and its edge meets the label's edge. With length
    // 120 and boxSize 20, along = -60 lies 50 before the anchor.
    const float firstBoxOffset = -boxSize / 2;
    const float labelStart = -length / 2;
    const float paddingStart = labelStart - length / 8;

    std::size_t index = anchor.segment ? *anchor.segment + 1 : 1;
    float anchorDistance = firstBoxOffset;
    float px = anchor.x, py = anchor.y;
    // Walks back vertex by vertex until the padding start is passed. Running out of line is
    // accepted once the label's own start is covered; there are then just fewer padding boxes.
    // Afterwards anchorDistance belongs to line[index].
    do {
        if (index == 0) {
            if (anchorDistance > labelStart) {
                // No room for the label itself.
                return;
            }
            break;
        }
        --index;
        if (index >= line.size()) {
            return;
        }
        anchorDistance -= distance(float(line[index].x), float(line[index].y), px, py);
        px = line[index].x;
        py = line[index].y;
    } while (anchorDistance > paddingStart);
    if (index + 1 >= line.size()) {
        return;
    }

    auto segmentLengthAt = [&](std::size_t i) {
        return distance(float(line[i].x), float(line[i].y), float(line[i + 1].x), float(line[i + 1].y));
    };
    float segmentLength = segmentLengthAt(index);
    for (int i = -paddingBoxes; i < count + paddingBoxes; ++i) {
        const float boxOffset = float(i) * step;
        // With step 10 and length 120, i = -1 lands at -60 - 10 - 10 = -80 and i = 13 at -60 + 130
        // + 10 = 80.
        float along = labelStart + boxOffset;
        // Padding boxes beyond the label ends are spread twice as far.
        if (boxOffset < 0) {
            along += boxOffset;
        }
        if (boxOffset > length) {
            along += boxOffset - length;
        }
        if (along < anchorDistance) {
            continue;
        }
        // The offsets grow with i, so the segment index only moves forward. When the line ends,
        // the boxes made so far are kept.
        while (anchorDistance + segmentLength < along) {
            anchorDistance += segmentLength;
            ++index;
            if (index + 1 >= line.size()) {
                return;
            }
            segmentLength = segmentLengthAt(index);
        }
        const float t = (along - anchorDistance) / segmentLength;
        const TilePoint& p0 = line[index];
        const TilePoint& p1 = line[index + 1];
        const float boxX = float(p0.x) + t * float(p1.x - p0.x);
        const float boxY = float(p0.y) + t * float(p1.y - p0.y);
        // Boxes less than one step from the anchor count as being at it; the others get 80% of
        // their distance. For along = 80 and firstBoxOffset = -10 that is 72.
        const float signedDistance = std::fabs(along - firstBoxOffset) < step ? 0.0f : (along - firstBoxOffset) * 0.8f;
        boxes.push_back({boxX, boxY, -boxSize / 2, -boxSize / 2, boxSize / 2, boxSize / 2, signedDistance});
    }
}

}  // namespace vdr
