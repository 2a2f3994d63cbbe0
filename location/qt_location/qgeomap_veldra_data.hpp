/*
 * One object with two faces. To Qt Location it is the map's private part and takes its change
 * calls; to the controller it is the LocationMapHost that answers for viewport, camera, map type
 * and items.
 */
#pragma once

#include "qgeomap_veldra.hpp"

#include <QVeldra/location_map_controller.hpp>
#include <QVeldra/location_map_host.hpp>

#include <QtLocation/private/qgeomap_p_p.h>

class QDeclarativeGeoMapItemBase;

namespace QVeldra {

// The host map's private part; the controller reads the host's state through it.
class QGeoMapVeldraData : public QGeoMapPrivate, public LocationMapHost {
public:
    explicit QGeoMapVeldraData(QGeoMappingManagerEngine* engine);
    ~QGeoMapVeldraData() override;

    void attach(QGeoMapVeldra* map);

    QGeoMap::ItemTypes supportedMapItemTypes() const override;
    void addMapItem(QDeclarativeGeoMapItemBase* item) override;
    void removeMapItem(QDeclarativeGeoMapItemBase* item) override;
    void changeViewportSize(const QSize& size) override;
    void changeCameraData(const QGeoCameraData& data) override;
    void changeActiveMapType(const QGeoMapType& mapType) override;
    void setVisibleArea(const QRectF& area) override;
    QRectF visibleArea() const override;

    QSize viewportSize() const override;
    LocationCamera camera() const override;
    QVariantMap activeMapTypeMetadata() const override;
    void forEachMapItem(const std::function<void(const LocationItem&)>& visit) const override;
    QRectF clampVisibleArea(const QRectF& area) const override;
    void setProjectionVisibleArea(const QRectF& area) override;
    void nodeChanged() override;

    // Public so that the map can forward its calls here. It is built with a reference to this
    // object as its host.
    LocationMapController controller;

private:
    // A plain back pointer, not owned: the map owns this object. It is null until attach().
    QGeoMapVeldra* map{nullptr};
};

}  // namespace QVeldra
