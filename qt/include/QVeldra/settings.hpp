/*
 * Declares the options a map is constructed with, and the record for one style on offer. Options
 * go in through setters and come out through matching getters, while the values themselves live in
 * a private object behind a pointer. That keeps the engine's option type out of this header except
 * as a forward declaration.
 */
#pragma once

#include <QVeldra/export.hpp>
#include <QVeldra/types.hpp>

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace vdr {
class TileServerOptions;
}  // namespace vdr

namespace QVeldra {

class SettingsPrivate;

// A style an application offers: the map type made from it carries `flag`
// (night) and `kind` (map-style number).
struct Q_VELDRA_EXPORT Style {
    // Every argument has a default and the constructor is not explicit, so a lone QString converts
    // to a Style with that url, flag false and kind 100.
    Style(QString url_ = QString(), QString name_ = QString(), QString description_ = QString(), bool flag_ = false,
          int kind_ = 100)
        : url(std::move(url_)),
          name(std::move(name_)),
          description(std::move(description_)),
          flag(flag_),
          kind(kind_) {}

    QString url;
    QString name;
    QString description;
    bool flag;
    int kind;
};

// What a map is made with. The map reads it once, when it is constructed.
class Q_VELDRA_EXPORT Settings {
public:
    enum GLContextMode {
        UniqueGLContext = 0,
        SharedGLContext,
    };

    enum MapMode {
        Continuous = 0,
        Static,
        Tile,
    };

    enum ConstrainMode {
        NoConstrain = 0,
        ConstrainHeightOnly,
        ConstrainWidthAndHeight,
        ConstrainScreen,
    };

    enum ViewportMode {
        DefaultViewport = 0,
        FlippedYViewport,
    };

    enum ProviderTemplate {
        NoProvider = 0,
        VeldraProvider,
        MapTilerProvider,
        OstrelProvider,
    };

    using ResourceTransformFunction = std::function<std::string(const std::string&)>;

    // Explicit, so a bare provider value does not silently turn into a whole Settings object.
    explicit Settings(ProviderTemplate provider = NoProvider);
    ~Settings();
    // Copying has to be written out because the unique_ptr member cannot be copied by default.
    Settings(const Settings& other);
    // With noexcept, containers such as std::vector can move settings when they grow instead of
    // copying them.
    Settings(Settings&& other) noexcept;
    Settings& operator=(const Settings& other);
    Settings& operator=(Settings&& other) noexcept;

    GLContextMode contextMode() const;
    void setContextMode(GLContextMode mode);

    MapMode mapMode() const;
    void setMapMode(MapMode mode);

    ConstrainMode constrainMode() const;
    void setConstrainMode(ConstrainMode mode);

    ViewportMode viewportMode() const;
    void setViewportMode(ViewportMode mode);

    // The size is unsigned: a negative int passed to the setter wraps to a very large number.
    unsigned cacheDatabaseMaximumSize() const;
    void setCacheDatabaseMaximumSize(unsigned size);

    QString cacheDatabasePath() const;
    void setCacheDatabasePath(const QString& path);

    QString assetPath() const;
    void setAssetPath(const QString& path);

    QString apiKey() const;
    void setApiKey(const QString& key);

    QString apiBaseUrl() const;
    void setApiBaseUrl(const QString& url);

    QString localFontFamily() const;
    void setLocalFontFamily(const QString& family);

    QString clientName() const;
    void setClientName(const QString& name);

    QString clientVersion() const;
    void setClientVersion(const QString& version);

    // A std::function can be empty, and calling an empty one throws std::bad_function_call, so
    // test the result before use.
    ResourceTransformFunction resourceTransform() const;
    void setResourceTransform(const ResourceTransformFunction& transform);

    ProviderTemplate providerTemplate() const;
    void setProviderTemplate(ProviderTemplate provider);

    // Returns a reference, which must not outlive this object; providerStyles returns a list of
    // its own.
    const QList<Style>& styles() const;
    void setStyles(const QList<Style>& styles);
    QList<Style> providerStyles() const;

    // Latitude comes first, as in each Coordinate.
    Coordinate defaultCoordinate() const;
    void setDefaultCoordinate(const Coordinate& coordinate);

    double defaultZoom() const;
    void setDefaultZoom(double zoom);

    bool customTileServerOptions() const;
    // The engine type is only forward-declared here, so a caller that looks inside the result must
    // include the engine's own header.
    const vdr::TileServerOptions& tileServerOptions() const;

private:
    // Points to a type that is incomplete in this header, which is why the destructor and the move
    // operations are only declared above.
    std::unique_ptr<SettingsPrivate> d_ptr;
};

}  // namespace QVeldra
