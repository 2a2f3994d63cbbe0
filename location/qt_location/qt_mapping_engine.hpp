#pragma once

#include <QVeldra/location_export.hpp>
#include <QVeldra/settings.hpp>

#include <QtLocation/private/qgeomappingmanagerengine_p.h>
#include <QtLocation/QGeoServiceProvider>

namespace QVeldra {

// The host's mapping engine: reads the plugin parameters once and makes maps with them.
class Q_VELDRA_LOCATION_EXPORT QtMappingEngine : public QGeoMappingManagerEngine {
    Q_OBJECT

public:
    QtMappingEngine(const QVariantMap& parameters, QGeoServiceProvider::Error* error, QString* errorString);
    ~QtMappingEngine() override;

    QGeoMap* createMap() override;

private:
    Settings settings{Settings::NoProvider};
    QString mapItemsBefore;
};

}  // namespace QVeldra
