/*
 * Tests polygon correction from its smallest parts up to whole features. The order follows the
 * data: rounding and comparison, cleaning a ring into edges, splitting edges into chains and
 * minima, collecting snap points, then building, nesting and splitting output rings in a
 * RingStore, and finally the work limit. Tests of a later stage either run the earlier ones first
 * or build linked rings by hand. Coordinates have y growing downwards, so the bottom of an edge is
 * its larger y and a minimum is the lowest place on the screen.
 */
#include <vdr/geometry/polygon_correction.hpp>
#include <vdr/geometry/ring_edges.hpp>
#include <vdr/geometry/ring_locator.hpp>
#include <vdr/geometry/ring_model.hpp>
#include <vdr/geometry/ring_repair.hpp>
#include <vdr/geometry/ring_sweep.hpp>
#include <vdr/geometry/ring_tree.hpp>
#include <vdr/util/tile_geometry_util.hpp>

#include "polygon_judge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>

using namespace vdr;
using namespace vdr::geometry;

namespace {

// Keeps the points as written and adds no closing point, so tables can hold both closed and open
// rings.
TilePointList ring(std::initializer_list<std::pair<int, int>> pts) {
    TilePointList r;
    for (auto [x, y] : pts) {
        r.emplace_back(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    }
    return r;
}

// The same for the wider integer points that the edge and sweep stages work on.
std::vector<WidePoint> wide(std::initializer_list<std::pair<int, int>> pts) {
    std::vector<WidePoint> r;
    for (auto [x, y] : pts) {
        r.push_back({x, y});
    }
    return r;
}

// Moves v by n representable doubles, towards plus infinity for positive n and minus infinity for
// negative n. For a negative v a positive n therefore makes the magnitude smaller.
double ulpsAway(double v, int n) {
    for (int i = 0; i < std::abs(n); ++i) {
        v = std::nextafter(v,
                           n > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
    }
    return v;
}

// Rings as sets of points, each ring rotated to start at its smallest point,
// so tables can state rings without caring where the writer started.
std::vector<std::vector<std::pair<int, int>>> canonical(const GeometryCollection& g) {
    std::vector<std::vector<std::pair<int, int>>> out;
    for (const auto& r : g) {
        std::vector<std::pair<int, int>> pts;
        // Stops before the last point, which in a closed ring repeats the first; left in, it would
        // appear twice after the rotation. The order of the rings themselves is kept.
        for (std::size_t i = 0; i + 1 < r.size(); ++i) {
            pts.emplace_back(r[i].x, r[i].y);
        }
        std::rotate(pts.begin(), std::min_element(pts.begin(), pts.end()), pts.end());
        out.push_back(pts);
    }
    return out;
}

bool hasPoint(const TilePointList& r, int x, int y) {
    return std::any_of(r.begin(), r.end(), [&](const TilePoint& p) { return p.x == x && p.y == y; });
}

}  // namespace

// --- numeric routines -------------------------------------------------------

TEST(PolygonCorrectionNumeric, NearlyEqualCountsUnitsInTheLastPlace) {
    // The tolerance is four steps, inclusive: 4 is equal and 5 is not, on either side. The
    // smallest positive and negative numbers are two steps apart across zero and count as equal,
    // while 1e-300 is tiny but a vast number of steps from zero. NaN equals nothing, itself
    // included.
    struct Case {
        double a, b;
        bool equal;
    } cases[] = {
        {1.0, 1.0, true},
        {1.0, ulpsAway(1.0, 4), true},
        {1.0, ulpsAway(1.0, 5), false},
        {1.0, ulpsAway(1.0, -4), true},
        {-3.5, ulpsAway(-3.5, 4), true},
        {-3.5, ulpsAway(-3.5, -5), false},
        {0.0, -0.0, true},
        {0.0, std::numeric_limits<double>::denorm_min(), true},
        {-std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min(), true},
        {1.0, -1.0, false},
        {0.0, 1e-300, false},
        {std::nan(""), std::nan(""), false},
        {std::nan(""), 1.0, false},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearlyEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        // Swapping the arguments must give the same answer.
        EXPECT_EQ(nearlyEqual(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(PolygonCorrectionNumeric, RoundingHalfUpAndHalfDown) {
    // Up and down mean towards plus and minus infinity, not away from zero: -2.5 gives -2 and -3.
    // The two differ only at a half, and a value a few steps off a half counts as one, so 2.5 less
    // one step still gives 3 and 2.
    struct Case {
        double v;
        std::int32_t up, down;
    } cases[] = {
        {2.5, 3, 2},
        {-2.5, -2, -3},
        {-0.5, 0, -1},
        {0.5, 1, 0},
        {ulpsAway(2.5, -1), 3, 2},
        {ulpsAway(2.5, 1), 3, 2},
        {ulpsAway(4.5, -1), 5, 4},
        {ulpsAway(-2.5, -3), -2, -3},
        {2.4, 2, 2},
        {2.6, 3, 3},
        {-2.4, -2, -2},
        {-2.6, -3, -3},
        {3.0, 3, 3},
        {-8192.5, -8192, -8193},
        {40000.5, 40001, 40000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roundHalfUp(c.v), c.up) << c.v;
        EXPECT_EQ(roundHalfDown(c.v), c.down) << c.v;
    }
    // Without the tolerance a value just below a half goes down.
    EXPECT_EQ(roundNearest(ulpsAway(2.5, -1)), 2);
    // Here a half goes away from zero, whereas roundHalfUp gives -2 for the same value.
    EXPECT_EQ(roundNearest(-2.5), -3);
}

// --- ring edges, chains and minima ----------------------------------------

namespace {

using EdgeTuple = std::tuple<int, int, int, int>;  // bottom x, y, top x, y

// Sorting makes the comparison independent of where the ring's walk began.
std::vector<EdgeTuple> edgeSet(const std::vector<SweepEdge>& edges) {
    std::vector<EdgeTuple> out;
    for (const auto& e : edges) {
        out.emplace_back(e.bottom.x, e.bottom.y, e.top.x, e.top.y);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(PolygonCorrectionEdges, RingsAreCleanedIntoEdges) {
    // bottom (larger y) then top; a horizontal edge's bottom is its start point
    const std::vector<EdgeTuple> square = {{0, 0, 10, 0}, {0, 10, 0, 0}, {10, 10, 0, 10}, {10, 10, 10, 0}};
    // Several spellings of one square must give the same four edges, so repeated points, points in
    // the middle of a side and spikes have to vanish whatever the starting point is. The remaining
    // cases enclose no area and must yield no edges at all.
    struct Case {
        const char* name;
        std::vector<WidePoint> points;
        std::vector<EdgeTuple> edges;  // empty: the ring is dropped
    } cases[] = {
        {"square", wide({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), square},
        {"collinear point dropped", wide({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}), square},
        {"spike along y = 0 dropped", wide({{0, 0}, {10, 0}, {20, 0}, {10, 0}, {10, 10}, {0, 10}}), square},
        {"repeated points", wide({{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 10}, {0, 0}}), square},
        {"start in the middle of a side", wide({{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}), square},
        {"start in the middle of a vertical side", wide({{0, 5}, {0, 0}, {10, 0}, {10, 10}, {0, 10}}), square},
        {"closing point", wide({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}), square},
        {"two points", wide({{0, 0}, {5, 5}}), {}},
        {"all equal", wide({{3, 3}, {3, 3}, {3, 3}, {3, 3}}), {}},
        {"line back and forth", wide({{0, 0}, {5, 5}, {0, 0}, {5, 5}}), {}},
        {"collapses to a line", wide({{0, 0}, {10, 0}, {5, 0}}), {}},
        {"three collinear points", wide({{0, 0}, {5, 5}, {10, 10}}), {}},
    };
    for (const auto& c : cases) {
        // The result is optional, and an empty one tells the caller to leave the ring out. Callers
        // that dereference it at once, as later tests do, rely on a ring that encloses something.
        const auto edges = buildRingEdges(c.points);
        if (c.edges.empty()) {
            EXPECT_FALSE(edges.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(edges.has_value()) << c.name;
        EXPECT_EQ(edgeSet(*edges), c.edges) << c.name;
        for (const auto& e : *edges) {
            EXPECT_FALSE(e.bottom == e.top) << c.name << ": zero-length edge";
        }
    }
}

TEST(PolygonCorrectionEdges, EdgeSlopeAndHorizontals) {
    // dx is the change in x for one unit of y: (10 - 0) / (0 - 10) = -1. At y 5 the edge has
    // climbed 5 from its bottom at y 10, so x = 0 + (5 - 10) * -1 = 5.
    const SweepEdge rising({0, 10}, {10, 0});
    EXPECT_EQ(rising.bottom, (WidePoint{0, 10}));
    EXPECT_EQ(rising.top, (WidePoint{10, 0}));
    EXPECT_DOUBLE_EQ(rising.dx, -1.0);
    EXPECT_DOUBLE_EQ(rising.xAt(5), 5.0);
    const SweepEdge flat({7, 3}, {2, 3});
    EXPECT_TRUE(flat.horizontal());
    EXPECT_EQ(flat.bottom, (WidePoint{7, 3}));  // a horizontal edge's bottom is its start
    // The middle argument is the one tested, and it must lie strictly between the others: equal to
    // an end does not count. The last check has equal xs, so y has to decide.
    EXPECT_TRUE(isBetween({0, 0}, {5, 0}, {10, 0}));
    EXPECT_FALSE(isBetween({0, 0}, {15, 0}, {10, 0}));
    EXPECT_FALSE(isBetween({0, 0}, {0, 0}, {10, 0}));
    EXPECT_TRUE(isBetween({3, 0}, {3, 4}, {3, 9}));
}

TEST(PolygonCorrectionEdges, SquareWithHorizontalBottomHasOneMinimum) {
    MinimaList minima;
    // Chains are appended to the list passed in, which lets several rings share one set of minima.
    splitIntoChains(*buildRingEdges(wide({{0, 0}, {10, 0}, {10, 10}, {0, 10}})), minima);
    ASSERT_EQ(minima.size(), 1u);
    const MinimumRecord& m = minima.front();
    EXPECT_EQ(m.y, 10);
    EXPECT_TRUE(m.hasHorizontal);
    // A horizontal edge at the minimum belongs to the right chain and comes first there. The right
    // chain needs a second edge, because the horizontal one alone does not climb.
    EXPECT_FALSE(m.left.edges.front().horizontal());
    ASSERT_GE(m.right.edges.size(), 2u);
    EXPECT_TRUE(m.right.edges.front().horizontal());
    // Both chains start at the minimum and each is a continuous path upward.
    EXPECT_EQ(m.left.edges.front().bottom, m.right.edges.front().bottom);
    for (const EdgeChain* c : {&m.left, &m.right}) {
        for (std::size_t i = 0; i + 1 < c->edges.size(); ++i) {
            EXPECT_EQ(c->edges[i].top, c->edges[i + 1].bottom);
        }
    }
    // The square has a single maximum, so the two chains from its single minimum meet there and
    // are partners of each other.
    EXPECT_EQ(m.left.partner, &m.right);
    EXPECT_EQ(m.right.partner, &m.left);
    EXPECT_EQ(m.left.side, ChainSide::Left);
    EXPECT_EQ(m.right.side, ChainSide::Right);
}

TEST(PolygonCorrectionEdges, RingWithTwoMinimaPairsChainsAtTheMaxima) {
    MinimaList minima;
    // A "W" drawn with y down: minima at (2,10) and (6,10).
    splitIntoChains(*buildRingEdges(wide({{0, 0}, {2, 10}, {4, 2}, {6, 10}, {8, 0}})), minima);
    ASSERT_EQ(minima.size(), 2u);
    for (const MinimumRecord& m : minima) {
        // At (2,10) the edge to (0,0) has dx (0 - 2) / (0 - 10) = 0.2 and the edge to (4,2) has 2
        // / -8 = -0.25. The first drifts left while climbing, so the greater dx marks the left
        // chain.
        EXPECT_EQ(m.y, 10);
        EXPECT_FALSE(m.hasHorizontal);
        // Going up (y decreasing) the left chain moves left: the greater dx.
        EXPECT_GT(m.left.edges.front().dx, m.right.edges.front().dx);
        for (const EdgeChain* c : {&m.left, &m.right}) {
            ASSERT_NE(c->partner, nullptr);
            // The link must hold both ways; a one-sided link would leave a chain whose partner
            // points elsewhere.
            EXPECT_EQ(c->partner->partner, c);
            // Partners meet at one local maximum.
            EXPECT_EQ(c->edges.back().top, c->partner->edges.back().top);
        }
    }
    // One record's chain is partnered with a chain of the other record.
    const MinimumRecord& a = minima[0];
    const MinimumRecord& b = minima[1];
    // The minima are joined at the peak (4,2) between them, so the chains meeting there come from
    // different records. Which sides they are is left open.
    EXPECT_TRUE(a.left.partner == &b.left || a.left.partner == &b.right || a.right.partner == &b.left ||
                a.right.partner == &b.right);
}

TEST(PolygonCorrectionEdges, MinimaSortLowestFirstAndHorizontalsFirstAtOneY) {
    MinimaList minima;
    splitIntoChains(*buildRingEdges(wide({{0, 0}, {5, 10}, {10, 0}})), minima);              // y 10, no horizontal
    splitIntoChains(*buildRingEdges(wide({{20, 0}, {30, 0}, {30, 10}, {20, 10}})), minima);  // y 10, horizontal
    splitIntoChains(*buildRingEdges(wide({{0, 20}, {5, 30}, {10, 20}})), minima);            // y 30
    // The sorted list holds pointers into minima, whose own order stays as the rings were added.
    // The list must therefore outlive the result.
    const auto sorted = sortedMinima(minima);
    ASSERT_EQ(sorted.size(), 3u);
    // The order is y 30 first, then the two at y 10, of which the one with a horizontal edge goes
    // ahead although it was added second.
    EXPECT_EQ(sorted[0], &minima[2]);
    EXPECT_EQ(sorted[1], &minima[1]);
    EXPECT_EQ(sorted[2], &minima[0]);
}

// --- snap points ------------------------------------------------------------

TEST(PolygonCorrectionSweep, CrossingsSnapHalfUp) {
    // The second figure has a negative crossing, where half up and half away from zero part ways:
    // -2.5 must become -2, not -3.
    struct Case {
        std::vector<WidePoint> bowTie;
        WidePoint snapped;
    } cases[] = {
        // (0,1)-(5,6) crosses (5,1)-(0,6) at (2.5, 3.5)
        {wide({{0, 1}, {5, 6}, {5, 1}, {0, 6}}), {3, 4}},
        // (-5,-6)-(0,-1) crosses (0,-6)-(-5,-1) at (-2.5, -3.5)
        {wide({{-5, -6}, {0, -1}, {0, -6}, {-5, -1}}), {-2, -3}},
    };
    for (const auto& c : cases) {
        MinimaList minima;
        splitIntoChains(*buildRingEdges(c.bowTie), minima);
        RingStore store;
        // Needs the chains in minima and fills store.snapPoints; no output rings are required for
        // this step.
        collectSnapPoints(minima, store);
        EXPECT_NE(std::find(store.snapPoints.begin(), store.snapPoints.end(), c.snapped), store.snapPoints.end());
        // Sorted by greater y, then smaller x, without duplicates.
        for (std::size_t i = 0; i + 1 < store.snapPoints.size(); ++i) {
            const auto& p = store.snapPoints[i];
            const auto& q = store.snapPoints[i + 1];
            EXPECT_TRUE(p.y > q.y || (p.y == q.y && p.x < q.x));
        }
        // Every input vertex is a snap point too.
        for (const auto& p : c.bowTie) {
            EXPECT_NE(std::find(store.snapPoints.begin(), store.snapPoints.end(), p), store.snapPoints.end());
        }
    }
    const GeometryCollection out = correctPolygons({ring({{0, 1}, {5, 6}, {5, 1}, {0, 6}})});
    ASSERT_EQ(out.size(), 2u);
    // Both triangles must use the same snapped vertex (3,4) in place of the true crossing (2.5,
    // 3.5), otherwise a gap or an overlap would open between them.
    EXPECT_TRUE(hasPoint(out[0], 3, 4));
    EXPECT_TRUE(hasPoint(out[1], 3, 4));
}

TEST(PolygonCorrectionSweep, HorizontalEdgeGetsAVertexWhereItPassesAnotherRing) {
    // The triangle's apex touches the square's horizontal bottom edge.
    const GeometryCollection in = {ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), ring({{5, 10}, {8, 20}, {2, 20}})};
    MinimaList minima;
    for (const auto& r : in) {
        // Tile points are widened one by one because the edge stage takes WidePoint.
        std::vector<WidePoint> pts;
        for (const auto& p : r) {
            pts.push_back({p.x, p.y});
        }
        splitIntoChains(*buildRingEdges(pts), minima);
    }
    RingStore store;
    collectSnapPoints(minima, store);
    EXPECT_NE(std::find(store.snapPoints.begin(), store.snapPoints.end(), WidePoint{5, 10}), store.snapPoints.end());
    const GeometryCollection out = correctPolygons(in);
    ASSERT_EQ(out.size(), 2u);
    // The square now has five corners and a closing point, 6 in all, against 4 for the triangle,
    // so the longer ring is the square.
    const auto& square = out[0].size() > out[1].size() ? out[0] : out[1];
    EXPECT_TRUE(hasPoint(square, 5, 10)) << test::describe(out);
    EXPECT_TRUE(test::judgeCorrection(in, out).ok);
}

// --- correctPolygons tables -------------------------------------------------

TEST(PolygonCorrection, EmptyAndDegenerateInputGiveNothing) {
    EXPECT_TRUE(correctPolygons({}).empty());
    // Rings without area are dropped one by one, among them an entirely empty one; none of them
    // may cause an error.
    EXPECT_TRUE(correctPolygons({ring({{0, 0}, {5, 5}}), ring({{1, 1}, {1, 1}, {1, 1}}), {}}).empty());
    EXPECT_TRUE(correctPolygons({ring({{0, 0}, {10, 0}, {20, 0}, {10, 0}})}).empty());
}

TEST(PolygonCorrection, SquareComesOutClosedAndClockwiseWhateverTheInput) {
    // This order is clockwise on a screen with y downwards and starts at the smallest point, which
    // is how canonical rotates its rings.
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const GeometryCollection inputs[] = {
        {ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}})}, {ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}})},
        {ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}})}, {ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}})},
        {ring({{10, 10}, {10, 0}, {0, 0}, {0, 10}})},
    };
    for (const auto& in : inputs) {
        const GeometryCollection out = correctPolygons(in);
        ASSERT_EQ(out.size(), 1u) << test::describe(in);
        ASSERT_EQ(out[0].size(), 5u);
        EXPECT_EQ(out[0].front(), out[0].back());
        EXPECT_GT(test::ringOrientationSum(out[0]), 0);
        EXPECT_EQ(canonical(out)[0], expected);
    }
    // Compared without canonical: a closing point in the input must not even change where the
    // output ring starts.
    EXPECT_EQ(correctPolygons({ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}})}),
              correctPolygons({ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}})}));
}

