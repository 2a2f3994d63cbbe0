/*
 * Checks triangulations by the area they cover rather than by a fixed list of triangles, so the
 * triangulator is free to choose its diagonals. Valid polygons, whether handwritten, random or
 * read from fixtures, mostly go through expectExactCover, which hands the indices to
 * judgeTriangulation and compares areas. Input that is not a valid polygon has no area to compare
 * with, so there the tests only ask for no exception, whole triangles or indices within range. The
 * random tests use fixed seeds, and each polygon gets a fresh triangulator.
 */
#include "tile/polygon_judge.hpp"
#include "triangulation_judge.hpp"

#include <vdr/geometry/polygon_correction.hpp>
#include <vdr/renderer/buckets/ear_clip_triangulator.hpp>
#include <vdr/tile/pbf_tile_data.hpp>
#include <vdr/util/tile_geometry_util.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

using namespace vdr;
using vdr::test::judgeTriangulation;

namespace {

// Takes plain ints so that the cases stay readable; values must fit into 16 signed bits, as the
// casts do not check.
TilePointList ring(std::initializer_list<std::pair<int, int>> points) {
    TilePointList r;
    for (auto [x, y] : points) {
        r.emplace_back(std::int16_t(x), std::int16_t(y));
    }
    return r;
}

// A star-shaped ring around (cx, cy): sorted angles and radii in [r0, r1], so it never crosses itself.
TilePointList starRing(std::mt19937& rng, double cx, double cy, double r0, double r1, int n, bool clockwise) {
    std::uniform_real_distribution<double> radius(r0, r1);
    TilePointList r;
    for (int i = 0; i < n; ++i) {
        // Negating the angle walks the same circle the other way round, which reverses the
        // winding.
        const double a = 2 * std::numbers::pi * i / n * (clockwise ? -1 : 1);
        const double rr = radius(rng);
        r.emplace_back(std::int16_t(std::lround(cx + rr * std::cos(a))),
                       std::int16_t(std::lround(cy + rr * std::sin(a))));
    }
    return r;
}

// A star with up to `holes` small star holes on a circle well inside its inner radius.
GeometryCollection starPolygon(std::mt19937& rng, int points, int holes) {
    GeometryCollection polygon{starRing(rng, 4096, 4096, 2000, 3800, points, false)};
    for (int i = 0; i < holes; ++i) {
        const double a = 2 * std::numbers::pi * i / holes;
        // Hole centres lie 1200 from the star's centre and radii end at 150, so a hole reaches out
        // to 1350 at most, against an inner radius of 2000. Twelve centres are about 621 apart,
        // more than two radii, so the holes stay disjoint. The 3000 / holes limit takes over above
        // 20 holes and must not fall below the minimum radius of 40, which allows up to 75.
        // Windings alternate, so holes of both directions are covered.
        polygon.push_back(starRing(rng, 4096 + 1200 * std::cos(a), 4096 + 1200 * std::sin(a), 40,
                                   std::min(150.0, 3000.0 / holes), 5 + int(rng() % 20), i % 2 == 0));
    }
    return polygon;
}

// A failed ASSERT here leaves only this helper, not the calling test, so a loop over polygons goes
// on and reports its other failures too; `what` tells them apart.
void expectExactCover(const GeometryCollection& polygon, const std::string& what) {
    EarClipTriangulator triangulator;
    const std::vector<std::uint32_t> indices = triangulator.triangulate(polygon);
    const auto verdict = judgeTriangulation(polygon, indices);
    ASSERT_TRUE(verdict.validPolygon) << what << ": " << verdict.reason;
    // The tolerances below are fractions of this area, so at zero the strict comparisons could not
    // pass.
    ASSERT_GT(verdict.polygonArea, 0) << what;
    EXPECT_EQ(indices.size() % 3, 0u) << what;
    // The sum of areas alone would miss an overlap that makes up for a gap of the same size, so
    // the symmetric difference and the outside area are bounded as well.
    EXPECT_LE(std::fabs(verdict.triangleArea - verdict.polygonArea), 1e-9 * verdict.polygonArea)
        << what << ": triangles " << verdict.triangleArea << " polygon " << verdict.polygonArea;
    EXPECT_LT(verdict.symmetricDifference, 1e-6 * verdict.polygonArea) << what;
    EXPECT_LT(verdict.outsideArea, 1e-6 * verdict.polygonArea) << what;
}

}  // namespace

