/*
 * Pins which coordinates GeoPoint rejects, the range its longitudes wrap into, and how GeoBounds
 * grows. A finite longitude of any size tested here is accepted and kept until wrapping is asked
 * for, so a box can reach past 180 degrees.
 */
#include <vdr/util/geo_point.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using namespace vdr;

namespace {
// Gives the message of the std::domain_error, or an empty string when construction succeeds.
// Another exception type would pass through and fail the test.
std::string domainError(double lat, double lon, bool wrap = false) {
    try {
        GeoPoint p(lat, lon, wrap);
    } catch (const std::domain_error& e) {
        return e.what();
    }
    return "";
}
}  // namespace

TEST(GeoPoint, RejectsInvalidNumbersInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rows with two bad values fix the order of the checks: NaN latitude comes before NaN
    // longitude, and {91, inf} reports the latitude. Wrapping must not change the outcome, so each
    // row runs both ways.
    struct Case {
        double lat, lon;
        const char* message;
    } cases[] = {
        {nan, nan, "latitude must not be NaN"},
        {0, nan, "longitude must not be NaN"},
        {91, inf, "latitude must be between -90 and 90"},
        {-90.5, 0, "latitude must be between -90 and 90"},
        {90.0000001, 0, "latitude must be between -90 and 90"},
        {0, inf, "longitude must not be infinite"},
        {0, -inf, "longitude must not be infinite"},
        {90, 1000, ""},
        {-90, -1000, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(domainError(c.lat, c.lon), c.message) << c.lat << "," << c.lon;
        EXPECT_EQ(domainError(c.lat, c.lon, true), c.message) << c.lat << "," << c.lon;
    }
}

TEST(GeoPoint, WrapsIntoHalfOpenRange) {
    // The lower end is included and the upper is not, so 180 becomes -180. Whole turns are
    // removed: 725 - 720 = 5, and -190 + 360 = 170.
    struct Case {
        double in, out;
    } cases[] = {
        {180, -180},  {540, -180}, {-190, 170}, {179.5, 179.5}, {-180, -180}, {-540, -180},
        {-900, -180}, {360, 0},    {-360, 0},   {190, -170},    {725, 5},
    };
    for (const auto& c : cases) {
        const GeoPoint p = GeoPoint(10, c.in).wrapped();
        EXPECT_DOUBLE_EQ(p.longitude(), c.out) << c.in;
        EXPECT_GE(p.longitude(), -180.0);
        EXPECT_LT(p.longitude(), 180.0);
        EXPECT_EQ(p.latitude(), 10);
    }
    EXPECT_EQ(GeoPoint(0, 540).longitude(), 540);  // unwrapped construction keeps it
    EXPECT_EQ(GeoPoint(90, 180), GeoPoint(90, 180, false));
    EXPECT_EQ(GeoPoint(90, 180).longitude(), 180);
    EXPECT_EQ(GeoPoint(90, 180, true).longitude(), -180);
    EXPECT_EQ(GeoPoint(90, 180, true).latitude(), 90);
}

TEST(GeoBounds, ExtendGrowsWithoutWrapping) {
    GeoBounds box(GeoPoint(0, 0), GeoPoint(10, 10));
    // Latitude 20 moves only the north edge and longitude -5 only the west one; south and east
    // stay.
    box.extend(GeoPoint(20, -5));
    EXPECT_EQ(box.south(), 0);
    EXPECT_EQ(box.west(), -5);
    EXPECT_EQ(box.north(), 20);
    EXPECT_EQ(box.east(), 10);
    const GeoBounds before = box;
    box.extend(GeoPoint(5, 5));
    EXPECT_EQ(box, before);
    // Wrapped, 200 would be -160 and would move the west edge instead of the east.
    box.extend(GeoPoint(0, 200));
    EXPECT_EQ(box.east(), 200);
    EXPECT_EQ(box.northwest(), GeoPoint(20, -5));
    EXPECT_EQ(box.southeast(), GeoPoint(0, 200));
}