TEST(PolygonCorrection, NestedSquaresGiveAnOuterRingAndAHole) {
    const TilePointList outerCw = ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    const TilePointList outerCcw = ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    const TilePointList innerCw = ring({{2, 2}, {8, 2}, {8, 8}, {2, 8}});
    const TilePointList innerCcw = ring({{2, 2}, {2, 8}, {8, 8}, {8, 2}});
    // Eight combinations of direction and order. Neither may affect the result: the outer ring
    // comes first with a positive sum, the hole second with a negative one.
    for (const auto& outer : {outerCw, outerCcw}) {
        for (const auto& inner : {innerCw, innerCcw}) {
            for (bool innerFirst : {false, true}) {
                const GeometryCollection in =
                    innerFirst ? GeometryCollection{inner, outer} : GeometryCollection{outer, inner};
                const GeometryCollection out = correctPolygons(in);
                ASSERT_EQ(out.size(), 2u);
                EXPECT_GT(test::ringOrientationSum(out[0]), 0);
                EXPECT_LT(test::ringOrientationSum(out[1]), 0);
                EXPECT_EQ(test::ringOrientationSum(out[0]), 200);
                // Twice the area of the 6 by 6 hole, 2 * 36 = 72, negative because holes run the
                // other way.
                EXPECT_EQ(test::ringOrientationSum(out[1]), -72);
            }
        }
    }
}

