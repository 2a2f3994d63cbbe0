#pragma once

#include <vdr/util/geo_point.hpp>

namespace vdr {

// Web Mercator (EPSG:3857) meters.
struct ProjectedMeters {
    double northing = 0;
    double easting = 0;
};

// Throws std::domain_error for a NaN northing or easting.
void projectedMetersCheck(double northing, double easting);

// The latitude is limited to the Mercator range and the longitude to -180..180 first.
ProjectedMeters projectedMetersForCoordinate(const GeoPoint& location);
// Unwrapped; latitudes beyond the Mercator range are clamped.
GeoPoint coordinateForProjectedMeters(const ProjectedMeters& meters);

}  // namespace vdr
