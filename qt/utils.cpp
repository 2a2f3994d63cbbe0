/*
 * Converts between latitude and longitude and spherical Mercator metres, computes the ground size
 * of a pixel, and maps the network mode to the core library's connectivity state. Both projection
 * directions use (northing, easting) order and reject NaN by throwing.
 */
#include <QVeldra/utils.hpp>

#include <vdr/storage/connectivity_state.hpp>
#include <vdr/util/geo_point.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace QVeldra {

namespace {

// The latitude at which the Web Mercator world becomes a square.
constexpr double maxLatitude = 85.0511287798066;
constexpr double earthRadius = 6378137;

}  // namespace

int supportedRendererType() {
    return 3;
}

NetworkMode networkMode() {
    return vdr::ConnectivityState::Get() == vdr::ConnectivityState::Online ? Online : Offline;
}

void setNetworkMode(NetworkMode mode) {
    vdr::ConnectivityState::Set(mode == Online ? vdr::ConnectivityState::Online : vdr::ConnectivityState::Offline);
}

double metersPerPixelAtLatitude(double latitude, double zoom) {
    const double l = std::clamp(latitude, -maxLatitude, maxLatitude);
    const double z = std::clamp(zoom, 0.0, 25.5);
    // At the equator and zoom 0, 40075016.7 m over 512 pixels is about 78271.5 m per pixel; each
    // zoom level halves it.
    return std::cos(l * std::numbers::pi / 180) * 2 * std::numbers::pi * earthRadius / (std::pow(2.0, z) * 512);
}

QPair<double, double> projectedMetersForCoordinate(const Coordinate& coordinate) {
    const vdr::GeoPoint point(coordinate.first, coordinate.second);
    const double l = std::clamp(point.latitude(), -maxLatitude, maxLatitude);
    // Keeps s off 1 and -1, where the quotient below would divide by zero or take the logarithm of
    // zero.
    const double s = std::clamp(std::sin(l * std::numbers::pi / 180), -0.999999999999999, 0.999999999999999);
    const double northing = 3189068.5 * std::log((1 + s) / (1 - s));
    const double easting = std::clamp(point.longitude(), -180.0, 180.0) * earthRadius * std::numbers::pi / 180;
    projectedMetersCheck(northing, easting);
    return {northing, easting};
}

Coordinate coordinateForProjectedMeters(const QPair<double, double>& meters) {
    // Clamping would not remove a NaN, so it has to be caught before the conversion.
    projectedMetersCheck(meters.first, meters.second);
    const double latitude = std::clamp(
        (2 * std::atan(std::exp(meters.first / earthRadius)) - std::numbers::pi / 2) * 180 / std::numbers::pi,
        -maxLatitude, maxLatitude);
    const double longitude = std::clamp(meters.second * 180 / std::numbers::pi / earthRadius, -180.0, 180.0);
    const vdr::GeoPoint point(latitude, longitude);
    return {point.latitude(), point.longitude()};
}

void projectedMetersCheck(double northing, double easting) {
    if (std::isnan(northing)) {
        throw std::domain_error("northing must not be NaN");
    }
    if (std::isnan(easting)) {
        throw std::domain_error("easting must not be NaN");
    }
}

}  // namespace QVeldra
