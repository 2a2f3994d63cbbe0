/*
 * Tests shapes at known pixel positions against ScreenCollisionIndex and its cell grid: what fits,
 * what counts as offscreen and which shapes are kept. Placing only asks and fills a list of screen
 * shapes; the shape becomes an obstacle when insertFeature gets that list. The list holds the
 * latest place call, so an insert has to follow the place it belongs to. The last test compares
 * the grid with GEOS on random boxes and circles.
 */
#include "collision_test_support.hpp"

#include <vdr/layout/label_plane_projection.hpp>
#include <vdr/layout/placed_symbol.hpp>
#include <vdr/layout/screen_collision_index.hpp>

#include <geos_c.h>
#include <gtest/gtest.h>

#include <random>

using namespace vdr;
using namespace vdr::test;

namespace {

// An index with the matrices and the shape list that its calls need. The tests use it flat and in
// continuous mode, where the margin is the 100 that paddedBox counts on.
struct Index {
    // Members are set up in the order they are declared: the index and the tile matrix read the
    // state, and the label plane reads the tile matrix. Keep this order.
    TransformState state;
    ScreenCollisionIndex index;
    mat4 tile;
    mat4 labelPlane;
    // Line labels get their line and glyph positions from here; box tests leave it as it is.
    PlacedSymbol symbol;

    explicit Index(MapMode mode = MapMode::Continuous, double pitch = 0)
        : state(viewport(400, 300, pitch)),
          index(state, mode),
          tile(pixelTileMatrix(state)),
          labelPlane(labelPlaneMatrix(tile, false, false, state, 1)) {}

    // Asks whether the shape fits, without storing it, so the same shape can be asked about again
    // and again.
    PlaceResult place(const CollisionShape& shape, bool allowOverlap = false,
                      const std::optional<ScreenRect>& edges = std::nullopt,
                      const std::optional<CollisionGroupPredicate>& predicate = std::nullopt, bool debug = false) {
        // Afterwards the list holds the shapes of this call and none from an earlier one.
        shapes.clear();
        return index.placeFeature(shape, {0, 0}, tile, labelPlane, 1, symbol, 1, 24, allowOverlap, false, debug, edges,
                                  predicate, shapes);
    }
    std::vector<ScreenShape> shapes;
};

// Tile coordinates of a box whose padded corners are given (the margin is 100).
CollisionShape paddedBox(float x1, float y1, float x2, float y2) {
    // The index adds the margin back, so a box given as 150 to 170 is sent as 50 to 70 and comes
    // out at 150 to 170.
    return boxShape(0, 0, x1 - 100, y1 - 100, x2 - 100, y2 - 100);
}

}  // namespace

// The margin is 100 when flat and 200 at a pitch, but tile mode has 1024 at either. The grid grows
// by it on each side.
TEST(ScreenCollisionIndex, MarginByModeAndPitch) {
    struct Case {
        MapMode mode;
        double pitch;
        float margin;
    };
    for (const Case& c :
         {Case{MapMode::Continuous, 0, 100}, Case{MapMode::Continuous, 0.5, 200}, Case{MapMode::Static, 0.3, 200},
          Case{MapMode::Static, 0, 100}, Case{MapMode::Tile, 0, 1024}, Case{MapMode::Tile, 0.6, 1024}}) {
        const ScreenCollisionIndex index(viewport(400, 300, c.pitch), c.mode);
        EXPECT_EQ(index.getMargin(), c.margin) << int(c.mode) << " " << c.pitch;
        EXPECT_EQ(index.placed().width, 400 + 2 * c.margin);
        EXPECT_EQ(index.placed().height, 300 + 2 * c.margin);
        // Cells are 25 wide and a partly filled column counts in full: 600 / 25 gives 24, while
        // 2448 / 25 = 97.92 gives 98.
        EXPECT_EQ(index.placed().columns, std::uint32_t(std::ceil((400 + 2 * c.margin) / 25)));
    }
}

