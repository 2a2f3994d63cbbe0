/*
 * Declares the map that the mapping engine hands to Qt Location, with slots that receive the
 * change signals. The controller and the private part are only forward declared, so code that
 * includes this header does not pull in their definitions.
 */
#pragma once

#include <QVeldra/location_export.hpp>
#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QtLocation/private/qgeomap_p.h>

class QGeoMappingManagerEngine;

namespace QVeldra {

class LocationMapController;
class QGeoMapVeldraData;
class StyleParameter;

// The host's location map, drawn by the system: everything it does is the controller's.
class Q_VELDRA_LOCATION_EXPORT QGeoMapVeldra : public QGeoMap {
    Q_OBJECT

public:
    QGeoMapVeldra(QGeoMappingManagerEngine* engine, QObject* parent);
    ~QGeoMapVeldra() override;

    void setSettings(const Settings& settings);
    void setMapItemsBefore(const QString& before);

    void addStyleParameter(StyleParameter* parameter);
    void removeStyleParameter(StyleParameter* parameter);
    void clearStyleParameters();

    Capabilities capabilities() const override;

    LocationMapController& controller();

protected:
    QSGNode* updateSceneGraph(QSGNode* node, QQuickWindow* window) override;

private Q_SLOTS:
    // The type is written with its namespace because moc records the signature as spelled, and
    // string-based connections must match it.
    void onMapChanged(QVeldra::Map::MapChange change);
    void onMapItemPropertyChanged();
    void onMapItemSubPropertyChanged();
    void onMapItemUnsupportedPropertyChanged();
    void onMapItemGeometryChanged();
    void onStyleParameterUpdated(QVeldra::StyleParameter* parameter);

private:
    // Lets addMapItem() name the private slots in its connect calls.
    friend class QGeoMapVeldraData;
    QGeoMapVeldraData* data() const;
};

}  // namespace QVeldra
