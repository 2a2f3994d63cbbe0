#include <vdr/renderer/layers/location_indicator_renderer.hpp>

#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>

namespace {

using namespace vdr;

// Metres per degree against geodesics on WGS 84 computed by GeographicLib: a short meridian arc and a
// short step along the parallel, each over a hundredth of a degree.
TEST(LocationIndicatorGeodesy, MetresPerDegreeAgreeWithGeographicLibTo80Degrees) {
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    const double step = 0.01;
    for (double latitude = 0; latitude <= 80; latitude += 5) {
        double meridian = 0, parallel = 0;
        wgs84.Inverse(latitude - step / 2, 0, latitude + step / 2, 0, meridian);
        wgs84.Inverse(latitude, 0, latitude, step, parallel);
        const auto got = metresPerDegree(latitude);
        EXPECT_NEAR(got[0] / (meridian / step), 1.0, 1e-4) << latitude;
        EXPECT_NEAR(got[1] / (parallel / step), 1.0, 1e-4) << latitude;
    }
}

}  // namespace