// Grid coordinates run from 0 to 600 and 0 to 500, with the viewport at 100 to 500 and 100 to 400.
// A box outside the grid is refused even with overlap allowed; one that only lies in the margin is
// placed but offscreen.
TEST(ScreenCollisionIndex, BoxEdgeRules) {
    struct Case {
        const char* name;
        float x1, y1, x2, y2;
        bool allowOverlap;
        bool placed, offscreen;
    };
    const Case cases[] = {
        {"right edge at -0.5", -20, 150, -0.5f, 170, true, false, false},
        {"right edge at 0 is in the grid", -20, 150, 0, 170, false, true, true},
        {"on screen", 150, 150, 170, 170, false, true, false},
        {"in the margin only", 510, 150, 520, 170, false, true, true},
        {"left edge at the grid's right end", 600, 150, 610, 170, true, false, false},
        {"below the grid", 150, 500, 170, 510, true, false, false},
    };
    for (const Case& c : cases) {
        // A new index for each case keeps the boxes from meeting one another.
        Index i;
        const PlaceResult r = i.place(paddedBox(c.x1, c.y1, c.x2, c.y2), c.allowOverlap);
        EXPECT_EQ(r.placed, c.placed) << c.name;
        EXPECT_EQ(r.offscreen, c.offscreen) << c.name;
        // The shape is reported whether or not the box was placed, so these checks hold for
        // refused boxes too.
        ASSERT_EQ(i.shapes.size(), 1u);
        EXPECT_EQ(i.shapes[0].kind, ScreenShape::Box);
        EXPECT_FLOAT_EQ(i.shapes[0].values[0], c.x1) << c.name;
        EXPECT_FLOAT_EQ(i.shapes[0].values[3], c.y2) << c.name;
    }
}

TEST(ScreenCollisionIndex, TouchingBoxesCollideTouchingCirclesDoNot) {
    Index i;
    const CollisionShape placed = paddedBox(200, 200, 220, 220);
    ASSERT_TRUE(i.place(placed).placed);
    // Uses the list filled by the place call just above. Placing anything else in between would
    // store the wrong position.
    i.index.insertFeature(placed, i.shapes, false, 7, 0);
    EXPECT_FALSE(i.place(paddedBox(220, 205, 240, 215)).placed);
    // The boxes share only the corner 200, 220, and that is enough to collide.
    EXPECT_FALSE(i.place(paddedBox(180, 220, 200, 240)).placed);
    EXPECT_TRUE(i.place(paddedBox(220.01f, 205, 240, 215)).placed);
    // Overlap allowed: placed over it.
    EXPECT_TRUE(i.place(paddedBox(205, 205, 215, 215), true).placed);

    // The grid is used directly here, without margin or projection.
    ScreenCollisionIndex::Grid grid(100, 100, 25);
    grid.insertCircle(featureRef(), {50, 50, 10});
    const auto all = [](const IndexedFeatureRef&) { return true; };
    EXPECT_FALSE(grid.hitTest(ScreenCollisionIndex::Grid::Circle{70, 50, 10}, all));
    // The centres are 19.9 apart with radii adding up to 20. At 70 the distance is exactly 20,
    // which does not count.
    EXPECT_TRUE(grid.hitTest(ScreenCollisionIndex::Grid::Circle{69.9f, 50, 10}, all));
    // A box touching the circle counts.
    EXPECT_TRUE(grid.hitTest(ScreenCollisionIndex::Grid::Box{60, 45, 70, 55}, all));
    // The nearest point of the box is 10.1 from the centre, just past the radius of 10.
    EXPECT_FALSE(grid.hitTest(ScreenCollisionIndex::Grid::Box{60.1f, 45, 70, 55}, all));
}

TEST(ScreenCollisionIndex, AvoidEdgesKeepsBoxesInsideTheTile) {
    Index i;
    // In padded coordinates, like the boxes. The near edges belong to the allowed area, so a box
    // starting at 150 passes.
    const ScreenRect edges{150, 150, 300, 300};
    EXPECT_TRUE(i.place(paddedBox(150, 160, 170, 180), false, edges).placed);
    // One pixel over the left edge is enough, and allowing overlap does not lift the rule.
    EXPECT_FALSE(i.place(paddedBox(149, 160, 170, 180), true, edges).placed);
    // The far edges are exclusive.
    EXPECT_FALSE(i.place(paddedBox(280, 160, 300, 180), true, edges).placed);
}

