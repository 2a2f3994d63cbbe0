/*
 * Reads the plugin's parameter map into engine settings and a list of map types. Unknown keys are
 * only warned about; known ones are read in a fixed order, provider first, so that an explicit
 * base URL or key is set after the provider's template. Styles come either from a QML value or
 * from a comma-separated string, and each becomes a map type, with the provider's own styles
 * following the user's.
 */
#include <QVeldra/plugin_parameters.hpp>

#include <QDebug>
#include <QDir>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <array>

namespace QVeldra {

namespace {

// A new key also goes into the list in supportedKey(), or it would be read and still reported as
// unsupported.
const QString providerKey = QStringLiteral("veldra.api.provider");
const QString baseUrlKey = QStringLiteral("veldra.api.base_url");
const QString apiKeyKey = QStringLiteral("veldra.api.key");
const QString stylesKey = QStringLiteral("veldra.map.styles");
const QString cacheMemoryKey = QStringLiteral("veldra.cache.memory");
const QString cacheDirectoryKey = QStringLiteral("veldra.cache.directory");
const QString cacheSizeKey = QStringLiteral("veldra.cache.size");
const QString insertBeforeKey = QStringLiteral("veldra.items.insert_before");
const QString clientNameKey = QStringLiteral("veldra.client.name");
const QString clientVersionKey = QStringLiteral("veldra.client.version");

bool supportedKey(const QString& key) {
    // The count must match the list: a larger one would leave null pointers for the loop to
    // dereference.
    static const std::array<const QString*, 10> keys{
        &providerKey,       &baseUrlKey,   &apiKeyKey,       &stylesKey,     &cacheMemoryKey,
        &cacheDirectoryKey, &cacheSizeKey, &insertBeforeKey, &clientNameKey, &clientVersionKey};
    for (const QString* known : keys) {
        if (key == *known) {
            return true;
        }
    }
    return false;
}

QString numberedName(const QList<Style>& styles, const QString& prefix) {
    return prefix + QString::number(styles.size() + 1);
}

// Takes a QML object as one style, a QML array as a mix of URLs and objects, and a value of
// another type as a comma-separated string. Empty parts, and array elements that are neither
// string nor object, are left out, so "a,,b" gives Style 1 and Style 2.
QList<Style> readStyles(const QVariant& value) {
    QList<Style> styles;
    if (value.userType() == qMetaTypeId<QJSValue>()) {
        const QJsonDocument document = QJsonDocument::fromVariant(value.value<QJSValue>().toVariant());
        if (document.isObject()) {
            appendStyleFromJson(styles, document.object());
        } else if (document.isArray()) {
            for (const QJsonValue element : document.array()) {
                if (element.isString() && !element.toString().isEmpty()) {
                    styles.append(Style(element.toString(), numberedName(styles, QStringLiteral("Style "))));
                } else if (element.isObject()) {
                    appendStyleFromJson(styles, element.toObject());
                }
            }
        }
        return styles;
    }
    const QStringList urls = value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& url : urls) {
        styles.append(Style(url, numberedName(styles, QStringLiteral("Style "))));
    }
    return styles;
}

// The https flag is passed in because provider styles are taken as HTTPS without a look at their
// URL.
MappingMapType mapType(const Style& style, int mapId, bool https) {
    MappingMapType type;
    type.style = style.kind;
    type.name = style.name;
    type.description = style.description;
    type.night = style.flag;
    type.mapId = mapId;
    type.pluginName = QStringLiteral("veldra");
    type.metadata.insert(QStringLiteral("url"), style.url);
    type.metadata.insert(QStringLiteral("isHTTPS"), https);
    return type;
}

}  // namespace

void appendStyleFromJson(QList<Style>& styles, const QJsonObject& object) {
    const QString url = object.value(QLatin1String("url")).toString();
    if (url.isEmpty()) {
        return;
    }
    // Only a missing name is replaced by a numbered one; a name that is present but not a string
    // becomes empty.
    Style style(url, object.contains(QLatin1String("name")) ? object.value(QLatin1String("name")).toString()
                                                            : numberedName(styles, QStringLiteral("Style")));
    if (object.contains(QLatin1String("description"))) {
        style.description = object.value(QLatin1String("description")).toString();
    }
    if (object.contains(QLatin1String("night"))) {
        style.flag = object.value(QLatin1String("night")).toBool();
    }
    if (object.contains(QLatin1String("type"))) {
        style.kind = object.value(QLatin1String("type")).toInt();
    }
    // Read after "type", so it wins when both are present: type 3 with style 7 gives 7. A value
    // that is not a number gives 0.
    if (object.contains(QLatin1String("style"))) {
        style.kind = object.value(QLatin1String("style")).toInt();
    }
    styles.append(style);
}

