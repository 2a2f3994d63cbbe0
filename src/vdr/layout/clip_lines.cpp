/*
 * Cuts line segments to a tile box by testing each segment against the left, top, right and bottom
 * edges in turn, with every cut working on the end points the previous one left. A segment wholly
 * beyond an edge is dropped; one that remains continues the current output line if it starts at
 * the last point written, and opens a new line otherwise.
 */
#include <vdr/layout/clip_lines.hpp>

#include <cmath>

namespace vdr {

namespace {

std::int16_t roundToTile(float value) {
    return std::int16_t(std::round(value));
}

// The point on p0 → p1 at x (or y when vertical is set).
TilePoint atX(const TilePoint& p0, const TilePoint& p1, std::int16_t x) {
    // Callers cut only when the two ends lie on different sides of x, so the divisor is not zero.
    // From (-10, 0) to (30, 20) at x = 0, y is 0 + 20 * (10 / 40) = 5.
    const float y = float(p0.y) + float(p1.y - p0.y) * (float(x - p0.x) / float(p1.x - p0.x));
    return {x, roundToTile(y)};
}

TilePoint atY(const TilePoint& p0, const TilePoint& p1, std::int16_t y) {
    const float x = float(p0.x) + float(p1.x - p0.x) * (float(y - p0.y) / float(p1.y - p0.y));
    return {roundToTile(x), y};
}

}  // namespace

GeometryCollection clipLinesToTile(const GeometryCollection& lines, std::int16_t x1, std::int16_t y1, std::int16_t x2,
                                   std::int16_t y2) {
    GeometryCollection clipped;
    for (const auto& line : lines) {
        if (line.size() < 2) {
            continue;
        }
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            TilePoint p0 = line[i];
            TilePoint p1 = line[i + 1];

            if (p0.x < x1 && p1.x < x1) {
                continue;
            } else if (p0.x < x1) {
                p0 = atX(p0, p1, x1);
            } else if (p1.x < x1) {
                p1 = atX(p0, p1, x1);
            }

            if (p0.y < y1 && p1.y < y1) {
                continue;
            } else if (p0.y < y1) {
                p0 = atY(p0, p1, y1);
            } else if (p1.y < y1) {
                p1 = atY(p0, p1, y1);
            }

            // The far edges count as outside: a segment lying on x2 is dropped, while one lying on
            // x1 is kept. A cut still puts its point on x2 itself.
            if (p0.x >= x2 && p1.x >= x2) {
                continue;
            } else if (p0.x >= x2) {
                p0 = atX(p0, p1, x2);
            } else if (p1.x >= x2) {
                p1 = atX(p0, p1, x2);
            }

            if (p0.y >= y2 && p1.y >= y2) {
                continue;
            } else if (p0.y >= y2) {
                p0 = atY(p0, p1, y2);
            } else if (p1.y >= y2) {
                p1 = atY(p0, p1, y2);
            }

            if (clipped.empty() || !(p0 == clipped.back().back())) {
                clipped.emplace_back();
            }
            clipped.back().push_back(p0);
            clipped.back().push_back(p1);
        }
    }
    return clipped;
}

}  // namespace vdr
