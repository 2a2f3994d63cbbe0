/*
 * Converts between degrees and spherical Web Mercator meters. Both directions clamp to the same
 * latitude and longitude limits and reject NaN meters.
 */
#include <vdr/util/projected_meters.hpp>

#include <vdr/util/tile_projection.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vdr {

namespace {
constexpr double pi = std::numbers::pi;
constexpr double earthRadius = 6378137.0;
}  // namespace

// Infinities pass; the conversion to degrees turns them into the latitude or longitude limit.
void projectedMetersCheck(double northing, double easting) {
    if (std::isnan(northing))
        throw std::domain_error("northing must not be NaN");
    if (std::isnan(easting))
        throw std::domain_error("easting must not be NaN");
}

ProjectedMeters projectedMetersForCoordinate(const GeoPoint& location) {
    const double latitude = std::clamp(location.latitude(), -maxMercatorLatitude, maxMercatorLatitude);
    // Keeps the sine away from 1 and -1, where the logarithm below would be infinite.
    const double s = std::clamp(std::sin(latitude * pi / 180), -0.999999999999999, 0.999999999999999);
    // Longitude 180 gives an easting of pi times the radius, about 20037508 meters.
    const ProjectedMeters meters{earthRadius / 2 * std::log((1 + s) / (1 - s)),
                                 std::clamp(location.longitude(), -180.0, 180.0) * earthRadius * pi / 180};
    projectedMetersCheck(meters.northing, meters.easting);
    return meters;
}

GeoPoint coordinateForProjectedMeters(const ProjectedMeters& meters) {
    projectedMetersCheck(meters.northing, meters.easting);
    // Inverts the logarithm above: northing 0 gives exp 1, atan pi/4 and so latitude 0.
    const double latitude = std::clamp((2 * std::atan(std::exp(meters.northing / earthRadius)) - pi / 2) * 180 / pi,
                                       -maxMercatorLatitude, maxMercatorLatitude);
    const double longitude = std::clamp(meters.easting * 180 / pi / earthRadius, -180.0, 180.0);
    return GeoPoint(latitude, longitude);
}

}  // namespace vdr