TEST(ScreenCollisionIndex, TileEdgeCrossings) {
    Index i;
    const ScreenRect t{100, 100, 300, 300};
    struct Case {
        const char* name;
        float x1, y1, x2, y2;
        std::uint8_t borders;
        std::int32_t sectionLength;
    };
    // Here 1 stands for a cut by the bottom edge and 2 for one by the left or right edge, added
    // when both occur. The length is the shorter piece of the box, without its fraction: 290 to
    // 330 cut at 300 leaves 10 and 30, so 10. A cut by the bottom edge alone gives length 0.
    const Case cases[] = {
        {"inside", 150, 150, 200, 200, 0, 0},
        {"bottom edge only", 150, 290, 200, 310, 1, 0},
        {"left edge by 12.7", 87.3f, 150, 150, 200, 2, 12},
        {"right edge", 290, 150, 330, 200, 2, 10},
        {"left and bottom", 87.3f, 290, 150, 330, 3, 10},
        {"touching the left edge", 100, 150, 150, 200, 0, 0},
    };
    for (const Case& c : cases) {
        const CollisionShape s = paddedBox(c.x1, c.y1, c.x2, c.y2);
        const TileEdgeCrossing r = i.index.crossesTileEdge(s.boxes[0], {0, 0}, i.tile, 1, t);
        EXPECT_EQ(r.borders, c.borders) << c.name;
        EXPECT_EQ(r.sectionLength, c.sectionLength) << c.name;
    }
    // The tile starts at pixel 0 and is 8192 units wide, one pixel each, so with the margin it
    // runs from 100 to 8292.
    const ScreenRect bounds = i.index.projectTileBoundaries(i.tile);
    EXPECT_FLOAT_EQ(bounds.x1, 100);
    EXPECT_FLOAT_EQ(bounds.y1, 100);
    EXPECT_FLOAT_EQ(bounds.x2, 8292);
    EXPECT_FLOAT_EQ(bounds.y2, 8292);
}

namespace {

// A line label along y = 150 from x 0 to 400 with its anchor at x 200, and
// circles every `spacing` tile units at signed distances around it.
CollisionShape lineShape(int circles, float spacing, float radius = 5) {
    CollisionShape shape(featureRef(), true);
    for (int k = 0; k < circles; ++k) {
        // The division drops the fraction. Five circles 15 apart lie at -30 to 30 around the
        // anchor, but eight circles 5 apart run from -20 to 15, one short on the right.
        const float d = (k - circles / 2) * spacing;
        // The last value is the signed distance along the line, which decides whether a circle
        // lies under the text.
        shape.boxes.push_back({200 + d, 150, -radius, -radius, radius, radius, d});
    }
    return shape;
}

// The glyph offsets give the ends of the text, measured from the anchor in the middle of the line.
PlacedSymbol lineSymbol(std::vector<float> glyphOffsets) {
    PlacedSymbol symbol;
    symbol.anchorPoint = {200, 150};
    symbol.line = {{0, 150}, {400, 150}};
    // One distance for each point of the line: both ends are 200 away from the anchor.
    symbol.tileDistances = {200, 200};
    symbol.glyphOffsets = std::move(glyphOffsets);
    return symbol;
}

// In these lists 0 means a circle left unused and 2 one that was used.
std::vector<int> kinds(const std::vector<ScreenShape>& shapes) {
    std::vector<int> out;
    for (const auto& s : shapes)
        out.push_back(s.kind);
    return out;
}

}  // namespace

// The text reaches from -20 to 20, so of the circles at -30, -15, 0, 15 and 30 the middle three
// are used.
TEST(ScreenCollisionIndex, LineLabelsUseTheCirclesBetweenTheirEnds) {
    Index i;
    i.symbol = lineSymbol({-20, 20});
    const CollisionShape shape = lineShape(5, 15);
    PlaceResult r = i.place(shape);
    EXPECT_TRUE(r.placed);
    EXPECT_FALSE(r.offscreen);
    EXPECT_EQ(kinds(i.shapes), (std::vector<int>{0, 2, 2, 2, 0}));
    // The circle at -15 lies at x 185, and the margin is added.
    EXPECT_FLOAT_EQ(i.shapes[1].values[0], 100 + 185);
    EXPECT_FLOAT_EQ(i.shapes[1].values[1], 250);
    EXPECT_FLOAT_EQ(i.shapes[1].values[2], 5);

    // Ends that do not fit on the line: nothing is stored.
    i.symbol = lineSymbol({-300, 300});
    r = i.place(shape);
    EXPECT_FALSE(r.placed);
    // The line has only 200 on either side and cannot hold ends at 300. The list still has one
    // entry for each circle, so it keeps matching the boxes of the shape.
    EXPECT_EQ(kinds(i.shapes), (std::vector<int>(5, 0)));

    // No circles at all.
    i.symbol = lineSymbol({-20, 20});
    r = i.place(CollisionShape(featureRef(), true));
    EXPECT_FALSE(r.placed);
    // With no circle on screen, the label counts as offscreen.
    EXPECT_TRUE(r.offscreen);
}

