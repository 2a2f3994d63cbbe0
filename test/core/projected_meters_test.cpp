/*
 * Converts coordinates to projected meters and back, and compares both directions with a table of
 * reference values read from a fixture file. A second test covers the edges of the input: values
 * outside the projection's limits are clamped in either direction, and NaN is refused with an
 * exception.
 */
#include <vdr/util/projected_meters.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <stdexcept>
#include <vector>

using namespace vdr;

TEST(ProjectedMeters, AgreeWithProjBothWays) {
    std::ifstream file(VELDRA_FIXTURES "/core/projected_meters.txt");
    ASSERT_TRUE(file.good());
    double lat, lon, northing, easting;
    int count = 0;
    // Reading stops at the end of the file and also at the first field that isn't a number. The
    // count after the loop tells the two apart, so a damaged or empty table can't pass.
    while (file >> lat >> lon >> northing >> easting) {
        const ProjectedMeters meters = projectedMetersForCoordinate(GeoPoint(lat, lon));
        // PROJ wrote six decimals.
        EXPECT_NEAR(meters.northing, northing, 1e-5) << lat << " " << lon;
        EXPECT_NEAR(meters.easting, easting, 1e-5) << lat << " " << lon;
        const GeoPoint back = coordinateForProjectedMeters(meters);
        EXPECT_NEAR(back.latitude(), lat, 1e-9) << lat << " " << lon;
        EXPECT_NEAR(back.longitude(), lon, 1e-9) << lat << " " << lon;
        ++count;
    }
    EXPECT_EQ(count, 100);
}

TEST(ProjectedMeters, ClampAndRejectNaN) {
    // Beyond the Mercator limit and the antimeridian the values are clamped, not extrapolated.
    const ProjectedMeters pole = projectedMetersForCoordinate(GeoPoint(90, 200));
    const ProjectedMeters limit = projectedMetersForCoordinate(GeoPoint(85.0511287798066, 180));
    EXPECT_EQ(pole.northing, limit.northing);
    EXPECT_EQ(pole.easting, limit.easting);
    const GeoPoint far = coordinateForProjectedMeters({1e9, -1e9});
    // Compared exactly, since a clamped result must be the limit itself and not a value computed
    // near it.
    EXPECT_EQ(far.latitude(), 85.0511287798066);
    EXPECT_EQ(far.longitude(), -180);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        ProjectedMeters meters;
        const char* message;
    } cases[] = {{{nan, 0}, "northing must not be NaN"},
                 {{nan, nan}, "northing must not be NaN"},
                 {{0, nan}, "easting must not be NaN"}};
    for (const auto& c : cases) {
        try {
            coordinateForProjectedMeters(c.meters);
            // Reached only if nothing was thrown.
            ADD_FAILURE() << c.message;
        } catch (const std::domain_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}