TEST(EarClipTriangulator, SmallPolygonsGiveTheExpectedTriangles) {
    struct Case {
        const char* name;
        GeometryCollection polygon;
        // A simple ring of n distinct points gives n - 2 triangles, and each hole adds its point
        // count plus 2. The L shape gives 6 - 2 = 4, the square with a hole 4 - 2 + 4 + 2 = 8.
        std::size_t triangles;
    };
    const std::vector<Case> cases = {
        {"triangle", {ring({{0, 0}, {100, 0}, {0, 100}})}, 1},
        {"square", {ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}})}, 2},
        {"square, reversed", {ring({{0, 0}, {0, 100}, {100, 100}, {100, 0}})}, 2},
        {"square with square hole",
         {ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}}), ring({{25, 25}, {25, 75}, {75, 75}, {75, 25}})},
         8},
        {"closed square (first point repeated)", {ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}})}, 2},
        {"L shape", {ring({{0, 0}, {200, 0}, {200, 100}, {100, 100}, {100, 200}, {0, 200}})}, 4},
    };
    for (const Case& c : cases) {
        EarClipTriangulator triangulator;
        const auto indices = triangulator.triangulate(c.polygon);
        EXPECT_EQ(indices.size(), 3 * c.triangles) << c.name;
        expectExactCover(c.polygon, c.name);
    }
}

TEST(EarClipTriangulator, EmptyOrTooSmallInputGivesNoTriangles) {
    // No ring, an empty ring, one point, two points, and two points closed by repeating the first:
    // the last has three entries but only two distinct points.
    const std::vector<GeometryCollection> inputs = {
        {}, {TilePointList{}}, {ring({{5, 5}})}, {ring({{0, 0}, {10, 10}})}, {ring({{0, 0}, {10, 10}, {0, 0}})},
    };
    for (const auto& input : inputs) {
        EarClipTriangulator triangulator;
        EXPECT_TRUE(triangulator.triangulate(input).empty());
    }
}

TEST(EarClipTriangulator, IndicesCountRingAfterRing) {
    // The hole's points follow the outer ring's in the numbering.
    const GeometryCollection polygon{ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
                                     ring({{25, 25}, {25, 75}, {75, 75}, {75, 25}})};
    EarClipTriangulator triangulator;
    auto indices = triangulator.triangulate(polygon);
    // Sorting and dropping duplicates leaves the set of vertices used. All eight must occur: 0 to
    // 3 from the outer ring, 4 to 7 from the hole.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(EarClipTriangulator, OnePointHoleStaysAVertex) {
    const GeometryCollection polygon{ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}}), ring({{40, 50}})};
    EarClipTriangulator triangulator;
    const auto indices = triangulator.triangulate(polygon);
    // Four outer points take the indices 0 to 3, so the lone hole point is 4.
    EXPECT_NE(std::find(indices.begin(), indices.end(), 4u), indices.end());
    // The area is still covered exactly once.
    const auto points = vdr::test::flattenRings(polygon);
    double twiceArea = 0;
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        const TilePoint a = points[indices[i]], b = points[indices[i + 1]], c = points[indices[i + 2]];
        // The cross product is twice a triangle's signed area; fabs drops the sign, so the winding
        // of the triangles does not matter. Integer coordinates this small keep the sum exact in a
        // double.
        twiceArea += std::fabs(double(b.x - a.x) * (c.y - a.y) - double(c.x - a.x) * (b.y - a.y));
    }
    EXPECT_DOUBLE_EQ(twiceArea / 2, 10000);
}

TEST(EarClipTriangulator, RandomStarPolygonsAreCoveredExactly) {
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may give other values in another one.
    std::mt19937 rng(48);
    // 80 points or fewer run without the z-order index, more with it.
    const int sizes[] = {3, 5, 12, 40, 79, 80, 81, 82, 150, 300};
    for (int size : sizes) {
        for (int holes : {0, 1, 3, 12}) {
            if (holes > 0 && size < 12) {
                continue;  // the holes' circle lies outside so small a star
            }
            for (int round = 0; round < 3; ++round) {
                expectExactCover(starPolygon(rng, size, holes),
                                 "star of " + std::to_string(size) + " points, " + std::to_string(holes) + " holes");
            }
        }
    }
}

TEST(EarClipTriangulator, CountryPolygonsAreCoveredExactly) {
    const auto features = vdr::test::readRingFixture(std::string(VELDRA_FIXTURES) + "/tile/polygon_rings.txt");
    // Stops here if the fixture yielded too little, before the loop could pass without testing
    // anything.
    ASSERT_GT(features.size(), 10u);
    std::size_t judged = 0;
    for (std::size_t f = 0; f < features.size(); ++f) {
        // One feature may hold several polygons, so its corrected rings are first grouped into
        // outer rings with their holes.
        for (const auto& polygon : groupPolygonRings(correctPolygons(features[f]))) {
            if (polygon.empty()) {
                continue;  // the correction dropped the feature
            }
            expectExactCover(polygon, "country feature " + std::to_string(f));
            ++judged;
        }
    }
    // Counts the polygons really checked, so that a correction which dropped nearly everything
    // would fail the test.
    EXPECT_GT(judged, 50u);
}

