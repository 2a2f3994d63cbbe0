/*
 * Checks how a map of string-keyed options is turned into an engine configuration, covering map
 * types, cache settings, provider, client identity and the warnings logged for bad input. Each
 * fixture test passes its options through read(), which supplies a base directory inside a
 * temporary one, and then inspects the returned config. Several tests are tables of cases with the
 * expected value beside the input. The last test stands apart and compares the declared camera
 * limits with what a real Map does.
 */
#include "support/log_capture.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/plugin_parameters.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace QVeldra;

namespace {

// A new fixture is built for each test, so a cache directory made by one test is never seen by
// another, and QTemporaryDir deletes the tree at the end. The script engine is a member so that it
// outlives the QJSValue locals of a test body.
class PluginParameters : public ::testing::Test {
protected:
    MappingEngineConfig read(const QVariantMap& parameters) { return readPluginParameters(parameters, base()); }
    // The trailing slash is needed because callers append "veldra/veldra.db" directly. The
    // directory itself is not created here; the cache test relies on the reader making it.
    QString base() const { return dir.path() + QStringLiteral("/base/"); }

    QTemporaryDir dir;
    QJSEngine js;
};

// Keeps the order of mapTypes, so comparing the result checks count, order and names at once.
QStringList names(const MappingEngineConfig& config) {
    QStringList result;
    for (const MappingMapType& type : config.mapTypes) {
        result.append(type.name);
    }
    return result;
}

}  // namespace

// The text is split at commas and the empty middle part is dropped before numbering, so
// "second.json" becomes "Style 2" and not "Style 3".
TEST_F(PluginParameters, StyleTextMakesNumberedMapTypesBeforeTheProviderStyles) {
    const MappingEngineConfig config =
        read({{"veldra.map.styles", "first.json,,second.json"}, {"veldra.api.provider", "veldra"}});
    const QList<Style> providerStyles = config.settings.providerStyles();
    // Stops here when there are no provider styles, as the checks for i >= 2 below would then
    // never run.
    ASSERT_FALSE(providerStyles.isEmpty());
    ASSERT_EQ(config.mapTypes.size(), 2 + providerStyles.size());
    // Only the styles from the parameter are stored in the settings; the provider's own styles
    // show up in mapTypes but are not added to this list.
    EXPECT_EQ(config.settings.styles().size(), 2);
    EXPECT_EQ(config.mapTypes[0].name, QStringLiteral("Style 1"));
    EXPECT_EQ(config.mapTypes[1].name, QStringLiteral("Style 2"));
    EXPECT_EQ(config.mapTypes[1].metadata.value("url").toString(), QStringLiteral("second.json"));
    for (int i = 0; i < config.mapTypes.size(); ++i) {
        const MappingMapType& type = config.mapTypes[i];
        // Ids start at 1 and run on across both groups, so the first provider style has id 3.
        EXPECT_EQ(type.mapId, i + 1);
        EXPECT_EQ(type.pluginName, QStringLiteral("veldra"));
        EXPECT_FALSE(type.mobile);
        // Only provider styles are taken as secure whatever their URL.
        EXPECT_EQ(type.metadata.value("isHTTPS").toBool(), i >= 2) << i;
        // The first two entries came from the parameter, so provider style k sits at index k + 2.
        if (i >= 2) {
            EXPECT_EQ(type.metadata.value("url").toString(), providerStyles[i - 2].url);
            EXPECT_EQ(type.name, providerStyles[i - 2].name);
            EXPECT_EQ(type.style, 100);
            EXPECT_FALSE(type.night);
        }
    }
}

