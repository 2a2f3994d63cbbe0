/*
 * Searches best-first for the point that lies deepest inside a polygon. The box of the outer ring
 * is covered with square cells, and each cell gets the signed distance at its centre plus a bound
 * on what its other points could reach. A queue hands out the cell with the highest bound, which
 * is then dropped or split into four. The best centre met on the way is the answer.
 */
#include <vdr/layout/pole_of_inaccessibility.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <vector>

namespace vdr {

namespace {

using DPoint = Point<double>;
using DRing = std::vector<DPoint>;

double segmentDistanceSquared(const DPoint& p, const DPoint& a, const DPoint& b) {
    double x = a.x;
    double y = a.y;
    double dx = b.x - x;
    double dy = b.y - y;
    // When a equals b this is skipped, which avoids dividing by zero, and the distance to that
    // single point is returned.
    if (dx != 0 || dy != 0) {
        const double t = ((p.x - x) * dx + (p.y - y) * dy) / (dx * dx + dy * dy);
        if (t > 1) {
            x = b.x;
            y = b.y;
        } else if (t > 0) {
            x += dx * t;
            y += dy * t;
        }
    }
    dx = p.x - x;
    dy = p.y - y;
    return dx * dx + dy * dy;
}

// Negative outside, by the even-odd rule over every ring.
double signedDistance(const DPoint& p, const std::vector<DRing>& rings) {
    bool inside = false;
    double minSquared = std::numeric_limits<double>::infinity();
    for (const auto& ring : rings) {
        for (std::size_t i = 0, len = ring.size(), j = len - 1; i < len; j = i++) {
            const DPoint& a = ring[i];
            const DPoint& b = ring[j];
            // The first test needs the two ends on different sides of p.y, so b.y - a.y is not
            // zero in the division.
            if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
                inside = !inside;
            minSquared = std::min(minSquared, segmentDistanceSquared(p, a, b));
        }
    }
    const double distance = std::sqrt(minSquared);
    return inside ? distance : -distance;
}

// h is half the side, so a corner lies h * sqrt(2) from the centre and no point of the cell can
// exceed max: d = 3 and h = 10 give about 17.14. d must be declared before max, which reads it.
struct Cell {
    Cell(DPoint c_, double h_, const std::vector<DRing>& rings)
        : c(c_), h(h_), d(signedDistance(c_, rings)), max(d + h_ * 1.4142135623730951) {}
    DPoint c;
    double h;
    double d;
    double max;
};

Cell centroidCell(const std::vector<DRing>& rings) {
    const DRing& ring = rings.front();
    double area = 0;
    double x = 0;
    double y = 0;
    for (std::size_t i = 0, len = ring.size(), j = len - 1; i < len; j = i++) {
        const DPoint& a = ring[i];
        const DPoint& b = ring[j];
        const double f = a.x * b.y - b.x * a.y;
        x += (a.x + b.x) * f;
        y += (a.y + b.y) * f;
        // f is twice a signed triangle area and the sums are divided by six times the area, hence
        // the 3.
        area += f * 3;
    }
    return Cell(area == 0 ? ring.front() : DPoint(x / area, y / area), 0, rings);
}

}  // namespace

Point<float> poleOfInaccessibility(const GeometryCollection& polygon, double precision) {
    std::vector<DRing> rings;
    for (const auto& ring : polygon) {
        DRing converted;
        converted.reserve(ring.size());
        for (const auto& point : ring)
            converted.emplace_back(point.x, point.y);
        rings.push_back(std::move(converted));
    }
    if (rings.empty() || rings.front().empty())
        return {};

    DPoint min = rings.front().front();
    DPoint max = min;
    for (const auto& p : rings.front()) {
        min.x = std::min(min.x, p.x);
        min.y = std::min(min.y, p.y);
        max.x = std::max(max.x, p.x);
        max.y = std::max(max.y, p.y);
    }
    const double cellSize = std::min(max.x - min.x, max.y - min.y);
    // A zero step would keep the loops below from advancing.
    if (cellSize == 0)
        return {float(min.x), float(min.y)};

    auto lessPotential = [](const Cell& a, const Cell& b) { return a.max < b.max; };
    std::priority_queue<Cell, std::vector<Cell>, decltype(lessPotential)> queue(lessPotential);
    const double h = cellSize / 2;
    for (double x = min.x; x < max.x; x += cellSize) {
        for (double y = min.y; y < max.y; y += cellSize)
            queue.push(Cell({x + h, y + h}, h, rings));
    }

    // A good first guess lets more cells be dropped early.
    Cell best = centroidCell(rings);
    const Cell boxCell({(min.x + max.x) / 2, (min.y + max.y) / 2}, 0, rings);
    if (boxCell.d > best.d)
        best = boxCell;

    while (!queue.empty()) {
        const Cell cell = queue.top();
        queue.pop();
        if (cell.d > best.d)
            best = cell;
        // The bound shrinks as h halves, so with a precision above zero the splitting comes to an
        // end.
        if (cell.max - best.d <= precision)
            continue;
        const double half = cell.h / 2;
        queue.push(Cell({cell.c.x - half, cell.c.y - half}, half, rings));
        queue.push(Cell({cell.c.x + half, cell.c.y - half}, half, rings));
        queue.push(Cell({cell.c.x - half, cell.c.y + half}, half, rings));
        queue.push(Cell({cell.c.x + half, cell.c.y + half}, half, rings));
    }
    return {float(best.c.x), float(best.c.y)};
}

}  // namespace vdr
