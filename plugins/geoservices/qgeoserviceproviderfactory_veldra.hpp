/*
 * Declares the plugin class that Qt Location loads to get its engines. The macros give moc the
 * interface id and the JSON metadata, by which Qt recognises the plugin before creating an object
 * of it.
 */
#pragma once

#include <QObject>
#include <QtLocation/QGeoServiceProviderFactory>

// The provider "veldra": mapping only.
class QGeoServiceProviderFactoryVeldra : public QObject, public QGeoServiceProviderFactory {
    Q_OBJECT
    Q_INTERFACES(QGeoServiceProviderFactory)
    Q_PLUGIN_METADATA(IID "org.qt-project.qt.geoservice.serviceproviderfactory/6.0" FILE "veldra_plugin.json")

public:
    // Returns null and leaves error and errorString as they were.
    QGeoCodingManagerEngine* createGeocodingManagerEngine(const QVariantMap& parameters,
                                                          QGeoServiceProvider::Error* error,
                                                          QString* errorString) const override;
    // Returns a new engine that the caller must own; error and errorString are passed to its
    // constructor.
    QGeoMappingManagerEngine* createMappingManagerEngine(const QVariantMap& parameters,
                                                         QGeoServiceProvider::Error* error,
                                                         QString* errorString) const override;
    // Returns null, like the geocoding request.
    QGeoRoutingManagerEngine* createRoutingManagerEngine(const QVariantMap& parameters,
                                                         QGeoServiceProvider::Error* error,
                                                         QString* errorString) const override;
    // Returns null as well, without reporting an error.
    QPlaceManagerEngine* createPlaceManagerEngine(const QVariantMap& parameters, QGeoServiceProvider::Error* error,
                                                  QString* errorString) const override;
};