TEST_F(PluginParameters, ScriptStylesTakeObjectsAndStrings) {
    struct Case {
        const char* script;
        QStringList names;
        QList<bool> https;
    };
    const Case cases[] = {
        {"[{url: 'https://a.test/style.json'}, 'b.json']", {"Style1", "Style 2"}, {true, false}},
        {"[{name: 'no url'}, {url: ''}, 'c.json', 42, {url: 'd.json'}]", {"Style 1", "Style2"}, {false, false}},
        {"({url: 'https:x', name: 'Night', description: 'dark', night: true, type: 3, style: 7})", {"Night"}, {true}},
        {"[{url: 'HTTPS://upper.test'}]", {"Style1"}, {false}},
    };
    for (const Case& c : cases) {
        const QJSValue value = js.evaluate(QString::fromLatin1(c.script));
        ASSERT_FALSE(value.isError()) << c.script;
        const MappingEngineConfig config = read({{"veldra.map.styles", QVariant::fromValue(value)}});
        EXPECT_EQ(names(config), c.names) << c.script;
        // The second bound keeps the index inside mapTypes when the name check above has failed,
        // since EXPECT_EQ lets the test go on.
        for (int i = 0; i < c.https.size() && i < config.mapTypes.size(); ++i) {
            EXPECT_EQ(config.mapTypes[i].metadata.value("isHTTPS").toBool(), c.https[i]) << c.script << " " << i;
        }
    }

    // The parentheses make the engine read the braces as an object; bare braces would start a
    // block.
    const QJSValue night = js.evaluate(
        "({url: 'n.json', name: 'Night', description: 'dark', night: true, type: 3, "
        "style: 7})");
    const MappingEngineConfig config = read({{"veldra.map.styles", QVariant::fromValue(night)}});
    ASSERT_EQ(config.mapTypes.size(), 1);
    EXPECT_EQ(config.mapTypes[0].description, QStringLiteral("dark"));
    EXPECT_TRUE(config.mapTypes[0].night);
    // When both numbers are given, style (7) wins over type (3), and the same 7 reaches
    // Style::kind below.
    EXPECT_EQ(config.mapTypes[0].style, 7);
    const Style& style = config.settings.styles().at(0);
    EXPECT_EQ(style.url, QStringLiteral("n.json"));
    EXPECT_TRUE(style.flag);
    EXPECT_EQ(style.kind, 7);

    // With type alone its value is used; with neither, the style falls back to 100.
    const MappingEngineConfig typeOnly =
        read({{"veldra.map.styles", QVariant::fromValue(js.evaluate("[{url: 'a', type: 3}, {url: 'b'}]"))}});
    ASSERT_EQ(typeOnly.mapTypes.size(), 2);
    EXPECT_EQ(typeOnly.mapTypes[0].style, 3);
    EXPECT_EQ(typeOnly.mapTypes[1].style, 100);
}

TEST_F(PluginParameters, CacheLivesInMemoryOrInItsDirectory) {
    const QString directory = dir.path() + QStringLiteral("/deep/cache");
    struct Case {
        QVariantMap parameters;
        QString path;
    };
    // The memory flag beats a directory given with it, and with no options at all the database
    // goes under the base directory.
    const Case cases[] = {
        {{{"veldra.cache.memory", false}, {"veldra.cache.directory", directory}}, directory + "/veldra.db"},
        {{{"veldra.cache.memory", true}, {"veldra.cache.directory", directory}}, ":memory:"},
        {{}, base() + "veldra/veldra.db"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.parameters).settings.cacheDatabasePath(), c.path) << c.path.toStdString();
    }
    // The parent "deep" did not exist either, so the whole chain of directories must have been
    // made.
    EXPECT_TRUE(QFileInfo(directory).isDir());
    EXPECT_TRUE(QFileInfo(base() + "veldra").isDir());

    // A directory that cannot be made leaves the path where it was.
    QFile blocker(dir.path() + QStringLiteral("/file"));
    // A plain file in the place of a parent directory makes creation fail even for a user who may
    // write anywhere.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unmakeable = blocker.fileName() + QStringLiteral("/cache");
    EXPECT_EQ(read({{"veldra.cache.directory", unmakeable}}).settings.cacheDatabasePath(),
              Settings().cacheDatabasePath());
    // An explicit false for memory changes the outcome of the same failure: the cache goes to
    // memory instead of keeping the default path. Neither case falls back to the directory under
    // base().
    EXPECT_EQ(
        read({{"veldra.cache.memory", false}, {"veldra.cache.directory", unmakeable}}).settings.cacheDatabasePath(),
        QStringLiteral(":memory:"));
}

TEST_F(PluginParameters, CacheSizeIsA32BitIntegerTakenAsUnsigned) {
    // Taken from a fresh Settings, so the rejected cases hold whatever the default is.
    const unsigned defaultSize = Settings().cacheDatabaseMaximumSize();
    struct Case {
        QVariant value;
        unsigned size;
        const char* warning;
    };
    // Values are parsed as signed 32-bit and then reinterpreted, so -5 becomes 4294967296 - 5 =
    // 4294967291. Text with trailing letters, an exponent, nothing in it or too many digits is
    // rejected with a warning and leaves the default; zero is a valid size.
    const Case cases[] = {
        {QStringLiteral("1048576"), 1048576u, nullptr},
        {2048, 2048u, nullptr},
        {QStringLiteral("0"), 0u, nullptr},
        {QStringLiteral("12ab"), defaultSize, "Invalid cache size 12ab"},
        // Minus one is how an application asks for no practical limit.
        {QStringLiteral("-1"), 4294967295u, nullptr},
        {-5, 4294967291u, nullptr},
        {QStringLiteral("2147483647"), 2147483647u, nullptr},
        {QStringLiteral("1e3"), defaultSize, "Invalid cache size 1e3"},
        {QString(), defaultSize, "Invalid cache size"},
        {QStringLiteral("99999999999"), defaultSize, "Invalid cache size 99999999999"},
    };
    for (const Case& c : cases) {
        // One capture per case, made before the read, so that a warning from an earlier case
        // cannot satisfy a later one.
        vdr::test::LogCapture log;
        const MappingEngineConfig config = read({{"veldra.cache.size", c.value}});
        EXPECT_EQ(config.settings.cacheDatabaseMaximumSize(), c.size) << c.value.toString().toStdString();
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("Invalid cache size")) << log.text();
        }
    }
}

