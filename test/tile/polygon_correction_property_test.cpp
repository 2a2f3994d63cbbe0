/*
 * Runs polygon correction on generated and recorded rings and has each result judged against its
 * input, instead of comparing it with fixed outputs. A generator draws a ring set from a seeded
 * engine, runFamily corrects it and passes input and output to the judge, and failures are counted
 * with only the first few printed. The recorded features go through the same judge, divided among
 * shards. A last test compares areas with GEOS, on those inputs where GEOS reads the rings by the
 * even-odd rule.
 */
#include <vdr/geometry/polygon_correction.hpp>

#include "polygon_judge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <numeric>
#include <random>
#include <stdexcept>

using namespace vdr;

namespace {

using Generator = std::function<GeometryCollection(std::mt19937&)>;

// The cast narrows to 16 bits without a check, so generators must keep their coordinates within
// that range.
TilePoint pt(int x, int y) {
    return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
}

// Both ends are included, and lo must not exceed hi.
int uniform(std::mt19937& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// A star polygon {n/k}: every edge crosses others away from the grid.
GeometryCollection star(std::mt19937& rng) {
    const int n = uniform(rng, 5, 13);
    int k = uniform(rng, 2, (n - 1) / 2);
    // With a common divisor the walk would close early: n = 9 and k = 3 visits 0, 3, 6 and
    // repeats. The loop ends at k = 1 at the latest; n = 6 allows only k = 2, so it drops to 1 and
    // gives a plain hexagon.
    while (std::gcd(n, k) != 1) {
        --k;
    }
    // Centre and radius together keep the star between 100 and 3900 on both axes.
    const double cx = uniform(rng, 500, 3500), cy = uniform(rng, 500, 3500), rad = uniform(rng, 20, 400);
    const double phase = uniform(rng, 0, 359) * std::numbers::pi / 180.0;
    TilePointList ring;
    for (int i = 0; i < n; ++i) {
        // Stepping by k skips corners: n = 5 and k = 2 visits 0, 2, 4, 1, 3.
        const double a = phase + 2.0 * std::numbers::pi * ((i * k) % n) / n;
        ring.push_back(pt(static_cast<int>(std::lround(cx + rad * std::cos(a))),
                          static_cast<int>(std::lround(cy + rad * std::sin(a)))));
    }
    return {ring};
}

// A simple ring with repeated points and spikes inserted.
GeometryCollection spiky(std::mt19937& rng) {
    const int n = uniform(rng, 4, 12);
    const double cx = 2000, cy = 2000;
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) {
        angles.push_back(uniform(rng, 0, 3599) * std::numbers::pi / 1800.0);
    }
    // Sorted angles lead the ring once around the centre; unsorted ones would make it cross itself
    // before any spike is added.
    std::sort(angles.begin(), angles.end());
    TilePointList ring;
    for (double a : angles) {
        const double rad = uniform(rng, 100, 1000);
        const TilePoint p = pt(static_cast<int>(std::lround(cx + rad * std::cos(a))),
                               static_cast<int>(std::lround(cy + rad * std::sin(a))));
        ring.push_back(p);
        // Values 2 and 3 add nothing, so about half of the corners stay plain.
        switch (uniform(rng, 0, 3)) {
            case 0:
                ring.push_back(p);  // repeated point
                break;
            case 1: {
                // spike out and back along the same line
                ring.push_back(pt(p.x + uniform(rng, -300, 300), p.y + uniform(rng, -300, 300)));
                ring.push_back(p);
                break;
            }
            default:
                break;
        }
    }
    // Direction and a closing point are drawn independently, since the correction must accept
    // every combination.
    if (uniform(rng, 0, 1)) {
        std::reverse(ring.begin(), ring.end());
    }
    if (uniform(rng, 0, 1)) {
        ring.push_back(ring.front());
    }
    return {ring};
}

// Squares nested in each other, each in a random direction, some touching.
GeometryCollection nested(std::mt19937& rng) {
    GeometryCollection g;
    int lo = uniform(rng, 0, 100), hi = uniform(rng, 3000, 4000);
    const int levels = uniform(rng, 2, 6);
    // A side above 4 makes (hi - lo) / 5 at least 1, which the draw of step needs for a valid
    // range.
    for (int i = 0; i < levels && hi - lo > 4; ++i) {
        TilePointList ring{pt(lo, lo), pt(hi, lo), pt(hi, hi), pt(lo, hi)};
        if (uniform(rng, 0, 1)) {
            std::reverse(ring.begin(), ring.end());
        }
        g.push_back(ring);
        // In about a quarter of the rounds lo stays put, so the next square shares the corner (lo,
        // lo) and runs along two sides of the one around it.
        const int step = uniform(rng, 0, 3) == 0 ? 0 : uniform(rng, 1, (hi - lo) / 5);
        lo += step;
        hi -= uniform(rng, 1, std::max(1, (hi - lo) / 5));
    }
    return g;
}

// One kind of input: the name goes into failure messages, and make is called once for each of the
// cases, drawing from the engine it is given.
struct Family {
    const char* name;
    int cases;
    Generator make;
};

void runFamily(const Family& f) {
    // One engine runs through the whole family, so a case depends on the draws before it and
    // cannot be rebuilt from its number alone. That is why the messages print the input.
    std::mt19937 rng(20261221);
    int failures = 0;
    for (int i = 0; i < f.cases; ++i) {
        const GeometryCollection input = f.make(rng);
        GeometryCollection output;
        try {
            output = correctPolygons(input);
        } catch (const std::exception& e) {
            // An exception counts as a failed case just as a wrong result does, so a generator
            // must not produce rings that exceed the work limit.
            ++failures;
            if (failures <= 5) {
                ADD_FAILURE() << f.name << " case " << i << " threw " << e.what() << "\n  input "
                              << test::describe(input);
            }
            continue;
        }
        const test::PolygonVerdict v = test::judgeCorrection(input, output);
        if (!v.ok) {
            ++failures;
            if (failures <= 5) {
                ADD_FAILURE() << f.name << " case " << i << ": " << v.failure << "\n  input " << test::describe(input)
                              << "\n  output " << test::describe(output);
            }
        }
    }
    EXPECT_EQ(failures, 0) << f.name << ": " << failures << " of " << f.cases << " cases failed";
}

}  // namespace

