/*
 * Checks the settings object by itself, with no map or GL context. The tests cover what a fresh
 * object holds, how choosing a provider fills and clears the tile server options, and whether
 * copies and moves keep their values apart. Every test builds its own objects, so they can run in
 * any order. What reaches beyond them is the process environment, changed around a single
 * construction, and the log, which one test captures.
 */
#include "support/log_capture.hpp"

#include <QVeldra/settings.hpp>

#include <vdr/storage/tile_server_options.hpp>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

using QVeldra::Settings;

TEST(Settings, Defaults) {
    ::setenv("VXD_API_KEY", "k\xc3\xa9y", 1);
    // The variable is gone again before the checks run, so the key compared below must have been
    // read during this construction.
    const Settings settings;
    ::unsetenv("VXD_API_KEY");

    EXPECT_EQ(settings.contextMode(), Settings::SharedGLContext);
    // Pins the number behind the enumerator too, so renumbering the enum fails here even if the
    // name still matches.
    EXPECT_EQ(int(settings.contextMode()), 1);
    EXPECT_EQ(settings.mapMode(), Settings::Continuous);
    EXPECT_EQ(settings.constrainMode(), Settings::ConstrainHeightOnly);
    EXPECT_EQ(settings.viewportMode(), Settings::DefaultViewport);
    // 50 * 1024 * 1024.
    EXPECT_EQ(settings.cacheDatabaseMaximumSize(), 52428800u);
    EXPECT_EQ(settings.cacheDatabasePath(), QStringLiteral(":memory:"));
    EXPECT_EQ(settings.assetPath(), QCoreApplication::applicationDirPath());
    EXPECT_EQ(settings.apiKey(), QString::fromUtf8("k\xc3\xa9y"));
    EXPECT_TRUE(settings.localFontFamily().isEmpty());
    EXPECT_TRUE(settings.clientName().isEmpty());
    EXPECT_EQ(settings.defaultCoordinate(), QVeldra::Coordinate(0, 0));
    EXPECT_EQ(settings.defaultZoom(), 0);
    EXPECT_TRUE(settings.styles().isEmpty());
    EXPECT_FALSE(settings.resourceTransform());

    // An object made after the variable was unset has no key: nothing is remembered from the first
    // one.
    EXPECT_TRUE(Settings().apiKey().isEmpty());
}

TEST(Settings, ProviderTemplates) {
    Settings none(Settings::NoProvider);
    EXPECT_FALSE(none.customTileServerOptions());
    EXPECT_TRUE(none.apiBaseUrl().isEmpty());
    EXPECT_TRUE(none.providerStyles().isEmpty());

    Settings mapTiler(Settings::MapTilerProvider);
    EXPECT_TRUE(mapTiler.customTileServerOptions());
    // The expected values come from the core's own configuration, so a changed preset needs no
    // edit here.
    const auto expected = vdr::TileServerOptions::MapTilerConfiguration();
    EXPECT_EQ(mapTiler.apiBaseUrl().toStdString(), expected.baseURL());
    const auto styles = mapTiler.providerStyles();
    ASSERT_EQ(styles.size(), qsizetype(expected.defaultStyles().size()));
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(styles.isEmpty());
    for (qsizetype i = 0; i < styles.size(); ++i) {
        EXPECT_EQ(styles[i].url.toStdString(), expected.defaultStyles()[std::size_t(i)].url);
        EXPECT_EQ(styles[i].name.toStdString(), expected.defaultStyles()[std::size_t(i)].name);
        EXPECT_TRUE(styles[i].description.isEmpty());
        EXPECT_FALSE(styles[i].flag);
        EXPECT_EQ(styles[i].kind, 100);
    }

    mapTiler.setApiBaseUrl("https://tiles.example.org");
    EXPECT_EQ(mapTiler.apiBaseUrl(), QStringLiteral("https://tiles.example.org"));

    // Dropping the preset drops its URL and styles.
    mapTiler.setProviderTemplate(Settings::NoProvider);
    EXPECT_FALSE(mapTiler.customTileServerOptions());
    // The URL that goes here is the override set above, not the preset's own.
    EXPECT_TRUE(mapTiler.apiBaseUrl().isEmpty());
    EXPECT_TRUE(mapTiler.providerStyles().isEmpty());

    for (const auto provider : {Settings::VeldraProvider, Settings::OstrelProvider}) {
        EXPECT_TRUE(Settings(provider).customTileServerOptions());
        EXPECT_FALSE(Settings(provider).apiBaseUrl().isEmpty());
    }
}

TEST(Settings, ApiBaseUrlWithoutProviderWarnsAndKeepsNothing) {
    // Must exist before the call that warns, or the message is missed.
    vdr::test::LogCapture log;
    Settings settings;
    settings.setApiBaseUrl("https://tiles.example.org");
    EXPECT_TRUE(log.waitFor("No provider set so not setting API URL."));
    EXPECT_TRUE(settings.apiBaseUrl().isEmpty());
    EXPECT_FALSE(settings.customTileServerOptions());
}

TEST(Settings, CopiesAreDeepAndMovesTakeOver) {
    Settings first;
    first.setCacheDatabasePath("/tmp/a.db");
    first.setStyles({QVeldra::Style("https://example.org/style.json", "Example")});

    Settings copy(first);
    copy.setCacheDatabasePath("/tmp/b.db");
    copy.setStyles({});
    EXPECT_EQ(first.cacheDatabasePath(), QStringLiteral("/tmp/a.db"));
    EXPECT_EQ(first.styles().size(), 1);

    Settings assigned;
    assigned = first;
    // An assignment that released its own data before reading the source would lose the path here.
    assigned = assigned;  // self-assignment keeps the value
    EXPECT_EQ(assigned.cacheDatabasePath(), QStringLiteral("/tmp/a.db"));

    Settings moved(std::move(assigned));
    EXPECT_EQ(moved.cacheDatabasePath(), QStringLiteral("/tmp/a.db"));
    assigned = copy;  // a moved-from object may be assigned to again
    EXPECT_EQ(assigned.cacheDatabasePath(), QStringLiteral("/tmp/b.db"));

    int calls = 0;
    moved.setResourceTransform([&calls](const std::string& url) {
        ++calls;
        return url + "?k=1";
    });
    // The first call fetches the function, the second runs it; a count of 1 shows that storing and
    // fetching did not.
    EXPECT_EQ(moved.resourceTransform()("https://a"), "https://a?k=1");
    EXPECT_EQ(calls, 1);
}