TEST_F(PluginParameters, ProviderKeysAndClientAreTaken) {
    vdr::test::LogCapture log;
    const MappingEngineConfig config = read({{"veldra.api.provider", "maptiler"},
                                             {"veldra.api.base_url", "https://tiles.example.test"},
                                             {"veldra.api.key", "secret"},
                                             {"veldra.items.insert_before", "labels"},
                                             {"veldra.client.name", "atlas"},
                                             {"veldra.client.version", "2.1"}});
    EXPECT_EQ(config.settings.providerTemplate(), Settings::MapTilerProvider);
    EXPECT_EQ(config.settings.apiBaseUrl(), QStringLiteral("https://tiles.example.test"));
    EXPECT_EQ(config.settings.apiKey(), QStringLiteral("secret"));
    EXPECT_EQ(config.mapItemsBefore, QStringLiteral("labels"));
    EXPECT_EQ(config.settings.clientName(), QStringLiteral("atlas"));
    EXPECT_EQ(config.settings.clientVersion(), QStringLiteral("2.1"));
    // At this point the capture covers one read, so none of its six keys may log anything.
    EXPECT_TRUE(log.all().empty()) << log.text();

    struct Case {
        const char* provider;
        Settings::ProviderTemplate expected;
    };
    // Names match in lower case; the next test shows that "Veldra" is not recognised.
    for (const Case& c : {Case{"veldra", Settings::VeldraProvider}, Case{"ostrel", Settings::OstrelProvider},
                          Case{"maptiler", Settings::MapTilerProvider}}) {
        EXPECT_EQ(read({{"veldra.api.provider", c.provider}}).settings.providerTemplate(), c.expected);
    }
    EXPECT_TRUE(read({}).mapItemsBefore.isEmpty());
}

// A bad entry does not stop the reading: the client name in the same map is still applied.
TEST_F(PluginParameters, BadKeysAndProvidersOnlyWarn) {
    vdr::test::LogCapture log;
    const MappingEngineConfig config =
        read({{"veldra.api.provider", "Veldra"}, {"veldra.colour", "red"}, {"veldra.client.name", "atlas"}});
    EXPECT_TRUE(log.contains("Unknown API provider Veldra")) << log.text();
    EXPECT_TRUE(log.contains("Unsupported option veldra.colour")) << log.text();
    EXPECT_FALSE(log.contains("Unsupported option veldra.client.name")) << log.text();
    EXPECT_EQ(config.settings.providerTemplate(), Settings::NoProvider);
    // With neither a styles option nor a known provider there is nothing to make map types from.
    EXPECT_TRUE(config.mapTypes.isEmpty());
    EXPECT_EQ(config.settings.clientName(), QStringLiteral("atlas"));
}

// What the engine tells the host about its camera; the host then never tilts further than the map does.
TEST(MappingCamera, CapabilitiesMatchTheMapsCamera) {
    const MappingCameraCapabilities camera;
    EXPECT_EQ(camera.minimumZoomLevel, 0.0);
    EXPECT_EQ(camera.maximumZoomLevel, 20.0);
    EXPECT_EQ(camera.tileSize, 512);
    EXPECT_TRUE(camera.supportsBearing);
    EXPECT_TRUE(camera.supportsTilting);
    EXPECT_EQ(camera.minimumTilt, 0.0);
    EXPECT_EQ(camera.maximumTilt, 60.0);
    // Both limits are the same, so the field of view is fixed.
    EXPECT_EQ(camera.minimumFieldOfView, 36.87);
    EXPECT_EQ(camera.maximumFieldOfView, 36.87);

    Settings settings;
    settings.setCacheDatabasePath(QStringLiteral(":memory:"));
    Map map(nullptr, settings, QSize(64, 64), 1.0);
    // 90 lies beyond the limit, so the map must clamp it to 60 and not ignore the call.
    map.setPitch(90);
    EXPECT_NEAR(map.pitch(), camera.maximumTilt, 1e-9);
}