// A circle nearer than about 7.07 to the last one used is skipped. At spacing 5 that drops every
// second one, since the next is 10 away, but the end of the text must stay covered.
TEST(ScreenCollisionIndex, TightlyPackedCirclesAreThinnedButTheLastIsKept) {
    Index i;
    i.symbol = lineSymbol({-20, 20});
    // Circles 5 apart with radius 5: closer than radius * sqrt(2).
    const CollisionShape shape = lineShape(9, 5);
    ASSERT_TRUE(i.place(shape).placed);
    // At -20 and 20 the circles still count; 15 stays because 20 is not strictly inside the ends.
    EXPECT_EQ(kinds(i.shapes), (std::vector<int>{2, 0, 2, 0, 2, 0, 2, 2, 2}));
    // These circles end at 15. It is only 5 from the one at 10, yet it is used because no circle
    // comes after it.
    const CollisionShape even = lineShape(8, 5);
    ASSERT_TRUE(i.place(even).placed);
    EXPECT_EQ(kinds(i.shapes), (std::vector<int>{2, 0, 2, 0, 2, 0, 2, 2}));
}

TEST(ScreenCollisionIndex, CollisionDebugReportsEveryUsableCircle) {
    Index i;
    i.symbol = lineSymbol({-20, 20});
    // Covers x 280 to 290 and y 240 to 260, where the circle at -15 has its centre, 285, 250.
    const CollisionShape obstacle = paddedBox(280, 240, 290, 260);
    ASSERT_TRUE(i.place(obstacle).placed);
    i.index.insertFeature(obstacle, i.shapes, false, 1, 0);

    const CollisionShape shape = lineShape(5, 15);
    PlaceResult r = i.place(shape);
    EXPECT_FALSE(r.placed);
    EXPECT_FALSE(r.offscreen);
    // The walk ends at the first collision. The colliding circle is already in the list and the
    // later ones are not reached.
    EXPECT_EQ(kinds(i.shapes), (std::vector<int>{0, 2, 0, 0, 0}));

    // With debug on, the walk goes on after the collision so that all usable circles can be drawn.
    // The answer is still no.
    r = i.place(shape, false, std::nullopt, std::nullopt, true);
    EXPECT_FALSE(r.placed);
    EXPECT_EQ(kinds(i.shapes), (std::vector<int>{0, 2, 2, 2, 0}));

    // Inserting stores every used circle.
    i.index.insertFeature(shape, i.shapes, false, 2, 0);
    const auto all = [](const IndexedFeatureRef&) { return true; };
    // The circle at 15 has its centre at x 315, away from the obstacle, so this hit can only come
    // from the label.
    EXPECT_TRUE(i.index.placed().hitTest(ScreenCollisionIndex::Grid::Circle{315, 250, 1}, all));
}

// What gets stored follows the list of screen shapes and not the shape itself, so an empty list
// leaves the grid unchanged.
TEST(ScreenCollisionIndex, InsertingWithoutShapesInsertsNothing) {
    Index i;
    const auto all = [](const IndexedFeatureRef&) { return true; };
    const ScreenCollisionIndex::Grid::Box everything{-1, -1, 10000, 10000};
    i.index.insertFeature(paddedBox(150, 150, 160, 160), {}, false, 1, 0);
    EXPECT_FALSE(i.index.placed().hitTest(everything, all));
    // Ignored labels go to their own grid and never block.
    const CollisionShape s = paddedBox(150, 150, 160, 160);
    ASSERT_TRUE(i.place(s).placed);
    // The third argument picks the grid for ignored labels. Placing the same box again then works,
    // where an entry in the placed grid would refuse it.
    i.index.insertFeature(s, i.shapes, true, 1, 0);
    EXPECT_TRUE(i.index.ignored().hitTest(everything, all));
    EXPECT_FALSE(i.index.placed().hitTest(everything, all));
    EXPECT_TRUE(i.place(s).placed);
}

