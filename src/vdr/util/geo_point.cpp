/*
 * Validates and optionally wraps coordinates on construction, and grows bounds by building new,
 * checked corners.
 */
#include <vdr/util/geo_point.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vdr {

GeoPoint::GeoPoint(double latitude, double longitude, bool wrap) : lat_(latitude), lon_(longitude) {
    // NaN is tested first because each comparison with it is false, so the range check below would
    // let it through.
    if (std::isnan(lat_))
        throw std::domain_error("latitude must not be NaN");
    if (std::isnan(lon_))
        throw std::domain_error("longitude must not be NaN");
    if (std::abs(lat_) > 90.0)
        throw std::domain_error("latitude must be between -90 and 90");
    if (std::isinf(lon_))
        throw std::domain_error("longitude must not be infinite");
    if (wrap && !(lon_ >= -180.0 && lon_ < 180.0)) {
        if (lon_ == 180.0) {
            lon_ = -180.0;
        } else {
            // For 190, fmod gives 10 and the result is -170. For -190, fmod keeps the sign and
            // gives -10, so -190 comes out and needs the 360 added below to reach 170.
            lon_ = std::fmod(lon_ + 180.0, 360.0) - 180.0;
            if (lon_ < -180.0)
                lon_ += 360.0;
            // fmod can land exactly on 180 (for -540, -900, ...); the range is half-open.
            if (lon_ >= 180.0)
                lon_ -= 360.0;
        }
    }
}

void GeoBounds::extend(const GeoPoint& p) {
    sw_ = GeoPoint(std::min(south(), p.latitude()), std::min(west(), p.longitude()));
    ne_ = GeoPoint(std::max(north(), p.latitude()), std::max(east(), p.longitude()));
}

}  // namespace vdr