TEST(PolygonCorrection, TableOfFigures) {
    // The sums state size and role at once: a positive one is an outer ring, a negative one a
    // hole. In the case with the inner loop, 200 is twice the full square and -20 twice the
    // triangle of base 4 and height 5. The list is compared in order, so a polygon's outer ring
    // must be followed by its own holes before the next polygon begins.
    struct Case {
        const char* name;
        GeometryCollection input;
        std::vector<long long> sums;  // orientation sum of every output ring, in order (twice the area)
    } cases[] = {
        {"bow-tie", {ring({{0, 0}, {10, 10}, {10, 0}, {0, 10}})}, {50, 50}},
        {"figure eight touching at a vertex",
         {ring({{0, 0}, {5, 0}, {5, 5}, {10, 5}, {10, 10}, {5, 10}, {5, 5}, {0, 5}})},
         {50, 50}},
        {"inner loop of the other orientation is a hole",
         {ring({{0, 0}, {10, 0}, {10, 5}, {5, 3}, {5, 7}, {10, 5}, {10, 10}, {0, 10}})},
         {200, -20}},
        {"three nested squares: outer ring inside the hole is its own polygon",
         {ring({{0, 0}, {30, 0}, {30, 30}, {0, 30}}), ring({{5, 5}, {25, 5}, {25, 25}, {5, 25}}),
          ring({{10, 10}, {20, 10}, {20, 20}, {10, 20}})},
         {1800, -800, 200}},
        {"two squares sharing a side become one ring",
         {ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), ring({{10, 0}, {20, 0}, {20, 10}, {10, 10}})},
         {400}},
        {"overlapping squares: the overlap is outside under even-odd",
         {ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), ring({{5, 5}, {15, 5}, {15, 15}, {5, 15}})},
         {}},
        {"two squares side by side at one y",
         {ring({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), ring({{10, 0}, {14, 0}, {14, 4}, {10, 4}})},
         {32, 32}},
        {"square drawn twice cancels",
         {ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}})},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GeometryCollection out = correctPolygons(c.input);
        const test::PolygonVerdict v = test::judgeCorrection(c.input, out);
        EXPECT_TRUE(v.ok) << v.failure << "\n" << test::describe(out);
        // The overlap of 25 is removed from both squares, leaving 150, so the sums must total 300.
        // How that area is divided into rings is not fixed, hence only the total is compared; the
        // empty list in the table plays no part for this case.
        if (std::string(c.name).rfind("overlapping", 0) == 0) {
            // Two L-shaped rings touching at two points; only their areas are fixed.
            long long total = 0;
            for (const auto& r : out) {
                total += test::ringOrientationSum(r);
            }
            EXPECT_EQ(total, 2 * (100 + 100 - 2 * 25));
            continue;
        }
        std::vector<long long> sums;
        for (const auto& r : out) {
            sums.push_back(test::ringOrientationSum(r));
        }
        EXPECT_EQ(sums, c.sums) << test::describe(out);
    }
}