TEST(ScreenCollisionIndex, GroupPredicatesAndWholeGridQueries) {
    ScreenCollisionIndex::Grid grid(200, 200, 25);
    // Group 1 gets a box at x 10 to 15 and group 2 gets two equal ones at 20 to 25.
    for (std::uint16_t group : {1, 2, 2}) {
        IndexedFeatureRef key = featureRef(group);
        key.collisionGroup = group;
        grid.insertBox(key, {10.0f * group, 10, 10.0f * group + 5, 15});
    }
    // Read right after the first query, because groupTwo goes on counting in the later ones.
    int calls = 0;
    const auto groupTwo = [&](const IndexedFeatureRef& key) {
        ++calls;
        return key.collisionGroup == 2;
    };
    // The box covers the whole grid. The group 1 entry is asked about and refused, the first of
    // group 2 is accepted, and the second is never reached.
    EXPECT_TRUE(grid.hitTest(ScreenCollisionIndex::Grid::Box{-5, -5, 300, 300}, groupTwo));
    // The first matching element ends the walk.
    EXPECT_EQ(calls, 2);
    const auto groupThree = [](const IndexedFeatureRef& key) { return key.collisionGroup == 3; };
    EXPECT_FALSE(grid.hitTest(ScreenCollisionIndex::Grid::Box{-5, -5, 300, 300}, groupThree));
    // Reaches only to x 12, so it meets the box of group 1 alone. The next query reaches 22 and
    // meets group 2.
    EXPECT_FALSE(grid.hitTest(ScreenCollisionIndex::Grid::Box{0, 0, 12, 20}, groupTwo));
    EXPECT_TRUE(grid.hitTest(ScreenCollisionIndex::Grid::Box{0, 0, 22, 20}, groupTwo));

    // Through placeFeature: a predicate of another group sees nothing.
    Index i;
    const CollisionShape s = paddedBox(150, 150, 160, 160);
    ASSERT_TRUE(i.place(s).placed);
    // Stored under group 5, so the outcome below depends on which group the predicate looks for.
    i.index.insertFeature(s, i.shapes, false, 1, 5);
    EXPECT_TRUE(i.place(s, false, std::nullopt, CollisionGroupPredicate(groupThree)).placed);
    const CollisionGroupPredicate groupFive = [](const IndexedFeatureRef& key) { return key.collisionGroup == 5; };
    EXPECT_FALSE(i.place(s, false, std::nullopt, groupFive).placed);
}

namespace {

// Owns one GEOS context. The geometries made here belong to the caller and must be destroyed
// through the same handle before this object ends.
struct Geos {
    GEOSContextHandle_t h = GEOS_init_r();
    ~Geos() { GEOS_finish_r(h); }
    GEOSGeometry* box(float x1, float y1, float x2, float y2) const {
        return GEOSGeom_createRectangle_r(h, x1, y1, x2, y2);
    }
    // The disc is a polygon with 64 segments to a quarter circle, lying just inside the true
    // circle. At radius 40 the difference is about 0.003, far less than the tolerance of the
    // comparison.
    GEOSGeometry* disc(float x, float y, float r) const {
        GEOSGeometry* p = GEOSGeom_createPointFromXY_r(h, x, y);
        GEOSGeometry* d = GEOSBuffer_r(h, p, r, 64);
        GEOSGeom_destroy_r(h, p);
        return d;
    }
    double distance(const GEOSGeometry* a, const GEOSGeometry* b) const {
        double d = 0;
        GEOSDistance_r(h, a, b, &d);
        return d;
    }
    // Gives 0 for a point inside the shape. The temporary point is destroyed here, while the shape
    // stays with the caller.
    double distanceToPoint(const GEOSGeometry* a, float x, float y) const {
        GEOSGeometry* p = GEOSGeom_createPointFromXY_r(h, x, y);
        const double d = distance(a, p);
        GEOSGeom_destroy_r(h, p);
        return d;
    }
    // GEOS returns 1 for true, 0 for false and 2 on an error, so the comparison keeps an error
    // from counting as a hit.
    bool intersects(const GEOSGeometry* a, const GEOSGeometry* b) const { return GEOSIntersects_r(h, a, b) == 1; }
};

}  // namespace

