/*
 * Stores the values behind Settings, with in-class defaults for most of them; the constructor
 * fills in the asset path and API key.
 */
#pragma once

#include <QVeldra/settings.hpp>

#include <vdr/storage/tile_server_options.hpp>

namespace QVeldra {

class SettingsPrivate {
public:
    SettingsPrivate();

    // Sets providerTemplate, customTileServerOptions and tileServerOptions together; writing one
    // of them directly would break their agreement.
    void setProviderTemplate(Settings::ProviderTemplate provider);

    Settings::GLContextMode contextMode = Settings::SharedGLContext;
    Settings::MapMode mapMode = Settings::Continuous;
    Settings::ConstrainMode constrainMode = Settings::ConstrainHeightOnly;
    Settings::ViewportMode viewportMode = Settings::DefaultViewport;
    Settings::ProviderTemplate providerTemplate = Settings::NoProvider;

    // Comes to 52,428,800, which fits a 32-bit unsigned.
    unsigned cacheDatabaseMaximumSize = 50 * 1024 * 1024;
    QString cacheDatabasePath = QStringLiteral(":memory:");
    QString assetPath;
    QString apiKey;
    QString localFontFamily;
    QString clientName;
    QString clientVersion;

    Coordinate defaultCoordinate{0, 0};
    double defaultZoom = 0;

    QList<Style> styles;

    Settings::ResourceTransformFunction resourceTransform;

    // False means that tileServerOptions holds plain defaults and no provider's configuration.
    bool customTileServerOptions = false;
    vdr::TileServerOptions tileServerOptions;
};

}  // namespace QVeldra
