/*
 * Checks the description of a tile server: the empty default, the independence of copies and the
 * three presets. A preset combines a base URL, a scheme alias, URL templates with domain names and
 * version prefixes, the rule for the API key and a list of default styles. The URL functions build
 * on these exact strings, so a changed template or prefix changes the URLs they produce.
 */
#include <vdr/storage/tile_server_options.hpp>

#include <gtest/gtest.h>

using vdr::TileServerOptions;

TEST(TileServerOptions, DefaultIsNoServer) {
    const TileServerOptions options;
    EXPECT_EQ(options.baseURL(), "");
    EXPECT_EQ(options.uriSchemeAlias(), "");
    EXPECT_FALSE(options.requiresApiKey());
    // A version prefix is optional, and being unset is different from being an empty string.
    EXPECT_FALSE(options.tileVersionPrefix());
    EXPECT_TRUE(options.defaultStyles().empty());
}

TEST(TileServerOptions, CopiesAreIndependent) {
    const auto original = TileServerOptions::OstrelConfiguration();
    auto copy = original;
    // The third argument of withStyleTemplate is the version prefix, which the preset leaves unset
    // for styles.
    copy.withBaseURL("https://other.example").withStyleTemplate("/x", "y", std::string("/v9"));
    EXPECT_EQ(original.baseURL(), "https://api.ostrel.com");
    EXPECT_EQ(original.styleTemplate(), "/styles/v1{path}");
    EXPECT_FALSE(original.styleVersionPrefix());
    EXPECT_EQ(copy.styleVersionPrefix(), "/v9");

    TileServerOptions assigned;
    assigned = copy;
    copy.withBaseURL("https://third.example");
    // The second change to copy came after the assignment, so the assigned object keeps the first
    // one.
    EXPECT_EQ(assigned.baseURL(), "https://other.example");
    EXPECT_EQ(assigned.uriSchemeAlias(), "ostrel");
}

TEST(TileServerOptions, Presets) {
    const auto demo = TileServerOptions::VeldraConfiguration();
    EXPECT_EQ(demo.uriSchemeAlias(), "veldra");
    EXPECT_FALSE(demo.requiresApiKey());
    // This preset needs no key, so the name of the key parameter is empty as well.
    EXPECT_EQ(demo.apiKeyParameterName(), "");
    EXPECT_EQ(demo.sourceTemplate(), "/tiles/{domain}.json");
    EXPECT_EQ(demo.styleDomainName(), "maps");
    EXPECT_EQ(demo.spritesTemplate(), "/{path}/sprite{scale}.{format}");
    EXPECT_EQ(demo.glyphsTemplate(), "/font/{fontstack}/{start}-{end}.pbf");
    EXPECT_EQ(demo.tileTemplate(), "/{path}");
    ASSERT_EQ(demo.defaultStyles().size(), 1u);
    // Default styles are given as alias URLs, with the preset's scheme followed by its style
    // domain name.
    EXPECT_EQ(demo.defaultStyles()[0].url, "veldra://maps/style");
    EXPECT_EQ(demo.defaultStyles()[0].getName(), "Basic");

    const auto ostrel = TileServerOptions::OstrelConfiguration();
    EXPECT_EQ(ostrel.uriSchemeAlias(), "ostrel");
    EXPECT_EQ(ostrel.apiKeyParameterName(), "access_token");
    EXPECT_TRUE(ostrel.requiresApiKey());
    EXPECT_EQ(ostrel.sourceVersionPrefix(), "/v4");
    EXPECT_EQ(ostrel.tileVersionPrefix(), "/v4");
    EXPECT_EQ(ostrel.spritesTemplate(), "/styles/v1{directory}{filename}/sprite{extension}");
    const auto ostrelStyles = ostrel.defaultStyles();
    ASSERT_EQ(ostrelStyles.size(), 6u);
    for (const auto& style : ostrelStyles) {
        // rfind with start position 0 looks for the text at the very beginning only, so this tests
        // the prefix.
        EXPECT_EQ(style.url.rfind("ostrel://styles/", 0), 0u) << style.url;
        EXPECT_GE(style.version, 9);
        EXPECT_LE(style.version, 11);
    }

    const auto maptiler = TileServerOptions::MapTilerConfiguration();
    EXPECT_EQ(maptiler.uriSchemeAlias(), "maptiler");
    EXPECT_EQ(maptiler.apiKeyParameterName(), "key");
    EXPECT_EQ(maptiler.sourceDomainName(), "sources");
    // The two lists belong together by index, and their order is the order of the preset's styles.
    // The last part of the URL is not simply the name in lower case: "Satellite Hybrid" has
    // "hybrid".
    const char* names[] = {"Streets", "Outdoor", "Basic", "Bright", "Pastel", "Satellite Hybrid", "Satellite Topo"};
    const char* urls[] = {"streets", "outdoor", "basic", "bright", "pastel", "hybrid", "topo"};
    auto styles = maptiler.defaultStyles();
    ASSERT_EQ(styles.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(styles[i].name, names[i]);
        EXPECT_EQ(styles[i].url, std::string("maptiler://maps/") + urls[i]);
        EXPECT_EQ(styles[i].version, 1);
    }
    // The list handed out is a copy.
    styles.clear();
    EXPECT_EQ(maptiler.defaultStyles().size(), 7u);

    for (const auto& preset : {demo, ostrel, maptiler}) {
        EXPECT_EQ(preset.baseURL().rfind("https://", 0), 0u);
        // The templates begin with a slash, so a base URL that ended with one would give a double
        // slash.
        EXPECT_NE(preset.baseURL().back(), '/');
    }
}
