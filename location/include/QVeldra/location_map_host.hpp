#pragma once

#include <QVeldra/location_export.hpp>

#include <QGeoCoordinate>
#include <QRectF>
#include <QSize>
#include <QVariantMap>

#include <functional>

namespace QVeldra {

class LocationItem;

// The host's camera as its map holds it: zoom of 256-pixel tiles, degrees.
struct Q_VELDRA_LOCATION_EXPORT LocationCamera {
    QGeoCoordinate center;
    double zoom{0.0};
    double bearing{0.0};
    double tilt{0.0};
};

// What the controller reads of, and asks from, the host's location map. The
// adapter implements it over the host's map; tests implement it with fakes.
class Q_VELDRA_LOCATION_EXPORT LocationMapHost {
public:
    virtual ~LocationMapHost();

    virtual QSize viewportSize() const = 0;
    virtual LocationCamera camera() const = 0;
    virtual QVariantMap activeMapTypeMetadata() const = 0;
    // Every item the host's map holds, in its order.
    virtual void forEachMapItem(const std::function<void(const LocationItem&)>& visit) const = 0;
    // The host's own limits on a visible area.
    virtual QRectF clampVisibleArea(const QRectF& area) const = 0;
    virtual void setProjectionVisibleArea(const QRectF& area) = 0;
    // Asks the host for a scene-graph update.
    virtual void nodeChanged() = 0;
};

}  // namespace QVeldra