TEST(ScreenCollisionIndex, CellGridAgreesWithGeosOnRandomShapes) {
    using Grid = ScreenCollisionIndex::Grid;
    Geos geos;
    // The fixed seed repeats the same shapes on each run, so a failing query number can be looked
    // at again.
    std::mt19937 random(41);
    // Positions go beyond the 500 by 400 grid on all sides, which brings in shapes and queries
    // partly or wholly outside it.
    std::uniform_real_distribution<float> position(-60, 560), size(1, 80), radius(1, 40);
    Grid grid(500, 400, 25);
    // Keeps centre and radius next to the geometry, because distances to circles are worked out
    // from them and not from the polygon. Boxes leave these at 0.
    struct Stored {
        GEOSGeometry* geometry;
        bool circle;
        float x, y, r;
        std::uint16_t group;
    };
    std::vector<Stored> stored;
    for (int k = 0; k < 80; ++k) {
        IndexedFeatureRef key = featureRef(k);
        key.collisionGroup = std::uint16_t(k % 3);
        // Odd numbers are circles and even ones boxes, and the groups 0 to 2 go round among both.
        if (k % 2) {
            const float x = position(random), y = position(random), r = radius(random);
            grid.insertCircle(key, {x, y, r});
            stored.push_back({geos.disc(x, y, r), true, x, y, r, key.collisionGroup});
        } else {
            const float x = position(random), y = position(random), w = size(random), h = size(random);
            grid.insertBox(key, {x, y, x + w, y + h});
            stored.push_back({geos.box(x, y, x + w, y + h), false, 0, 0, 0, key.collisionGroup});
        }
    }
    int hits = 0, misses = 0;
    for (int q = 0; q < 1500; ++q) {
        const bool circleQuery = q % 2;
        // Group 3 accepts everything and the others accept only their own. As odd queries are
        // circles, these ask with group 1 or 3, and boxes with 0 or 2.
        const std::uint16_t group = std::uint16_t(q % 4);
        const auto accepts = [&](const IndexedFeatureRef& key) { return group == 3 || key.collisionGroup == group; };
        GEOSGeometry* query;
        bool got;
        const float x = position(random), y = position(random);
        float r = 0, bx1, by1, bx2, by2;
        if (circleQuery) {
            r = radius(random) / 2;
            query = geos.disc(x, y, r);
            bx1 = x - r, by1 = y - r, bx2 = x + r, by2 = y + r;
            got = grid.hitTest(Grid::Circle{x, y, r}, accepts);
        } else {
            const float w = size(random) / 2, h = size(random) / 2;
            query = geos.box(x, y, x + w, y + h);
            bx1 = x, by1 = y, bx2 = x + w, by2 = y + h;
            got = grid.hitTest(Grid::Box{x, y, x + w, y + h}, accepts);
        }
        bool expected = false, ambiguous = false;
        // A query off the grid meets nothing, whatever lies out there.
        const bool offGrid = bx1 >= 500 || by1 >= 400 || bx2 < 0 || by2 < 0;
        // Off the grid the list is empty and the expected answer stays false. The limits match the
        // box edge rules: an edge at 0 is still in, one at 500 is out.
        for (const Stored& s : offGrid ? std::vector<Stored>{} : stored) {
            if (!(group == 3 || s.group == group))
                continue;
            // Exact distances decide, with the buffered discs as the judge away from tangency.
            double gap;
            // A negative gap means overlap. Centres 30 apart with radii 10 and 15 leave 5, a miss.
            // A centre inside a box has distance 0, so the gap is minus the radius. Two boxes need
            // no distance, and 1 or -1 keeps them clear of the tolerance.
            if (circleQuery && s.circle)
                gap = std::hypot(double(x) - s.x, double(y) - s.y) - (r + s.r);
            else if (circleQuery)
                gap = geos.distanceToPoint(s.geometry, x, y) - r;
            else if (s.circle)
                gap = geos.distanceToPoint(query, s.x, s.y) - s.r;
            else
                gap = geos.intersects(query, s.geometry) ? -1 : 1;
            // Close to touching, rounding and the polygon discs could tip the answer either way.
            // One such shape can change the result of the whole query, so the query is dropped.
            if (std::abs(gap) < 0.05) {
                ambiguous = true;
                break;
            }
            const bool meets = (circleQuery || s.circle) ? geos.intersects(query, s.geometry) : gap < 0;
            // The two ways of judging must agree before either is held against the grid.
            EXPECT_EQ(meets, gap < 0);
            expected = expected || meets;
        }
        // Comes before the skip below, so that dropped queries free their geometry too.
        GEOSGeom_destroy_r(geos.h, query);
        if (ambiguous)
            continue;
        EXPECT_EQ(got, expected) << "query " << q;
        (expected ? hits : misses)++;
    }
    // Makes sure both answers came up often. A grid that always gave the same one could otherwise
    // pass on one-sided queries.
    EXPECT_GT(hits, 200);
    EXPECT_GT(misses, 200);
    // The stored geometries are freed while the context still exists.
    for (auto& s : stored)
        GEOSGeom_destroy_r(geos.h, s.geometry);
}
