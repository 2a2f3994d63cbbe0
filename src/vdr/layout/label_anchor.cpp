/*
 * Chooses where labels may sit along a line in tile units. For repeated labels, findLineAnchors
 * sizes the label, settles the spacing and first offset, and resampleAnchors walks the segments
 * collecting the candidates that pass. For a single label, centerLineAnchor tries the midpoint
 * alone. Both hand a candidate to lineAngleWithinLimit when the angle window is not zero, and it
 * retraces the line under the label to check room and bending.
 */
#include <vdr/layout/label_anchor.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

namespace vdr {

namespace {

constexpr float tileExtent = 8192.0f;

float distance(float ax, float ay, float bx, float by) {
    const double dx = double(bx) - double(ax);
    const double dy = double(by) - double(ay);
    return float(std::sqrt(dx * dx + dy * dy));
}

float distance(const TilePoint& a, const TilePoint& b) {
    return distance(float(a.x), float(a.y), float(b.x), float(b.y));
}

// length and window include the box scale, shapedLength does not. A zero window makes callers skip
// the bend test.
struct LabelExtent {
    float shapedLength;
    float length;
    float window;
};

// The wider of text and icon sets the length. Text from -30 to 30, an icon from -10 to 10, glyph
// size 24 and box scale 2 give shapedLength 60, length 120 and window 28.8.
LabelExtent labelExtent(float textLeft, float textRight, float iconLeft, float iconRight, float glyphSize,
                        float boxScale) {
    const float shaped = std::max(textRight - textLeft, iconRight - iconLeft);
    // Without text no glyphs bend, so no angle window.
    const float window = textLeft == textRight ? 0.0f : 0.6f * glyphSize * boxScale;
    return {shaped, shaped * boxScale, window};
}

LabelAnchors resampleAnchors(const TilePointList& line, float offset, float spacing, float window, float maxAngle,
                             float labelLength, bool continued, bool placeAtMiddle) {
    const float total = lineLength(line);
    const float half = labelLength / 2.0f;
    float travelled = 0;
    // Starts one spacing early because the loop adds the spacing before testing: offset 50 and
    // spacing 100 give candidates at 50, 150 and 250.
    float marked = offset - spacing;
    LabelAnchors anchors;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const TilePoint& a = line[i];
        const TilePoint& b = line[i + 1];
        const float d = distance(a, b);
        const float angle = float(std::atan2(float(b.y - a.y), float(b.x - a.x)));
        // The strict comparison leaves a candidate exactly at a segment's end to the next segment,
        // so a zero-length segment is passed over and t is not divided by zero.
        while (marked + spacing < travelled + d) {
            marked += spacing;
            if (marked + half > total || marked - half < 0) {
                continue;
            }
            const float t = (marked - travelled) / d;
            const float x = float(a.x) * (1 - t) + float(b.x) * t;
            const float y = float(a.y) * (1 - t) + float(b.y) * t;
            if (x < 0 || x >= tileExtent || y < 0 || y >= tileExtent) {
                continue;
            }
            LabelAnchor anchor{std::round(x), std::round(y), angle, std::uint32_t(i)};
            if (window == 0 || lineAngleWithinLimit(line, anchor, labelLength, window, maxAngle)) {
                anchors.push_back(anchor);
            }
        }
        travelled += d;
    }
    // Passing true for placeAtMiddle stops the recursion after one level.
    if (!placeAtMiddle && anchors.empty() && !continued) {
        // One more try, centred on the line.
        return resampleAnchors(line, travelled / 2, spacing, window, maxAngle, labelLength, continued, true);
    }
    return anchors;
}

}  // namespace

float lineLength(const TilePointList& line) {
    float length = 0;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        length += distance(line[i], line[i + 1]);
    }
    return length;
}

