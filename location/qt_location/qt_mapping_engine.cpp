/*
 * Sets up Qt Location's mapping engine from the plugin parameters and makes its maps. The
 * constructor publishes camera limits and map types, and keeps the settings that createMap() later
 * gives to each map.
 */
#include "qt_mapping_engine.hpp"

#include "qgeomap_veldra.hpp"

#include <QVeldra/plugin_parameters.hpp>

#include <QtLocation/private/qabstractgeotilecache_p.h>
#include <QtLocation/private/qgeocameracapabilities_p.h>
#include <QtLocation/private/qgeomaptype_p.h>

namespace QVeldra {

QtMappingEngine::QtMappingEngine(const QVariantMap& parameters, QGeoServiceProvider::Error* error, QString* errorString)
    : QGeoMappingManagerEngine(nullptr) {
    // Both out parameters may be null. They are reset so that the caller does not read an earlier
    // error as this engine's.
    if (error) {
        *error = QGeoServiceProvider::NoError;
    }
    if (errorString && !errorString->isEmpty()) {
        errorString->clear();
    }

    const MappingCameraCapabilities ours;
    // The same limits are used twice, for the engine as a whole and for each map type below.
    QGeoCameraCapabilities capabilities;
    capabilities.setMinimumZoomLevel(ours.minimumZoomLevel);
    capabilities.setMaximumZoomLevel(ours.maximumZoomLevel);
    capabilities.setTileSize(ours.tileSize);
    capabilities.setSupportsBearing(ours.supportsBearing);
    capabilities.setSupportsTilting(ours.supportsTilting);
    capabilities.setMinimumTilt(ours.minimumTilt);
    capabilities.setMaximumTilt(ours.maximumTilt);
    capabilities.setMinimumFieldOfView(ours.minimumFieldOfView);
    capabilities.setMaximumFieldOfView(ours.maximumFieldOfView);
    setCameraCapabilities(capabilities);

    MappingEngineConfig config = readPluginParameters(parameters, QAbstractGeoTileCache::baseLocationCacheDirectory());
    settings = config.settings;
    mapItemsBefore = config.mapItemsBefore;

    QList<QGeoMapType> mapTypes;
    // The style number is cast unchecked, so it must be a value of QGeoMapType::MapStyle.
    for (const MappingMapType& type : config.mapTypes) {
        mapTypes.append(QGeoMapType(static_cast<QGeoMapType::MapStyle>(type.style), type.name, type.description,
                                    type.mobile, type.night, type.mapId, type.pluginName.toLatin1(), capabilities,
                                    type.metadata));
    }
    setSupportedMapTypes(mapTypes);
    // Comes last, because it announces the engine as ready and its capabilities and map types must
    // be set by then.
    engineInitialized();
}

QtMappingEngine::~QtMappingEngine() = default;

QGeoMap* QtMappingEngine::createMap() {
    // The host owns every map it asks for.
    auto* map = new QGeoMapVeldra(this, nullptr);
    map->setSettings(settings);
    map->setMapItemsBefore(mapItemsBefore);
    return map;
}

}  // namespace QVeldra