TEST(PolygonCorrection, BowTieShareTheCrossingPoint) {
    const GeometryCollection out = correctPolygons({ring({{0, 0}, {10, 10}, {10, 0}, {0, 10}})});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(hasPoint(out[0], 5, 5));
    EXPECT_TRUE(hasPoint(out[1], 5, 5));
    for (const auto& r : out) {
        // Three corners and the closing point: the crossing has cut the figure into two triangles.
        EXPECT_EQ(r.size(), 4u);
        EXPECT_EQ(r.front(), r.back());
    }
}

// --- ring tree and containment ----------------------------------------------

namespace {

// Builds a circular linked ring in the store. Each later point is inserted before the first
// vertex, which in a circle is the end, so walking next gives the order written. The ring is
// entered under its parent, or at the top level for null. Callers keep the returned pointer while
// creating more rings, so the store must not move rings it already holds.
OutputRing* makeRing(RingStore& store, std::initializer_list<std::pair<int, int>> pts, OutputRing* parent = nullptr) {
    OutputRing& r = store.createRing();
    for (auto [x, y] : pts) {
        if (!r.first) {
            r.first = &store.createVertex(&r, {x, y});
        } else {
            store.createVertexBefore(&r, {x, y}, r.first);
        }
    }
    r.parent = parent;
    store.childrenOf(parent).push_back(&r);
    return &r;
}

// Walking forward (0,0),(0,10),(10,10),(10,0) has a positive ringArea.
constexpr std::initializer_list<std::pair<int, int>> outer30 = {{0, 0}, {0, 30}, {30, 30}, {30, 0}};
// Walks the other way round from the two outer rings, so its area is negative and the store treats
// it as a hole.
constexpr std::initializer_list<std::pair<int, int>> hole20 = {{5, 5}, {25, 5}, {25, 25}, {5, 25}};
constexpr std::initializer_list<std::pair<int, int>> outer10 = {{10, 10}, {10, 20}, {20, 20}, {20, 10}};

}  // namespace