MappingEngineConfig readPluginParameters(const QVariantMap& parameters, const QString& baseCacheDirectory) {
    MappingEngineConfig config;
    Settings& settings = config.settings;

    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        if (!supportedKey(it.key())) {
            qWarning().noquote() << "Unsupported option" << it.key();
        }
    }

    if (parameters.contains(providerKey)) {
        const QString provider = parameters.value(providerKey).toString();
        if (provider == QLatin1String("veldra")) {
            settings.setProviderTemplate(Settings::VeldraProvider);
        } else if (provider == QLatin1String("maptiler")) {
            settings.setProviderTemplate(Settings::MapTilerProvider);
        } else if (provider == QLatin1String("ostrel")) {
            settings.setProviderTemplate(Settings::OstrelProvider);
        } else {
            qWarning().noquote() << "Unknown API provider" << provider;
        }
    }
    if (parameters.contains(baseUrlKey)) {
        settings.setApiBaseUrl(parameters.value(baseUrlKey).toString());
    }
    if (parameters.contains(apiKeyKey)) {
        settings.setApiKey(parameters.value(apiKeyKey).toString());
    }

    int mapId = 0;
    if (parameters.contains(stylesKey)) {
        settings.setStyles(readStyles(parameters.value(stylesKey)));
        for (const Style& style : settings.styles()) {
            config.mapTypes.append(mapType(style, ++mapId, style.url.startsWith(QLatin1String("https:"))));
        }
    }
    // The count goes on from the user's styles: with two of those, the provider's first gets id 3.
    for (const Style& style : settings.providerStyles()) {
        config.mapTypes.append(mapType(style, ++mapId, true));
    }

    bool memoryCache = false;
    if (parameters.contains(cacheMemoryKey)) {
        // Set whenever the key is present, even as false. In that case the directory below
        // replaces it if it can be made, and the cache stays in memory if not.
        settings.setCacheDatabasePath(QStringLiteral(":memory:"));
        memoryCache = parameters.value(cacheMemoryKey).toBool();
    }
    // Joined without a separator, so baseCacheDirectory has to end in one: "/tmp/" gives
    // "/tmp/veldra" and the file "/tmp/veldra/veldra.db".
    const QString cacheDirectory = parameters.contains(cacheDirectoryKey)
                                       ? parameters.value(cacheDirectoryKey).toString()
                                       : baseCacheDirectory + QStringLiteral("veldra");
    // mkpath() also succeeds for a directory that exists. With a memory cache it is not called, so
    // no directory is made. If it fails and the memory key is absent, the settings keep their
    // default path.
    if (!memoryCache && QDir::root().mkpath(cacheDirectory)) {
        settings.setCacheDatabasePath(cacheDirectory + QStringLiteral("/veldra.db"));
    }

    if (parameters.contains(cacheSizeKey)) {
        const QString text = parameters.value(cacheSizeKey).toString();
        bool ok = false;
        // Fails for text such as "50 MB" and for numbers above 2147483647, which leaves the
        // default size in place.
        const int size = text.toInt(&ok);
        // Taken as unsigned, so -1 asks for the largest size there is.
        if (ok) {
            settings.setCacheDatabaseMaximumSize(static_cast<unsigned>(size));
        } else {
            qWarning().noquote() << "Invalid cache size" << text;
        }
    }

    if (parameters.contains(insertBeforeKey)) {
        // Kept beside the settings, not in them; it stays empty when the parameter is not given.
        config.mapItemsBefore = parameters.value(insertBeforeKey).toString();
    }
    if (parameters.contains(clientNameKey)) {
        settings.setClientName(parameters.value(clientNameKey).toString());
    }
    if (parameters.contains(clientVersionKey)) {
        settings.setClientVersion(parameters.value(clientVersionKey).toString());
    }
    return config;
}

}  // namespace QVeldra
