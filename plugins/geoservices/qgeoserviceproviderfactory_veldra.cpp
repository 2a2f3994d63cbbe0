/*
 * Answers Qt Location's requests for engines: the mapping request makes a new QtMappingEngine, and
 * the geocoding, routing and places requests get null.
 */
#include "qgeoserviceproviderfactory_veldra.hpp"

#include <qt_mapping_engine.hpp>

// The error arguments stay unnamed and untouched, so the null result alone tells the host that
// there is no such engine.
QGeoCodingManagerEngine* QGeoServiceProviderFactoryVeldra::createGeocodingManagerEngine(const QVariantMap&,
                                                                                        QGeoServiceProvider::Error*,
                                                                                        QString*) const {
    return nullptr;
}

// The parameters and both error pointers go straight to the engine's constructor. A non-null
// result is therefore no sign of success by itself; the caller has to look at error too.
QGeoMappingManagerEngine* QGeoServiceProviderFactoryVeldra::createMappingManagerEngine(
    const QVariantMap& parameters, QGeoServiceProvider::Error* error, QString* errorString) const {
    // The host takes the engine over.
    return new QVeldra::QtMappingEngine(parameters, error, errorString);
}

QGeoRoutingManagerEngine* QGeoServiceProviderFactoryVeldra::createRoutingManagerEngine(const QVariantMap&,
                                                                                       QGeoServiceProvider::Error*,
                                                                                       QString*) const {
    return nullptr;
}

QPlaceManagerEngine* QGeoServiceProviderFactoryVeldra::createPlaceManagerEngine(const QVariantMap&,
                                                                                QGeoServiceProvider::Error*,
                                                                                QString*) const {
    return nullptr;
}