TEST(PolygonCorrectionProperty, RandomRingsOnASmallGrid) {
    runFamily({"small grid", 1500, [](std::mt19937& rng) { return test::randomRings(rng, 12, 9, 2); }});
}

TEST(PolygonCorrectionProperty, RandomRingsOverTheTile) {
    runFamily({"tile-wide", 300, [](std::mt19937& rng) { return test::randomRings(rng, 4096, 20, 3); }});
}

TEST(PolygonCorrectionProperty, StarBowTies) {
    runFamily({"star", 500, star});
}

TEST(PolygonCorrectionProperty, RepeatedPointsAndSpikes) {
    runFamily({"spiky", 500, spiky});
}

TEST(PolygonCorrectionProperty, NestedSquares) {
    runFamily({"nested", 300, nested});
}

// The features are judged in four shards so that ctest runs them side by side.
class PolygonCorrectionRealTiles : public ::testing::TestWithParam<int> {};

TEST_P(PolygonCorrectionRealTiles, OutputIsValidAndKeepsTheEvenOddRegion) {
    // This must equal the number of values in the instantiation below; fewer values there would
    // leave features unjudged without any test failing.
    constexpr int shards = 4;
    const auto features = test::readRingFixture(VELDRA_FIXTURES "/tile/polygon_rings.txt");
    // Guards against a short or empty fixture, with which the loop would pass having judged little
    // or nothing.
    ASSERT_GT(features.size(), 300u);
    int failures = 0;
    // Shard 1 takes features 1, 5, 9 and so on, so the shards do not overlap.
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < features.size(); i += shards) {
        GeometryCollection output;
        try {
            output = correctPolygons(features[i]);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "feature " << i << " threw " << e.what();
            ++failures;
            continue;
        }
        const test::PolygonVerdict v = test::judgeCorrection(features[i], output);
        // The count goes up only when the verdict is bad, because && skips the increment
        // otherwise.
        if (!v.ok && ++failures <= 5) {
            ADD_FAILURE() << "feature " << i << ": " << v.failure;
        }
    }
    EXPECT_EQ(failures, 0);
}

// Range leaves out its end, so the shards are 0 to 3.
INSTANTIATE_TEST_SUITE_P(Shards, PolygonCorrectionRealTiles, ::testing::Range(0, 4));

// GEOS MakeValid keeps edges that run twice, which the even-odd rule cancels;
// where it agrees with the exact even-odd region, the output area must match
// MakeValid's within what snap rounding can move.
TEST(PolygonCorrectionProperty, AreaMatchesGeosMakeValidWhereItReadsEvenOdd) {
    std::mt19937 rng(99);
    int compared = 0, differing = 0;
    for (int i = 0; i < 400; ++i) {
        const GeometryCollection input = i % 2 ? star(rng) : test::randomRings(rng, 4096, 12, 1);
        const double evenOdd = test::geosEvenOddArea(input);
        const double makeValid = test::geosMakeValidArea(input);
        // The tolerance is relative, but the floor of 1.0 keeps it from shrinking to nothing for
        // tiny areas.
        if (std::fabs(evenOdd - makeValid) > 1e-6 * std::max(1.0, evenOdd)) {
            ++differing;
            continue;
        }
        ++compared;
        double perimeter = 0.0, area = 0.0;
        for (const auto& r : input) {
            for (std::size_t k = 0; k < r.size(); ++k) {
                const auto& p = r[k];
                const auto& q = r[(k + 1) % r.size()];
                // The modulo adds the closing edge; for a ring that already repeats its first
                // point that edge has length zero.
                perimeter += std::hypot(double(q.x - p.x), double(q.y - p.y));
            }
        }
        for (const auto& r : correctPolygons(input)) {
            // The sum is twice the signed area, so holes, being negative, are subtracted.
            area += 0.5 * static_cast<double>(test::ringOrientationSum(r));
        }
        // 0.71 is about half the diagonal of a grid cell, the farthest that rounding to the grid
        // moves a point; times the perimeter it bounds the change in area.
        EXPECT_NEAR(area, makeValid, 0.71 * perimeter) << test::describe(input);
        // Far tighter in practice: crossings move by at most half a cell.
        EXPECT_NEAR(area, makeValid, 0.02 * makeValid + 50.0) << test::describe(input);
    }
    // Keeps the test from passing with nearly all inputs skipped as differing.
    EXPECT_GT(compared, 200);
    RecordProperty("makeValidDiffers", differing);
}
