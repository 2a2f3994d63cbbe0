/*
 * Holds the options a map is set up with, behind a private object that gives Settings value
 * semantics: copies are deep and moves hand the object over. Most accessors read or write one
 * field. The provider is the exception, as choosing one replaces the tile server options and sets
 * the flag that apiBaseUrl, setApiBaseUrl and providerStyles check. A provider therefore has to be
 * chosen before its base URL is changed.
 */
#include "settings_p.hpp"

#include <QCoreApplication>
#include <QDebug>

namespace QVeldra {

// applicationDirPath needs an existing QCoreApplication; without one Qt warns and returns an empty
// path. The key starts as the environment variable's value, or empty if that is unset, and
// setApiKey can replace it.
SettingsPrivate::SettingsPrivate()
    : assetPath(QCoreApplication::applicationDirPath()), apiKey(QString::fromUtf8(qgetenv("VXD_API_KEY"))) {}

// The options are replaced as a whole, so a base URL set earlier is lost, even when the same
// provider is chosen again. The API key is a separate field and is kept.
void SettingsPrivate::setProviderTemplate(Settings::ProviderTemplate provider) {
    providerTemplate = provider;
    switch (provider) {
        case Settings::VeldraProvider:
            tileServerOptions = vdr::TileServerOptions::VeldraConfiguration();
            customTileServerOptions = true;
            break;
        case Settings::MapTilerProvider:
            tileServerOptions = vdr::TileServerOptions::MapTilerConfiguration();
            customTileServerOptions = true;
            break;
        case Settings::OstrelProvider:
            tileServerOptions = vdr::TileServerOptions::OstrelConfiguration();
            customTileServerOptions = true;
            break;
        // NoProvider and unlisted values end here: the options go back to their defaults, and the
        // cleared flag makes the URL and style accessors treat them as absent.
        default:
            tileServerOptions = vdr::TileServerOptions();
            customTileServerOptions = false;
            break;
    }
}

Settings::Settings(ProviderTemplate provider) : d_ptr(std::make_unique<SettingsPrivate>()) {
    d_ptr->setProviderTemplate(provider);
}

// Defaulted here, where SettingsPrivate is complete, because unique_ptr must be able to delete it.
Settings::~Settings() = default;

// Copies the private object itself, so later changes to one Settings do not show in the other.
Settings::Settings(const Settings& other) : d_ptr(std::make_unique<SettingsPrivate>(*other.d_ptr)) {}

// Leaves other with a null d_ptr: it may be destroyed or assigned to, but its accessors would
// dereference null.
Settings::Settings(Settings&& other) noexcept = default;

Settings& Settings::operator=(const Settings& other) {
    if (this != &other) {
        // The copy is made before the old object is released, so if it throws, this Settings keeps
        // its previous values.
        d_ptr = std::make_unique<SettingsPrivate>(*other.d_ptr);
    }
    return *this;
}

Settings& Settings::operator=(Settings&& other) noexcept = default;

Settings::GLContextMode Settings::contextMode() const {
    return d_ptr->contextMode;
}
void Settings::setContextMode(GLContextMode mode) {
    d_ptr->contextMode = mode;
}

Settings::MapMode Settings::mapMode() const {
    return d_ptr->mapMode;
}
void Settings::setMapMode(MapMode mode) {
    d_ptr->mapMode = mode;
}

Settings::ConstrainMode Settings::constrainMode() const {
    return d_ptr->constrainMode;
}
void Settings::setConstrainMode(ConstrainMode mode) {
    d_ptr->constrainMode = mode;
}

Settings::ViewportMode Settings::viewportMode() const {
    return d_ptr->viewportMode;
}
void Settings::setViewportMode(ViewportMode mode) {
    d_ptr->viewportMode = mode;
}

unsigned Settings::cacheDatabaseMaximumSize() const {
    return d_ptr->cacheDatabaseMaximumSize;
}
void Settings::setCacheDatabaseMaximumSize(unsigned size) {
    d_ptr->cacheDatabaseMaximumSize = size;
}

QString Settings::cacheDatabasePath() const {
    return d_ptr->cacheDatabasePath;
}
void Settings::setCacheDatabasePath(const QString& path) {
    d_ptr->cacheDatabasePath = path;
}

QString Settings::assetPath() const {
    return d_ptr->assetPath;
}
void Settings::setAssetPath(const QString& path) {
    d_ptr->assetPath = path;
}

QString Settings::apiKey() const {
    return d_ptr->apiKey;
}
void Settings::setApiKey(const QString& key) {
    d_ptr->apiKey = key;
}

QString Settings::apiBaseUrl() const {
    // The empty string means that no provider is set, not that the provider has an empty URL.
    if (!d_ptr->customTileServerOptions) {
        return {};
    }
    return QString::fromStdString(d_ptr->tileServerOptions.baseURL());
}

void Settings::setApiBaseUrl(const QString& url) {
    // Without a provider the URL is dropped, not stored for later. After setApiBaseUrl and then
    // setProviderTemplate, the provider's own URL is in force.
    if (!d_ptr->customTileServerOptions) {
        qWarning() << "No provider set so not setting API URL.";
        return;
    }
    d_ptr->tileServerOptions.withBaseURL(url.toStdString());
}

QString Settings::localFontFamily() const {
    return d_ptr->localFontFamily;
}
void Settings::setLocalFontFamily(const QString& family) {
    d_ptr->localFontFamily = family;
}

QString Settings::clientName() const {
    return d_ptr->clientName;
}
void Settings::setClientName(const QString& name) {
    d_ptr->clientName = name;
}

QString Settings::clientVersion() const {
    return d_ptr->clientVersion;
}
void Settings::setClientVersion(const QString& version) {
    d_ptr->clientVersion = version;
}

Settings::ResourceTransformFunction Settings::resourceTransform() const {
    return d_ptr->resourceTransform;
}
void Settings::setResourceTransform(const ResourceTransformFunction& transform) {
    d_ptr->resourceTransform = transform;
}

Settings::ProviderTemplate Settings::providerTemplate() const {
    return d_ptr->providerTemplate;
}
void Settings::setProviderTemplate(ProviderTemplate provider) {
    // The private object does the work, so that the constructor and this setter keep template,
    // options and flag in step in the same way.
    d_ptr->setProviderTemplate(provider);
}

// The reference points into the private object: it sees later setStyles calls and dangles once
// this Settings is destroyed or assigned to.
const QList<Style>& Settings::styles() const {
    return d_ptr->styles;
}
void Settings::setStyles(const QList<Style>& styles) {
    d_ptr->styles = styles;
}

// Builds a new list from the provider's defaults on each call. It is independent of styles(),
// which returns what the host has set.
QList<Style> Settings::providerStyles() const {
    QList<Style> result;
    if (!d_ptr->customTileServerOptions) {
        return result;
    }
    for (const auto& style : d_ptr->tileServerOptions.defaultStyles()) {
        // Style takes the URL first and the name second; both are strings, so a swap would still
        // compile.
        result.append(Style(QString::fromStdString(style.url), QString::fromStdString(style.getName())));
    }
    return result;
}

Coordinate Settings::defaultCoordinate() const {
    return d_ptr->defaultCoordinate;
}
void Settings::setDefaultCoordinate(const Coordinate& coordinate) {
    d_ptr->defaultCoordinate = coordinate;
}

double Settings::defaultZoom() const {
    return d_ptr->defaultZoom;
}
void Settings::setDefaultZoom(double zoom) {
    d_ptr->defaultZoom = zoom;
}

// True while a provider's configuration is in use; check it before relying on tileServerOptions().
bool Settings::customTileServerOptions() const {
    return d_ptr->customTileServerOptions;
}
// Always refers to a valid object, but with no provider set it is just the default-constructed
// options. The reference has the same lifetime limits as the one from styles().
const vdr::TileServerOptions& Settings::tileServerOptions() const {
    return d_ptr->tileServerOptions;
}

}  // namespace QVeldra