TEST(PolygonCorrectionTree, RingAreaAndStats) {
    RingStore store;
    OutputRing* r = makeRing(store, outer30);
    EXPECT_DOUBLE_EQ(r->area(), 900.0);
    EXPECT_FALSE(r->isHole());
    // The linked ring has no closing vertex; the count is 4 here, while emitted rings repeat the
    // first point.
    EXPECT_EQ(r->count(), 4u);
    EXPECT_EQ(r->box().maxX, 30);
    OutputRing* h = makeRing(store, hole20);
    EXPECT_DOUBLE_EQ(h->area(), -400.0);
    EXPECT_TRUE(h->isHole());
}

TEST(PolygonCorrectionTree, RebuildPlacesRingsUnderTheSmallestContainingRingOfTheOtherOrientation) {
    RingStore store;
    // Created from the inside out and all at the top level, so neither order of creation nor the
    // existing parents can lead to the right tree.
    OutputRing* small = makeRing(store, outer10);
    OutputRing* hole = makeRing(store, hole20);
    OutputRing* big = makeRing(store, outer30);
    rebuildRingTree(store);
    EXPECT_EQ(big->parent, nullptr);
    EXPECT_EQ(hole->parent, big);
    // The big ring also contains the small one but has the same orientation, so it may not be the
    // parent; the hole between them is.
    EXPECT_EQ(small->parent, hole);
    const auto polygons = emitPolygons(store);
    ASSERT_EQ(polygons.size(), 2u);
    EXPECT_EQ(polygons[0].size(), 2u);  // big with its hole
    EXPECT_EQ(polygons[1].size(), 1u);  // small, after the polygon holding the hole
    for (const auto& p : polygons) {
        for (const auto& r : p) {
            EXPECT_EQ(r.front(), r.back());
            // Four corners and the repeated first point.
            EXPECT_EQ(r.size(), 5u);
        }
    }
    // outer30 is linked counter-clockwise as seen on screen, yet the emitted ring must have a
    // positive sum, which means clockwise. The linked ring is thus written out against its walking
    // direction, and the hole is turned in the same way.
    EXPECT_GT(test::ringOrientationSum(polygons[0][0]), 0);
    EXPECT_LT(test::ringOrientationSum(polygons[0][1]), 0);
}

TEST(PolygonCorrectionTree, HoleWithoutARingAroundItIsAnError) {
    RingStore store;
    makeRing(store, hole20);
    // An outer ring exists but lies far from the hole, so the error must come from the containment
    // test and not merely from a lack of candidates.
    makeRing(store, {{100, 100}, {100, 110}, {110, 110}, {110, 100}});
    // The inner catch checks the text and throws again, so the outer macro can still check the
    // type.
    EXPECT_THROW(
        try { rebuildRingTree(store); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Could not properly place hole to a parent.");
            throw;
        },
        std::runtime_error);
}

TEST(PolygonCorrectionTree, DegenerateRingsAreDroppedByTheRebuild) {
    RingStore store;
    // The first ring has three vertices but no area, the second too few vertices to have any.
    OutputRing* line = makeRing(store, {{0, 0}, {5, 5}, {10, 10}});
    OutputRing* pair = makeRing(store, {{0, 0}, {5, 5}});
    OutputRing* square = makeRing(store, outer10);
    rebuildRingTree(store);
    // A dropped ring remains in the store with a null first vertex, and that is how a removed ring
    // is recognised. Code that goes through the rings has to allow for it.
    EXPECT_EQ(line->first, nullptr);
    EXPECT_EQ(pair->first, nullptr);
    EXPECT_NE(square->first, nullptr);
    ASSERT_EQ(emitPolygons(store).size(), 1u);
}

