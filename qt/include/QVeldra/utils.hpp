#pragma once

#include <QVeldra/export.hpp>
#include <QVeldra/types.hpp>

#include <QPair>

namespace QVeldra {

enum NetworkMode {
    Online = 0,
    Offline,
};

// 3: the OpenGL renderer.
Q_VELDRA_EXPORT int supportedRendererType();
Q_VELDRA_EXPORT NetworkMode networkMode();
Q_VELDRA_EXPORT void setNetworkMode(NetworkMode mode);

Q_VELDRA_EXPORT double metersPerPixelAtLatitude(double latitude, double zoom);
// (northing, easting) in Web Mercator metres.
Q_VELDRA_EXPORT QPair<double, double> projectedMetersForCoordinate(const Coordinate& coordinate);
Q_VELDRA_EXPORT Coordinate coordinateForProjectedMeters(const QPair<double, double>& meters);
// Throws std::domain_error for a NaN.
Q_VELDRA_EXPORT void projectedMetersCheck(double northing, double easting);

}  // namespace QVeldra