namespace {

// Every polygon of the "areas" layer of each GDAL-made tile in a fixture folder.
std::vector<std::pair<std::string, GeometryCollection>> tilePolygons(const std::string& folder) {
    std::vector<std::pair<std::string, GeometryCollection>> polygons;
    // The iteration order is unspecified and a missing folder throws, so each polygon is named by
    // file and feature instead of by position.
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VELDRA_FIXTURES) + folder)) {
        if (entry.path().extension() != ".mvt") {
            continue;
        }
        // Binary mode keeps the bytes unchanged on platforms that translate line endings in text
        // mode.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        PbfTileData tile(std::make_shared<const std::string>(bytes.str()));
        auto layer = tile.getLayer("areas");
        if (!layer) {
            continue;
        }
        for (std::size_t i = 0; i < layer->featureCount(); ++i) {
            const auto feature = layer->getFeature(i);
            if (feature->getType() != FeatureGeometryType::Polygon) {
                continue;
            }
            for (auto& polygon : groupPolygonRings(feature->getGeometries())) {
                if (!polygon.empty()) {
                    polygons.emplace_back(entry.path().filename().string() + " feature " + std::to_string(i),
                                          std::move(polygon));
                }
            }
        }
    }
    return polygons;
}

}  // namespace

TEST(EarClipTriangulator, GdalTilePolygonsAreCoveredExactly) {
    const auto polygons = tilePolygons("/tile/gdal");
    // An empty folder or a renamed layer would otherwise let the loop below pass without a single
    // check.
    ASSERT_GE(polygons.size(), 4u);
    for (const auto& [name, polygon] : polygons) {
        expectExactCover(polygon, name);
    }
}

TEST(EarClipTriangulator, DetailedGdalTilePolygonsAreCoveredExactlyWhereValid) {
    // Simplified at low zooms, some of these rings touch themselves; GEOS
    // judges only the valid ones, the rest must still triangulate quietly.
    std::size_t judged = 0;
    for (const auto& [name, polygon] : tilePolygons("/tile/bench")) {
        // rfind with position 0 can match only at the start, which makes this a prefix test on the
        // file name.
        if (name.rfind("2_", 0) != 0) {
            continue;  // the zoom 2 tiles suffice; GEOS is slow on the larger ones
        }
        EarClipTriangulator triangulator;
        std::vector<std::uint32_t> indices;
        ASSERT_NO_THROW(indices = triangulator.triangulate(polygon)) << name;
        const auto verdict = judgeTriangulation(polygon, indices);
        // An invalid polygon has no reliable area to compare with, so only the range of the
        // indices is checked and the polygon is not counted as judged.
        if (!verdict.validPolygon) {
            const std::size_t points = vdr::test::flattenRings(polygon).size();
            EXPECT_TRUE(std::all_of(indices.begin(), indices.end(), [&](auto i) { return i < points; })) << name;
            continue;
        }
        EXPECT_LE(std::fabs(verdict.triangleArea - verdict.polygonArea), 1e-9 * verdict.polygonArea) << name;
        EXPECT_LT(verdict.symmetricDifference, 1e-6 * verdict.polygonArea) << name;
        EXPECT_LT(verdict.outsideArea, 1e-6 * verdict.polygonArea) << name;
        ++judged;
    }
    // Keeps the test from passing when nearly all polygons were skipped as invalid.
    EXPECT_GT(judged, 50u);
}

