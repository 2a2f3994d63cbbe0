#pragma once

#include <QVeldra/location_export.hpp>
#include <QVeldra/settings.hpp>

#include <QList>
#include <QString>
#include <QVariantMap>

class QJsonObject;

namespace QVeldra {

// What the mapping engine publishes about its camera.
struct Q_VELDRA_LOCATION_EXPORT MappingCameraCapabilities {
    double minimumZoomLevel{0.0};
    double maximumZoomLevel{20.0};
    int tileSize{512};
    bool supportsBearing{true};
    bool supportsTilting{true};
    double minimumTilt{0.0};
    double maximumTilt{60.0};
    double minimumFieldOfView{36.87};
    double maximumFieldOfView{36.87};
};

// One map type the engine offers; the adapter turns it into the host's own type.
struct Q_VELDRA_LOCATION_EXPORT MappingMapType {
    int style{100};
    QString name;
    QString description;
    bool mobile{false};
    bool night{false};
    int mapId{0};
    QString pluginName;
    // "url" is read back by the map as its style URL; "isHTTPS" tells the host how it is fetched.
    QVariantMap metadata;
};

// The mapping engine's reading of the plugin parameters, taken once at construction.
struct Q_VELDRA_LOCATION_EXPORT MappingEngineConfig {
    Settings settings{Settings::NoProvider};
    QString mapItemsBefore;
    QList<MappingMapType> mapTypes;
};

// Bad values log a warning and keep the default; nothing fails. The cache
// directory defaults to `baseCacheDirectory` followed by "veldra".
Q_VELDRA_LOCATION_EXPORT MappingEngineConfig readPluginParameters(const QVariantMap& parameters,
                                                                  const QString& baseCacheDirectory);

// An object with a non-empty "url" appends one style; others append nothing.
Q_VELDRA_LOCATION_EXPORT void appendStyleFromJson(QList<Style>& styles, const QJsonObject& object);

}  // namespace QVeldra