TEST(PolygonCorrectionTree, OrientationChecksOfAssignments) {
    // Orientation must alternate from parent to child. A null parent stands for the top level,
    // which takes only outer rings, so a hole placed there is refused with the same message as an
    // outer ring under an outer ring.
    struct Case {
        std::function<void(RingStore&, OutputRing*, OutputRing*, OutputRing*)> call;
        const char* message;
    } cases[] = {
        {[](RingStore& s, OutputRing* o, OutputRing*, OutputRing* o2) { assignChild(s, o2, o); },
         "Trying to assign a child that is the same orientation as the parent"},
        {[](RingStore& s, OutputRing*, OutputRing* h, OutputRing*) { assignChild(s, h, nullptr); },
         "Trying to assign a child that is the same orientation as the parent"},
        {[](RingStore& s, OutputRing* o, OutputRing*, OutputRing* o2) { reassignChild(s, o2, o); },
         "Trying to re-assign a child that is the same orientation as the parent"},
        {[](RingStore& s, OutputRing*, OutputRing* h, OutputRing*) { reassignChild(s, h, nullptr); },
         "Trying to re-assign a child that is the same orientation as the parent"},
    };
    for (const auto& c : cases) {
        // Each case gets its own store, so that a call which changed something before throwing
        // cannot influence the next.
        RingStore store;
        OutputRing* o = makeRing(store, outer30);
        OutputRing* h = makeRing(store, hole20);
        OutputRing* o2 = makeRing(store, outer10);
        try {
            c.call(store, o, h, o2);
            // Reached only when the call did not throw. The macro records the failure without
            // raising an exception, so the handler below does not run for it.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    RingStore store;
    OutputRing* o = makeRing(store, outer30);
    OutputRing* h = makeRing(store, hole20);
    reassignChild(store, h, o);
    EXPECT_EQ(h->parent, o);
    // h was the second ring at the top level, index 1. Its entry is nulled instead of erased,
    // which keeps the other positions valid, and loops over such lists have to skip nulls.
    EXPECT_EQ(store.topLevel[1], nullptr);  // the old entry is left as null
    EXPECT_EQ(o->children.front(), h);
}

TEST(PolygonCorrectionTree, ContainmentTests) {
    RingStore store;
    OutputRing* square = makeRing(store, {{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    OutputRing* inside = makeRing(store, {{2, 2}, {2, 4}, {4, 4}, {4, 2}});
    OutputRing* outside = makeRing(store, {{20, 2}, {20, 4}, {22, 4}, {22, 2}});
    // Every vertex of the triangle lies on the square's boundary.
    OutputRing* onBoundary = makeRing(store, {{0, 0}, {0, 10}, {10, 0}});
    // The first argument is the ring that might lie inside, the second the one that might contain
    // it.
    EXPECT_TRUE(ringContainsRing(inside, square));
    EXPECT_FALSE(ringContainsRing(square, inside));
    EXPECT_FALSE(ringContainsRing(outside, square));
    // The triangle shares all its vertices with the square's boundary, so testing vertices decides
    // nothing and a point from its interior has to be used.
    EXPECT_TRUE(ringContainsRing(onBoundary, square));
    EXPECT_EQ(locateIntegerPoint({5, 5}, square->first), PointLocation::Inside);
    EXPECT_EQ(locateIntegerPoint({10, 5}, square->first), PointLocation::OnBoundary);
    EXPECT_EQ(locateIntegerPoint({0, 0}, square->first), PointLocation::OnBoundary);
    EXPECT_EQ(locateIntegerPoint({11, 5}, square->first), PointLocation::Outside);
    // One step short of 10 still counts as on the edge; an exact comparison would call it inside.
    EXPECT_EQ(locatePoint(5.0, ulpsAway(10.0, -1), square->first), PointLocation::OnBoundary);
    EXPECT_EQ(locatePoint(5.0, 9.5, square->first), PointLocation::Inside);
    EXPECT_EQ(locateByInteriorTriangle(onBoundary->first, square->first), PointLocation::Inside);

    OutputRing* flat = makeRing(store, {{0, 0}, {5, 0}, {10, 0}});
    try {
        // Three collinear vertices span no triangle, so there is no interior point to try. The
        // function throws rather than guess an answer.
        locateByInteriorTriangle(flat->first, square->first);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not find a point within the polygon to test");
    }
}

TEST(PolygonCorrectionRepair, SelfTouchingRingSplitsAndNewRingsWaitForTheNextCall) {
    RingStore store;
    // Two loops of one orientation meeting at (5,5).
    OutputRing* o = makeRing(store, {{0, 0}, {0, 5}, {5, 5}, {5, 10}, {10, 10}, {10, 5}, {5, 5}, {5, 0}});
    // The return value says that there was a ring to process, not that one was split: the second
    // call below also gives true although the number of rings stays at 2. A caller has to repeat
    // the call until it returns false.
    EXPECT_TRUE(splitSelfTouchingRings(store, true));
    ASSERT_EQ(store.rings.size(), 2u);
    OutputRing* n = &store.rings[1];
    // The whole ring has area 50, and each loop is a square of 5 by 5 with four vertices, both
    // holding their own copy of (5,5).
    EXPECT_DOUBLE_EQ(o->area(), 25.0);
    EXPECT_DOUBLE_EQ(n->area(), 25.0);
    EXPECT_EQ(o->count(), 4u);
    EXPECT_EQ(n->count(), 4u);
    EXPECT_EQ(n->parent, nullptr);  // a sibling of o at the top level
    EXPECT_NE(std::find(store.topLevel.begin(), store.topLevel.end(), n), store.topLevel.end());
    // The flag marks a ring as dealt with. A ring created during the pass starts without it and is
    // picked up by the next call.
    EXPECT_TRUE(o->corrected);
    EXPECT_FALSE(n->corrected);
    EXPECT_TRUE(splitSelfTouchingRings(store, true));  // the new ring's turn
    EXPECT_FALSE(splitSelfTouchingRings(store, true));
    EXPECT_EQ(store.rings.size(), 2u);
}

// A split walks only the shorter loop and takes the longer one's area and
// count from the ring's stats, unless the ring owns a loop besides the one
// through its first vertex: then both loops are walked.
TEST(PolygonCorrectionRepair, SplitDerivesTheLongerLoopOnlyFromTrustworthyStats) {
    for (const bool stray : {false, true}) {
        RingStore store;
        // A square of 25 and a loop of 6 vertices (area 50) meeting at (5,5).
        OutputRing* o = makeRing(
            store, {{0, 0}, {0, 5}, {5, 5}, {5, 10}, {5, 15}, {10, 15}, {10, 10}, {10, 5}, {5, 5}, {5, 0}});
        // Deriving the longer loop means subtracting the shorter one from these totals: 75 - 25 =
        // 50 for the area and 10 - 4 = 6 for the count.
        ASSERT_DOUBLE_EQ(o->area(), 75.0);
        if (stray) {
            // Stats that describe some other loop of the ring.
            o->setStats(-999.0, 99, RingBox{-5, -5, 50, 50});
            o->strayLoops = true;
        }
        // Vertices 2 and 8 of the ring are the two copies of (5,5); the six vertices from u up to
        // but not including w form the larger loop.
        RingVertex* u = o->first->next->next;              // (5,5), entering the loop above
        RingVertex* w = u->next->next->next->next->next->next;  // (5,5), leaving it
        // A precondition of the split: both vertices must have the same coordinates.
        ASSERT_TRUE(u->at(*w));
        OutputRing* n = splitAtRepeatedPoint(store, u, w);
        ASSERT_NE(n, nullptr);
        // The larger loop stays with the old ring.
        EXPECT_DOUBLE_EQ(o->area(), 50.0) << stray;
        EXPECT_EQ(o->count(), 6u) << stray;
        // The box of the whole ring began at y 0, so it may not simply be kept for the part that
        // remains.
        EXPECT_EQ(o->box().minY, 5) << stray;
        EXPECT_EQ(o->box().maxY, 15) << stray;
        EXPECT_DOUBLE_EQ(n->area(), 25.0) << stray;
        EXPECT_EQ(n->count(), 4u) << stray;
        EXPECT_EQ(n->box().maxY, 5) << stray;
        // Goes once around the circle and stops when next returns to the first vertex. Each vertex
        // that moved must point to its new ring, or later steps would attribute it to the old one.
        for (RingVertex* v = n->first; v; v = v->next == n->first ? nullptr : v->next) {
            EXPECT_EQ(v->ring, n);
        }
    }
}

TEST(PolygonCorrectionRepair, ShorterOfTwoLoopsIsWalked) {
    RingStore store;
    OutputRing* big = makeRing(store, outer30);
    OutputRing* small = makeRing(store, {{1, 1}, {1, 2}, {2, 1}});
    // The second loop has 3 vertices against 4, so isA is false and count, area and box describe
    // the small ring.
    const ShorterLoop shorter = walkShorterLoop(big->first, small->first);
    EXPECT_FALSE(shorter.isA);
    EXPECT_FALSE(shorter.oneLoop);
    EXPECT_EQ(shorter.count, 3u);
    EXPECT_DOUBLE_EQ(shorter.area, small->area());
    EXPECT_EQ(shorter.box.maxX, 2);
    // Two vertices of one loop: the loop is walked whole and said to be one.
    const ShorterLoop same = walkShorterLoop(big->first, big->first->next);
    // oneLoop is the warning that the two vertices were not on separate loops. The figures then
    // cover the entire ring, 4 vertices and 900, and there is no second loop to derive.
    EXPECT_TRUE(same.oneLoop);
    EXPECT_EQ(same.count, 4u);
    EXPECT_DOUBLE_EQ(same.area, 900.0);
}

TEST(PolygonCorrectionRepair, InnerLoopOfTheOtherOrientationBecomesAHole) {
    RingStore store;
    // A square whose boundary runs into a triangle of the other orientation at (10,5).
    OutputRing* o = makeRing(store, {{0, 0}, {0, 10}, {10, 10}, {10, 5}, {5, 7}, {5, 3}, {10, 5}, {10, 0}});
    EXPECT_TRUE(splitSelfTouchingRings(store, true));
    ASSERT_EQ(store.rings.size(), 2u);
    OutputRing* n = &store.rings[1];
    // Before the split the area is 100 - 10 = 90. Taking away the triangle's -10 gives 90 + 10 =
    // 100, the full square.
    EXPECT_DOUBLE_EQ(o->area(), 100.0);
    EXPECT_DOUBLE_EQ(n->area(), -10.0);
    // The new ring has the opposite sign, so it goes beneath the old one; a loop of the same sign
    // becomes a sibling, as in the earlier test.
    EXPECT_EQ(n->parent, o);
}

// Linking fills the lowest null entry, unlinking nulls only the ring's own
// entry, and a ring absent from the list leaves it unchanged.
TEST(PolygonCorrectionTree, ChildListsReuseTheLowestFreeEntry) {
    RingStore store;
    std::vector<OutputRing*> r;
    for (int i = 0; i < 5; ++i) {
        r.push_back(&store.createRing());
        linkIntoList(store.topLevel, r.back());
    }
    // The five rings hold entries 0 to 4. Freeing 3 before 1 shows that the lowest entry is
    // reused, not the one freed first, and unlinking r[1] a second time must not free anything
    // else.
    unlinkFromList(store.topLevel, r[3]);
    unlinkFromList(store.topLevel, r[1]);
    unlinkFromList(store.topLevel, r[1]);
    OutputRing* stranger = &store.createRing();
    unlinkFromList(store.topLevel, stranger);
    EXPECT_EQ(store.topLevel[1], nullptr);
    EXPECT_EQ(store.topLevel[3], nullptr);
    // The first link fills entry 1 and the next one entry 3. After that nothing is free, so r[1]
    // is appended as entry 5 and does not get its former place back.
    linkIntoList(store.topLevel, stranger);
    EXPECT_EQ(store.topLevel[1], stranger);
    linkIntoList(store.topLevel, r[3]);
    EXPECT_EQ(store.topLevel[3], r[3]);
    linkIntoList(store.topLevel, r[1]);
    EXPECT_EQ(store.topLevel.size(), 6u);
    EXPECT_EQ(store.topLevel[5], r[1]);
    // Removing a parent frees its children's entries for the next rings.
    OutputRing* parent = r[0];
    OutputRing& a = store.createRing();
    OutputRing& b = store.createRing();
    linkIntoList(parent->children, &a);
    linkIntoList(parent->children, &b);
    // Removal nulls the entries in the parent's child list as well as the parent's own entry at
    // the top level. The child list itself stays usable, and b then takes entry 0, which a held
    // before.
    removeRing(store, parent);
    EXPECT_EQ(parent->children[0], nullptr);
    EXPECT_EQ(store.topLevel[0], nullptr);
    linkIntoList(parent->children, &b);
    EXPECT_EQ(parent->children[0], &b);
}

// The work of one call is bounded: the smallest figure with a crossing
// needs a few dozen steps, and a run allowed fewer ends with the limit error.
TEST(PolygonCorrection, WorkLimitEndsTheCall) {
    const GeometryCollection bowtie{ring({{0, 0}, {10, 10}, {10, 0}, {0, 10}})};
    EXPECT_EQ(correctPolygons(bowtie).size(), 2u);
    // A limit of 10 units is too little even for two crossing lines, and the distinct exception
    // type lets a caller tell exhausted work from other errors.
    EXPECT_THROW(correctPolygons(bowtie, 10), PolygonCorrectionLimitError);
    // The limit of one call does not leak into the next.
    EXPECT_EQ(correctPolygons(bowtie).size(), 2u);
    // With so little input the feature version gives the same rings as the plain call.
    EXPECT_EQ(correctFeaturePolygons(bowtie), correctPolygons(bowtie));
    // A ring crossing itself everywhere ends quickly, whatever its size.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> coordinate(0, 4095);
    // The time bound is the same for both sizes: it is the limit that ends the work, not the
    // number of vertices.
    for (int n : {1000, 5000}) {
        TilePointList hostile;
        for (int i = 0; i < n; ++i) {
            hostile.emplace_back(static_cast<std::int16_t>(coordinate(rng)),
                                 static_cast<std::int16_t>(coordinate(rng)));
        }
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(correctPolygons({hostile}), PolygonCorrectionLimitError) << n;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << n;
    }
}

// The banded locator answers as the walk over the whole ring does, on every
// grid point around loops that cross and touch themselves, boundary included.
// Free entries far apart, beyond one word of the free set, are reused lowest first.
TEST(PolygonCorrectionTree, ChildListsReuseTheLowestFreeEntryOfALongList) {
    RingStore store;
    std::vector<OutputRing*> r;
    for (int i = 0; i < 150; ++i) {
        r.push_back(&store.createRing());
        linkIntoList(store.topLevel, r.back());
    }
    // Freed out of order and far apart. With words of 64 bits these fall into words 2, 1, 0 and 1,
    // and 64 is the first bit of its word, where a wrong shift or carry would show.
    for (const int i : {130, 70, 5, 64}) {
        unlinkFromList(store.topLevel, r[i]);
    }
    // The four gaps are filled in ascending order; the next two rings find none and extend the
    // list to 150 and 151.
    for (const std::size_t expected : {5u, 64u, 70u, 130u, 150u, 151u}) {
        OutputRing* ring = &store.createRing();
        linkIntoList(store.topLevel, ring);
        // slot is the ring's own record of its position and must agree with the list, since both
        // are checked against the same value.
        EXPECT_EQ(ring->slot, expected);
        EXPECT_EQ(store.topLevel[expected], ring);
    }
}

TEST(PolygonCorrectionTree, RingLocatorAgreesWithTheWalk) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coordinate(0, 24);
    int compared = 0;
    for (int round = 0; round < 60; ++round) {
        RingStore store;
        OutputRing& r = store.createRing();
        // Sizes run from 4 to 53 vertices over the rounds.
        const int n = 4 + round % 50;
        for (int i = 0; i < n; ++i) {
            // Every third round stretches y by 40, up to 960, so that both compact and tall rings
            // are tried. The small grid makes repeated vertices and touching edges frequent.
            const WidePoint p{coordinate(rng), coordinate(rng) * (round % 3 == 0 ? 40 : 1)};
            if (!r.first) {
                r.first = &store.createVertex(&r, p);
            } else {
                store.createVertexBefore(&r, p, r.first);
            }
        }
        // Starts from the second vertex, and so does the walk it is compared with; the loop is the
        // same from any of its vertices.
        const RingLocator locator(r.first->next);
        // Makes sure that the answers compared below come from an indexed locator.
        ASSERT_TRUE(locator.indexed());
        // The range goes beyond the ring on all sides, so outside points are covered along with
        // inside and boundary ones.
        for (int y = -1; y <= 26 * (round % 3 == 0 ? 40 : 1); ++y) {
            for (int x = -1; x <= 26; ++x) {
                ASSERT_EQ(locator.locate({x, y}), locateIntegerPoint({x, y}, r.first->next))
                    << "round " << round << " at " << x << "," << y;
                ++compared;
            }
        }
    }
    // The unstretched rounds give 40 * 28 * 28 = 31360 comparisons, so passing this bound needs
    // some of the tall rings as well.
    EXPECT_GT(compared, 40000);
}

// Rings that wander and cross themselves locally (a random walk) are corrected
// in work that grows far slower than the square of their size: 5,000 vertices
// stay within the limit, and the result keeps the even-odd region.
TEST(PolygonCorrection, WanderingRingsStayWithinTheWorkLimit) {
    // The engine is seeded inside, so each call starts afresh and the longer walk begins with the
    // same vertices as the shorter one.
    const auto walk = [](int n) {
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> step(-64, 64);
        int x = 2048, y = 2048;
        TilePointList r;
        for (int i = 0; i < n; ++i) {
            // Steps of at most 64 keep crossings local, and clamping holds the walk on the tile,
            // where it may run along the border.
            x = std::clamp(x + step(rng), 0, 4096);
            y = std::clamp(y + step(rng), 0, 4096);
            r.emplace_back(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
        }
        return GeometryCollection{r};
    };
    const GeometryCollection small = walk(1000);
    const test::PolygonVerdict verdict = test::judgeCorrection(small, correctPolygons(small));
    EXPECT_TRUE(verdict.ok) << verdict.failure;
    EXPECT_GT(correctPolygons(walk(5000)).size(), 1000u);

    // The least work limit that lets the ring of 1,000 vertices through; five
    // times the vertices may take about six times that at n log n, and over
    // twenty at the square, which a large ring's holes splitting off one by
    // one gave when every split walked the whole ring.
    std::uint64_t low = 1, high = polygonCorrectionWorkLimit;
    // Binary search for the smallest limit that succeeds: limits below low are known to fail, and
    // high is lowered only to limits that worked. It relies on success at one limit meaning
    // success at any larger one. As limit is always below high, each round shrinks the range and
    // the loop ends with low equal to high.
    while (low < high) {
        const std::uint64_t limit = low + (high - low) / 2;
        try {
            correctPolygons(small, limit);
            high = limit;
        } catch (const PolygonCorrectionLimitError&) {
            low = limit + 1;
        }
    }
    // If no limit below the maximum had worked, low would have ended there and the comparison
    // after this would mean nothing.
    ASSERT_LT(low, polygonCorrectionWorkLimit);
    // 17 lies well above the factor of about six for n log n growth, yet below the twenty and more
    // of quadratic growth, so the test tells the two apart without being tight.
    EXPECT_NO_THROW(correctPolygons(walk(5000), 17 * low)) << "work for 1,000 vertices: " << low;
}

// A valid polygon with many holes (lakes in a country) meets ever more edges
// at each step of the sweep: a feature is allowed work by its size, so a grid
// of 19,600 holes is corrected whole, while a ring of 20,000 random vertices,
// crossing itself everywhere, is still given up quickly.
TEST(PolygonCorrection, FeaturesAreAllowedWorkByTheirSize) {
    constexpr int n = 140;
    GeometryCollection rings;
    rings.push_back(ring({{0, 0}, {8000, 0}, {8000, 8000}, {0, 8000}}));
    // A cell is about 57 units wide and a hole reaches about 17 from its centre, so neighbouring
    // holes stay some 23 units apart and do not touch.
    const double cell = 8000.0 / n;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            TilePointList hole;
            for (int k = 0; k < 6; ++k) {
                // The negative angle makes the holes run against the outer ring, as a valid
                // polygon has them.
                const double angle = -2 * std::numbers::pi * k / 6;
                hole.emplace_back(static_cast<std::int16_t>(cell * (i + 0.5) + cell * 0.3 * std::cos(angle)),
                                  static_cast<std::int16_t>(cell * (j + 0.5) + cell * 0.3 * std::sin(angle)));
            }
            hole.push_back(hole.front());
            rings.push_back(hole);
        }
    }
    // Without this the test could lose its point unnoticed: if the plain limit ever sufficed, the
    // larger allowance would no longer be exercised.
    EXPECT_THROW(correctPolygons(rings), PolygonCorrectionLimitError) << "the grid no longer needs more than the base";
    const GeometryCollection corrected = correctFeaturePolygons(rings);
    ASSERT_EQ(corrected.size(), rings.size());
    // Valid already: the same region, the outer ring and every hole kept.
    const auto absoluteAreas = [](const GeometryCollection& all) {
        std::vector<double> areas;
        for (const TilePointList& r : all)
            areas.push_back(std::abs(ringSignedArea(r)));
        std::sort(areas.begin(), areas.end());
        return areas;
    };
    EXPECT_EQ(absoluteAreas(corrected), absoluteAreas(rings));
    EXPECT_EQ(std::abs(ringSignedArea(corrected.front())), std::abs(ringSignedArea(rings.front())));

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coordinate(0, 4095);
    TilePointList hostile;
    for (int i = 0; i < 20000; ++i) {
        hostile.emplace_back(static_cast<std::int16_t>(coordinate(rng)), static_cast<std::int16_t>(coordinate(rng)));
    }
    const auto started = std::chrono::steady_clock::now();
    // Where correctPolygons throws the limit error, the feature version gives back no rings, so
    // its callers must expect an empty result for non-empty input.
    EXPECT_TRUE(correctFeaturePolygons({hostile}).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}