TEST(EarClipTriangulator, DegenerateInputNeverFailsNorLoops) {
    struct Case {
        const char* name;
        GeometryCollection polygon;
        // False for shapes such as the bow tie, which crosses itself; for those only the count and
        // range of the indices are checked.
        bool judged;  // valid for GEOS, so the cover must be exact
    };
    const std::vector<Case> cases = {
        {"collinear", {ring({{0, 0}, {50, 0}, {100, 0}, {150, 0}})}, false},
        {"collinear points on an edge", {ring({{0, 0}, {50, 0}, {100, 0}, {100, 100}, {0, 100}})}, true},
        {"repeated points",
         {ring({{0, 0}, {0, 0}, {100, 0}, {100, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 100}})},
         true},
        {"zero area, back and forth", {ring({{0, 0}, {100, 0}, {200, 0}, {100, 0}})}, false},
        {"all points equal", {ring({{7, 7}, {7, 7}, {7, 7}, {7, 7}})}, false},
        {"bow tie", {ring({{0, 0}, {100, 100}, {100, 0}, {0, 100}})}, false},
        {"figure eight touching at a vertex",
         {ring({{0, 0}, {100, 0}, {100, 100}, {200, 100}, {200, 200}, {100, 200}, {100, 100}, {0, 100}})},
         false},
        {"hole touching the outer ring",
         {ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}}), ring({{0, 50}, {50, 25}, {50, 75}})},
         true},
        {"hole equal to the outer ring",
         {ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}}), ring({{0, 0}, {0, 100}, {100, 100}, {100, 0}})},
         false},
        {"hole outside the outer ring",
         {ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}}), ring({{200, 200}, {300, 200}, {300, 300}})},
         false},
        {"spike", {ring({{0, 0}, {100, 0}, {100, 50}, {300, 50}, {100, 50}, {100, 100}, {0, 100}})}, false},
        {"empty hole", {ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}}), TilePointList{}}, true},
    };
    for (const Case& c : cases) {
        EarClipTriangulator triangulator;
        std::vector<std::uint32_t> indices;
        ASSERT_NO_THROW(indices = triangulator.triangulate(c.polygon)) << c.name;
        const auto points = vdr::test::flattenRings(c.polygon);
        EXPECT_EQ(indices.size() % 3, 0u) << c.name;
        for (auto i : indices) {
            // Must hold before judging, since the indices refer to points of the flattened rings.
            ASSERT_LT(i, points.size()) << c.name;
        }
        if (c.judged) {
            // Empty rings are left out for the judge only. They contribute no points, so the
            // indices from the full polygon still refer to the same points.
            GeometryCollection judgedPolygon;
            for (const auto& r : c.polygon) {
                if (!r.empty()) {
                    judgedPolygon.push_back(r);
                }
            }
            const auto verdict = judgeTriangulation(judgedPolygon, indices);
            ASSERT_TRUE(verdict.validPolygon) << c.name << ": " << verdict.reason;
            EXPECT_NEAR(verdict.triangleArea, verdict.polygonArea, 1e-9 * verdict.polygonArea) << c.name;
            EXPECT_LT(verdict.symmetricDifference, 1e-6 * verdict.polygonArea) << c.name;
        }
    }
}

TEST(EarClipTriangulator, RandomSelfCrossingRingsFinishQuickly) {
    std::mt19937 rng(4848);
    // Covers both the 400 small inputs and the large tangle, including the time to generate them.
    const auto start = std::chrono::steady_clock::now();
    std::size_t triangles = 0;
    for (int i = 0; i < 400; ++i) {
        const GeometryCollection rings = vdr::test::randomRings(rng, 1000, 200, 4);
        EarClipTriangulator triangulator;
        std::vector<std::uint32_t> indices;
        ASSERT_NO_THROW(indices = triangulator.triangulate(rings));
        const auto points = vdr::test::flattenRings(rings);
        ASSERT_EQ(indices.size() % 3, 0u);
        for (auto index : indices) {
            ASSERT_LT(index, points.size());
        }
        // Summed up so that a triangulator which returned nothing for every input could not pass
        // the range checks unnoticed.
        triangles += indices.size() / 3;
    }
    // One large tangle of 8,000 random points goes through all passes too.
    std::uniform_int_distribution<int> coordinate(0, 4000);
    // Random points in random order make a ring that crosses itself almost everywhere, so no area
    // is compared, only the number and range of the indices and the total time.
    TilePointList tangle;
    for (int i = 0; i < 8000; ++i) {
        tangle.emplace_back(std::int16_t(coordinate(rng)), std::int16_t(coordinate(rng)));
    }
    EarClipTriangulator triangulator;
    const auto indices = triangulator.triangulate({tangle});
    EXPECT_EQ(indices.size() % 3, 0u);
    EXPECT_TRUE(std::all_of(indices.begin(), indices.end(), [](auto i) { return i < 8000; }));
    triangles += indices.size() / 3;
    EXPECT_GT(triangles, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(EarClipTriangulator, LargeCirclesAreCoveredExactly) {
    // A dense ring close to the vertex limit stays fast with the z-order index.
    for (int n : {1000, 20000}) {
        TilePointList circle;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * std::numbers::pi * i / n;
            // Coordinates reach 4096 + 16000 = 20096, within 16 signed bits. With 20,000 points
            // neighbours are about 5 units apart, so rounding does not merge them, but it does
            // turn the smooth arc into small steps with slightly reflex corners.
            circle.emplace_back(std::int16_t(std::lround(4096 + 16000 * std::cos(a))),
                                std::int16_t(std::lround(4096 + 16000 * std::sin(a))));
        }
        expectExactCover({circle}, "circle of " + std::to_string(n));
    }
}