LabelAnchors findLineAnchors(const TilePointList& line, float spacing, float maxAngle, float textLeft, float textRight,
                             float iconLeft, float iconRight, float glyphSize, float boxScale, float overscaling) {
    if (line.empty()) {
        return {};
    }
    const LabelExtent extent = labelExtent(textLeft, textRight, iconLeft, iconRight, glyphSize, boxScale);
    // Keep at least a quarter of the spacing between label edges.
    if (spacing - extent.length < spacing / 4) {
        // Spacing 100 with length 90 leaves a gap of 10, less than 25, so the spacing becomes 90 +
        // 25 = 115.
        spacing = extent.length + spacing / 4;
    }
    // The walk steps by the spacing: one that is not positive never ends.
    if (!(spacing > 0)) {
        // The negated comparison also catches NaN.
        return {};
    }
    const TilePoint& first = line.front();
    // A line starting on the tile edge counts as continued: its offset ignores the label's size,
    // and it gets no centred retry. In both cases fmod keeps the first anchor within one spacing
    // of the start.
    const bool continued = first.x == 0 || first.x == 8192 || first.y == 0 || first.y == 8192;
    // Two glyph sizes keep labels away from T intersections.
    const float offset = continued
                             ? std::fmod(spacing / 2 * overscaling, spacing)
                             : std::fmod((extent.shapedLength / 2 + glyphSize * 2) * boxScale * overscaling, spacing);
    return resampleAnchors(line, offset, spacing, extent.window, maxAngle, extent.length, continued, false);
}

std::optional<LabelAnchor> centerLineAnchor(const TilePointList& line, float maxAngle, float textLeft, float textRight,
                                            float iconLeft, float iconRight, float glyphSize, float boxScale) {
    if (line.empty()) {
        return std::nullopt;
    }
    const LabelExtent extent = labelExtent(textLeft, textRight, iconLeft, iconRight, glyphSize, boxScale);
    const float centre = lineLength(line) / 2;
    float previous = 0;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const TilePoint& a = line[i];
        const TilePoint& b = line[i + 1];
        const float d = distance(a, b);
        // Segments of 30 and 70 put the centre at 50, so the second is chosen with t = 20 / 70. A
        // line of zero length never passes this test and yields no anchor.
        if (previous + d > centre) {
            const float t = (centre - previous) / d;
            const float x = float(a.x) * (1 - t) + float(b.x) * t;
            const float y = float(a.y) * (1 - t) + float(b.y) * t;
            const LabelAnchor anchor{std::round(x), std::round(y),
                                     float(std::atan2(float(b.y - a.y), float(b.x - a.x))), std::uint32_t(i)};
            if (extent.window == 0 || lineAngleWithinLimit(line, anchor, extent.length, extent.window, maxAngle)) {
                return anchor;
            }
            return std::nullopt;
        }
        previous += d;
    }
    return std::nullopt;
}

bool lineAngleWithinLimit(const TilePointList& line, const LabelAnchor& anchor, float labelLength, float windowSize,
                          float maxAngle) {
    if (!anchor.segment) {
        return true;
    }
    float px = anchor.x, py = anchor.y;
    // Signed, because the walk back leaves it at -1 once the first point has been used.
    int index = int(*anchor.segment);
    float along = 0;
    while (along > -labelLength / 2) {
        if (index < 0) {
            // No room before the line's start.
            return false;
        }
        along -= distance(float(line[index].x), float(line[index].y), px, py);
        px = line[index].x;
        py = line[index].y;
        --index;
    }
    // index + 1 is the vertex where the walk back stopped, so this moves along, still measured
    // from the anchor, to the vertex after it.
    along += distance(line[std::size_t(index + 1)], line[std::size_t(index + 2)]);
    std::size_t j = std::size_t(index + 2);
    if (along >= labelLength / 2) {
        return true;
    }
    std::deque<std::pair<float, float>> corners;
    float sum = 0;
    for (;;) {
        if (j + 1 >= line.size()) {
            // No room before the line's end.
            return false;
        }
        const TilePoint& prev = line[j - 1];
        const TilePoint& cur = line[j];
        const TilePoint& next = line[j + 1];
        const double delta = std::atan2(double(prev.y - cur.y), double(prev.x - cur.x)) -
                             std::atan2(double(cur.y - next.y), double(cur.x - next.x));
        // Wraps the turn into -pi to pi before taking its size, so directions of 170 and -170
        // degrees differ by 20, not 340.
        const auto change = float(std::fabs(std::fmod(delta + 3 * M_PI, 2 * M_PI) - M_PI));
        corners.emplace_back(along, change);
        sum += change;
        // Corners further back than the window leave the sum. With a limit of 45 degrees and a
        // window of 28.8, two 30 degree corners fail when 20 apart but pass when 40 apart.
        while (along - corners.front().first > windowSize) {
            sum -= corners.front().second;
            corners.pop_front();
        }
        if (sum > maxAngle) {
            return false;
        }
        along += distance(cur, next);
        ++j;
        if (along >= labelLength / 2) {
            return true;
        }
    }
}

}  // namespace vdr
