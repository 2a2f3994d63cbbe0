#include <vdr/storage/tile_server_options.hpp>
#include <vdr/storage/url_normalization.hpp>

#include <gtest/gtest.h>
#include <QString>
#include <QtGlobal>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vdr;

namespace {

const auto vector = style::SourceType::Vector;
const auto raster = style::SourceType::Raster;
const auto rasterDem = style::SourceType::RasterDEM;

const std::string maptilerBase = "https://api.maptiler.com";
const std::string ostrelBase = "https://api.ostrel.com";

}  // namespace

TEST(UrlNormalization, DefaultOptionsLeaveEverythingUnchanged) {
    const TileServerOptions options;
    // Covers aliases that belong to two presets, an ordinary URL and the empty string. Without an
    // alias and a base URL none of them is recognised, so every function must hand back its input.
    for (const std::string url : {"veldra://maps/style", "maptiler://maps/streets", "https://a.example/x.json", ""}) {
        EXPECT_FALSE(isAliasURL(options, url));
        EXPECT_EQ(resolveStyleURL(options, url, "k"), url);
        EXPECT_EQ(resolveSourceURL(options, url, ""), url);
        EXPECT_EQ(resolveSpriteURL(options, url, "k"), url);
        EXPECT_EQ(resolveGlyphsURL(options, url, "k"), url);
        EXPECT_EQ(resolveTileURL(options, url, "k"), url);
        EXPECT_EQ(normalizeSourceURL(options, url), url);
        EXPECT_EQ(normalizeSpriteURL(options, url), url);
        EXPECT_EQ(normalizeGlyphsURL(options, url), url);
        EXPECT_EQ(normalizeTileURL(options, url, raster, 512), url);
    }
}

TEST(UrlNormalization, AliasAndKeyQuery) {
    const auto maptiler = TileServerOptions::MapTilerConfiguration();
    EXPECT_TRUE(isAliasURL(maptiler, "maptiler://maps/streets"));
    // The scheme must match in letter case, must be followed by "://" and must be complete, as
    // this and the next two checks show.
    EXPECT_FALSE(isAliasURL(maptiler, "MapTiler://maps/streets"));
    EXPECT_FALSE(isAliasURL(maptiler, "maptiler:/maps"));
    EXPECT_FALSE(isAliasURL(maptiler, "maptilerx://maps"));
    EXPECT_EQ(apiKeyQuery(maptiler, "K"), "?key=K");
    EXPECT_EQ(apiKeyQuery(maptiler, ""), "");
    // A server that does not require a key never gets one.
    EXPECT_EQ(apiKeyQuery(TileServerOptions::VeldraConfiguration(), "K"), "");

    // An alias stands for a server, so without a base URL there is nothing to resolve it to and it
    // no longer counts as one.
    auto noBase = maptiler;
    noBase.withBaseURL("");
    EXPECT_FALSE(isAliasURL(noBase, "maptiler://maps/streets"));
}

TEST(UrlNormalization, ResolvesEachPreset) {
    const auto demo = TileServerOptions::VeldraConfiguration();
    const auto ostrel = TileServerOptions::OstrelConfiguration();
    const auto maptiler = TileServerOptions::MapTilerConfiguration();
    const std::string demoBase = demo.baseURL();

    // The results are computed while the table is being built, so the loop below only compares
    // strings. The name tells which row failed.
    struct Case {
        const char* name;
        std::string got, expected;
    };
    // A resolver checks the domain of the alias, fills the template and puts the key in front of
    // the URL's own query: "?fresh=true" becomes "?key=K&fresh=true". In the row "os sprite" the
    // directory and file name give "/owner/name/sprite", the template adds "/sprite", and
    // "@2x.json" follows. In "demo tile" the template "/{path}" receives the path "/1/2/3.pbf"
    // with its own slash, hence the double slash. In "demo sprite" the empty path leaves
    // "//sprite", and the tokens for scale and format stay as they are.
    const Case cases[] = {
        // MapTiler, with a key.
        {"mt style", resolveStyleURL(maptiler, "maptiler://maps/streets", "K"),
         maptilerBase + "/maps/streets/style.json?key=K"},
        {"mt source", resolveSourceURL(maptiler, "maptiler://sources/v3", "K"),
         maptilerBase + "/tiles/v3/tiles.json?key=K"},
        {"mt sprite", resolveSpriteURL(maptiler, "maptiler://sprites/streets/sprite@2x.png", "K"),
         maptilerBase + "/maps/streets/sprite@2x.png?key=K"},
        {"mt glyphs", resolveGlyphsURL(maptiler, "maptiler://fonts/Open%20Sans/0-255.pbf", "K"),
         maptilerBase + "/fonts/Open%20Sans/0-255.pbf?key=K"},
        {"mt tile", resolveTileURL(maptiler, "maptiler://tiles/v3/1/2/3.pbf?fresh=true", "K"),
         maptilerBase + "/v3/1/2/3.pbf?key=K&fresh=true"},
        // Without a key the non-source resolvers send the URL without one.
        {"mt style nokey", resolveStyleURL(maptiler, "maptiler://maps/streets", ""),
         maptilerBase + "/maps/streets/style.json"},
        {"mt tile nokey query", resolveTileURL(maptiler, "maptiler://tiles/a.pbf?fresh=true", ""),
         maptilerBase + "/a.pbf?fresh=true"},
        // Ostrel: "/v4" prefixes and "&secure" for sources.
        {"os source", resolveSourceURL(ostrel, "ostrel://owner.tileset", "T"),
         ostrelBase + "/v4/owner.tileset.json?access_token=T&secure"},
        {"os style", resolveStyleURL(ostrel, "ostrel://styles/owner/name?fresh=true", "T"),
         ostrelBase + "/styles/v1/owner/name?access_token=T&fresh=true"},
        {"os sprite", resolveSpriteURL(ostrel, "ostrel://sprites/owner/name/sprite@2x.json", "T"),
         ostrelBase + "/styles/v1/owner/name/sprite/sprite@2x.json?access_token=T"},
        {"os tile", resolveTileURL(ostrel, "ostrel://tiles/a.b/1/2/3.pbf", "T"),
         ostrelBase + "/v4/a.b/1/2/3.pbf?access_token=T"},
        // Demo server: no key ever; unknown tokens stay verbatim.
        {"demo style", resolveStyleURL(demo, "veldra://maps/style", "K"), demoBase + "/style.json"},
        {"demo source", resolveSourceURL(demo, "veldra://openmaptiles", ""), demoBase + "/tiles/openmaptiles.json"},
        // The demo sprites domain name is empty, so only a URL without a domain fits it.
        {"demo sprite", resolveSpriteURL(demo, "veldra://?v=1", ""), demoBase + "//sprite{scale}.{format}?v=1"},
        {"demo sprite with domain", resolveSpriteURL(demo, "veldra://sprites/a", ""), "veldra://sprites/a"},
        {"demo glyphs", resolveGlyphsURL(demo, "veldra://fonts/x", ""),
         demoBase + "/font/{fontstack}/{start}-{end}.pbf"},
        {"demo tile", resolveTileURL(demo, "veldra://tiles/1/2/3.pbf", ""), demoBase + "//1/2/3.pbf"},
        // Domain mismatch: logged and left unchanged.
        {"wrong style domain", resolveStyleURL(maptiler, "maptiler://styles/streets", "K"),
         "maptiler://styles/streets"},
        {"wrong source domain", resolveSourceURL(maptiler, "maptiler://maps/v3", "K"), "maptiler://maps/v3"},
        {"wrong tile domain", resolveTileURL(maptiler, "maptiler://x/1.pbf", "K"), "maptiler://x/1.pbf"},
        {"wrong sprite domain", resolveSpriteURL(maptiler, "maptiler://maps/a", "K"), "maptiler://maps/a"},
        {"wrong glyph domain", resolveGlyphsURL(maptiler, "maptiler://maps/a", "K"), "maptiler://maps/a"},
        // Another scheme is not an alias of these options.
        {"other scheme", resolveStyleURL(maptiler, "ostrel://styles/a/b", "K"), "ostrel://styles/a/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(UrlNormalization, SourceWithoutRequiredKeyThrows) {
    // Both presets require a key. Sources are stricter than the other kinds, which resolve without
    // a key and simply leave it out.
    for (const auto& options : {TileServerOptions::OstrelConfiguration(), TileServerOptions::MapTilerConfiguration()}) {
        try {
            resolveSourceURL(options, options.uriSchemeAlias() + "://sources/x", "");
            // FAIL ends the whole test function, so the second preset is not tried if the first
            // does not throw.
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "You must provide API key for tile sources");
        }
    }
    // This preset requires no key, so an empty one is accepted.
    EXPECT_NO_THROW(resolveSourceURL(TileServerOptions::VeldraConfiguration(), "veldra://x", ""));
    // A URL that is not an alias needs no key.
    EXPECT_EQ(resolveSourceURL(TileServerOptions::OstrelConfiguration(), "https://a.example/s.json", ""),
              "https://a.example/s.json");
}

TEST(UrlNormalization, MatchesServerTemplate) {
    // {path} stands for one or more characters, here "/v3". Further text may follow the template,
    // so the query with the key does not prevent a match.
    EXPECT_TRUE(
        matchesServerTemplate(maptilerBase, "/tiles{path}/tiles.json", maptilerBase + "/tiles/v3/tiles.json?key=K"));
    EXPECT_FALSE(
        matchesServerTemplate(maptilerBase, "/tiles{path}/tiles.json", "https://other.example/tiles/v3/tiles.json"));
    // An empty base URL or an empty template matches nothing, even where the remaining text would
    // fit the URL exactly.
    EXPECT_FALSE(matchesServerTemplate("", "/x{path}", "/x/y"));
    EXPECT_FALSE(matchesServerTemplate(maptilerBase, "", maptilerBase));
    // Pattern text is not escaped: "." matches any character.
    EXPECT_TRUE(matchesServerTemplate("https://api.maptiler.com", "/a{path}", "https://apiXmaptiler.com/a/b"));
    // A base URL that is no valid pattern matches nothing instead of throwing.
    EXPECT_FALSE(matchesServerTemplate("https://a(.example", "/a{path}", "https://a(.example/a/b"));
}

TEST(UrlNormalization, ExtractTemplateTokens) {
    auto tokens = extractTemplateTokens("/tiles{path}/tiles.json", maptilerBase + "/tiles/v3/tiles.json?key=K");
    // The size is checked before the lookups because operator[] adds a missing key. An absent
    // token would otherwise read as an empty string and go unnoticed.
    ASSERT_EQ(tokens.size(), 1u);
    // The slash belongs to the value because the template has none between "/tiles" and the token.
    EXPECT_EQ(tokens["path"], "/v3");

    // Several tokens in a row: one search match fills only the first.
    tokens = extractTemplateTokens("/styles/v1{directory}{filename}/sprite{extension}",
                                   ostrelBase + "/styles/v1/owner/name/sprite@2x.png");
    // Tokens that received no text are still listed, with an empty value.
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens["directory"], "/owner/nam");
    EXPECT_EQ(tokens["filename"], "");
    EXPECT_EQ(tokens["extension"], "");

    // Other brace tokens are not listed; "{other}" is then no valid pattern.
    tokens = extractTemplateTokens("/fonts/{path}/x{1}", "https://h/fonts/a/xx");
    // "{1}" is a valid repetition count, so "x{1}" matches a single x and only the path counts as
    // a token.
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens["path"], "a");
    // "{other}" is not a valid count, so building the pattern throws. Unlike
    // matchesServerTemplate, this function lets the exception out, and callers have to expect it.
    EXPECT_THROW(extractTemplateTokens("/fonts{path}{other}", "https://h/fonts/a"), std::regex_error);
}

TEST(UrlNormalization, NormalizesServerURLsToAliases) {
    const auto ostrel = TileServerOptions::OstrelConfiguration();
    const auto maptiler = TileServerOptions::MapTilerConfiguration();
    // As in the resolver test, the results are computed when the table is built.
    struct Case {
        const char* name;
        std::string got, expected;
    };
    // For "mt source" the token {path} yields "/v3", which is appended to the scheme and the
    // source domain, and the query with the key is dropped. Placeholders such as {fontstack} and
    // {range} are ordinary text here and survive. A URL of another server and an empty URL come
    // back unchanged.
    const Case cases[] = {
        {"mt source", normalizeSourceURL(maptiler, maptilerBase + "/tiles/v3/tiles.json?key=K"),
         "maptiler://sources/v3"},
        {"mt sprite", normalizeSpriteURL(maptiler, maptilerBase + "/maps/streets/sprite"),
         "maptiler://sprites/streets/sprite"},
        {"mt glyphs", normalizeGlyphsURL(maptiler, maptilerBase + "/fonts/{fontstack}/{range}.pbf?key=K"),
         "maptiler://fonts/{fontstack}/{range}.pbf"},
        {"foreign source", normalizeSourceURL(maptiler, "https://a.example/tiles/v3/tiles.json"),
         "https://a.example/tiles/v3/tiles.json"},
        {"empty", normalizeSourceURL(maptiler, ""), ""},
        // The "/v4" prefix is read inside the domain token and then appended again.
        {"os source", normalizeSourceURL(ostrel, ostrelBase + "/v4/owner.tileset.json?access_token=T"),
         "ostrel://v4/owner.tileset/v4"},
        {"os sprite", normalizeSpriteURL(ostrel, ostrelBase + "/styles/v1/owner/name/sprite@2x.png"),
         "ostrel://sprites/owner/nam"},
        // The demo sprite template is no valid pattern: left unchanged.
        {"demo sprite",
         normalizeSpriteURL(TileServerOptions::VeldraConfiguration(),
                            TileServerOptions::VeldraConfiguration().baseURL() + "/a/sprite@2x.png"),
         TileServerOptions::VeldraConfiguration().baseURL() + "/a/sprite@2x.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(UrlNormalization, NormalizesTileURLs) {
    const auto maptiler = TileServerOptions::MapTilerConfiguration();
    const auto ostrel = TileServerOptions::OstrelConfiguration();
    // Has the key in front of another parameter, so the rows below show that the key goes and
    // "lang" stays with the question mark.
    const std::string mt = maptilerBase + "/tiles/v3/4/8/5.png?key=K&lang=en";
    struct Case {
        const char* name;
        std::string got, expected;
    };
    // The whole path after the base URL is kept behind the alias domain "tiles", which is why
    // "tiles/tiles" appears. Raster tiles of 512 get "@2x" before the extension, raster and DEM
    // tiles of 256 get the placeholder {ratio}, and vector tiles get neither. The key is removed
    // wherever it stands: "?x=1&key=K&y=2" becomes "?x=1&y=2", and a query left empty loses its
    // question mark too. A URL without a usable extension is returned unchanged.
    const Case cases[] = {
        {"raster 512", normalizeTileURL(maptiler, mt, raster, 512), "maptiler://tiles/tiles/v3/4/8/5@2x.png?lang=en"},
        {"vector", normalizeTileURL(maptiler, mt, vector, 512), "maptiler://tiles/tiles/v3/4/8/5.png?lang=en"},
        {"raster 256", normalizeTileURL(maptiler, mt, raster, 256),
         "maptiler://tiles/tiles/v3/4/8/5{ratio}.png?lang=en"},
        {"dem 256", normalizeTileURL(maptiler, mt, rasterDem, 256),
         "maptiler://tiles/tiles/v3/4/8/5{ratio}.png?lang=en"},
        {"key only", normalizeTileURL(maptiler, maptilerBase + "/a/1.pbf?key=K", vector, 512),
         "maptiler://tiles/a/1.pbf"},
        {"key last", normalizeTileURL(maptiler, maptilerBase + "/a/1.pbf?x=1&key=K&y=2", vector, 512),
         "maptiler://tiles/a/1.pbf?x=1&y=2"},
        {"lone ?", normalizeTileURL(maptiler, maptilerBase + "/a/1.pbf?", vector, 512), "maptiler://tiles/a/1.pbf"},
        {"no extension", normalizeTileURL(maptiler, maptilerBase + "/a/1", vector, 512), maptilerBase + "/a/1"},
        {"short extension", normalizeTileURL(maptiler, maptilerBase + "/a/1.", vector, 512), maptilerBase + "/a/1."},
        // Ostrel: own domain (".cn" counts as ".com"), version prefix cut from the directory.
        {"os own", normalizeTileURL(ostrel, "https://a.tiles.ostrel.com/v4/a.b/1/2/3.pbf?access_token=T", vector, 512),
         "ostrel://tiles/a.b/1/2/3.pbf"},
        {"os cn", normalizeTileURL(ostrel, "https://a.tiles.ostrel.cn/v4/a.b/1/2/3.png", raster, 256),
         "ostrel://tiles/a.b/1/2/3{ratio}.png"},
        {"os foreign", normalizeTileURL(ostrel, "https://tiles.example.com/v4/a/1.pbf", vector, 512),
         "https://tiles.example.com/v4/a/1.pbf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(UrlNormalization, NormalizeTileURLsOnlyForServerSources) {
    const auto maptiler = TileServerOptions::MapTilerConfiguration();
    // One URL has a key and the other has none. Both must be rewritten in the same way.
    const std::vector<std::string> original = {maptilerBase + "/tiles/v3/{z}/{x}/{y}.pbf?key=K",
                                               maptilerBase + "/tiles/v3/x.pbf"};

    // The function rewrites the list in place, so each part of the test that needs untouched URLs
    // starts from a copy.
    auto urls = original;
    // The source is neither an alias nor a URL of this server, so the tiles stay as they are,
    // although they point to the server themselves.
    normalizeTileURLs(maptiler, urls, "https://a.example/tiles.json", vector, 512);
    EXPECT_EQ(urls, original);

    // An alias is accepted as a source of the server.
    normalizeTileURLs(maptiler, urls, "maptiler://sources/v3", vector, 512);
    EXPECT_EQ(urls[0], "maptiler://tiles/tiles/v3/{z}/{x}/{y}.pbf");
    EXPECT_EQ(urls[1], "maptiler://tiles/tiles/v3/x.pbf");

    urls = original;
    // The server's own URL for the source counts as well, because it matches the source template.
    normalizeTileURLs(maptiler, urls, maptilerBase + "/tiles/v3/tiles.json?key=K", vector, 512);
    EXPECT_EQ(urls[1], "maptiler://tiles/tiles/v3/x.pbf");
}

namespace {
// Qt takes a plain function as message handler, which cannot capture variables, so the handler
// reaches the test's list through this pointer. It is null while nothing is being collected.
std::vector<std::string>* capturedLines = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    // Messages that arrive while no list is set are dropped.
    if (capturedLines)
        capturedLines->push_back(text.toStdString());
}
}  // namespace

TEST(UrlNormalization, LogsInvalidAliasURLs) {
    const auto maptiler = TileServerOptions::MapTilerConfiguration();
    std::vector<std::string> lines;
    capturedLines = &lines;
    // The handler applies to the whole process, so the previous one is kept and put back below.
    const auto previous = qInstallMessageHandler(captureMessage);
    // In each of these five calls the domain does not belong to the kind of URL, and each must log
    // exactly one line.
    resolveStyleURL(maptiler, "maptiler://styles/streets", "K");
    resolveSourceURL(maptiler, "maptiler://maps/v3", "K");
    resolveSpriteURL(maptiler, "maptiler://maps/s", "K");
    resolveGlyphsURL(maptiler, "maptiler://maps/g", "K");
    resolveTileURL(maptiler, "maptiler://maps/t", "K");
    resolveStyleURL(maptiler, "maptiler://maps/streets", "K");  // valid: no line
    // The handler is restored and the pointer cleared before the checks, since a failing ASSERT
    // leaves the function at once and the list is destroyed with it.
    qInstallMessageHandler(previous);
    capturedLines = nullptr;

    const char* expected[] = {"Invalid style URL", "Invalid source URL", "Invalid sprite URL", "Invalid glyph URL",
                              "Invalid tile URL"};
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        // Searches for parts of the line, so other text around the level and the message does not
        // matter.
        EXPECT_NE(lines[i].find("ERROR"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(std::string("[ParseStyle]: ") + expected[i]), std::string::npos) << lines[i];
    }
}

// The template match agrees with the regular expression it stands for, on
// patterns without other syntax and on those that still need the engine.
TEST(UrlNormalization, TemplateMatchAgreesWithTheRegularExpression) {
    // Holds the three arguments of matchesServerTemplate. The expected result is not written down
    // but computed in the loop.
    struct Case {
        std::string base, tpl, url;
    };
    const std::vector<Case> cases = {
        {maptilerBase, "/tiles{path}/tiles.json", maptilerBase + "/tiles/v3/tiles.json"},
        {maptilerBase, "/tiles{path}/tiles.json", maptilerBase + "/tiles/tiles.json"},
        {maptilerBase, "/tiles{path}/tiles.json", maptilerBase + "/tiles//tiles.json"},
        {maptilerBase, "/tiles{path}/tiles.json", maptilerBase + "/tiles/a/tiles.jsonx"},
        {maptilerBase, "/tiles{path}/tiles.json", maptilerBase + "/tiles/a/tilesXjson"},
        {maptilerBase, "/tiles{path}/tiles.json", maptilerBase + "/tiles/a\n/tiles.json"},
        {maptilerBase, "/tiles{path}/tiles.json", maptilerBase + "/tiles/a/tiles.json\n"},
        {maptilerBase, "/tiles{path}/tiles.json", maptilerBase + "/tile"},
        {"https://h", "/{path}/sprite{scale}.{format}", "https://h//sprite"},
        {"https://h", "/{path}/sprite{scale}.{format}", "https://h/a"},
        {"https://h", "/{path}/sprite{scale}.{format}", "https://h/"},
        {"https://h", "/{}x}", "https://h/"},
        {"https://h", "/{}x}", "https://h/ab"},
        {"https://h", "/{}", "https://h/{}"},
        {"https://h", "/{a", "https://h/{a"},
        {"https://h", "/a}", "https://h/a}"},
        {"https://h", "/x", "https://h/x"},
        {"https://h", "/x", "https://h/xy"},
        {"https://h", "", "https://h"},
        {"https://h?", "/x", "https://h/x"},
        {"https://h+", "/x", "https://hhh/x"},
        {"https://[ab]", "/x", "https://b/xyz"},
        {"https://a(.example", "/a{path}", "https://a(.example/a/b"},
    };
    for (const Case& c : cases) {
        // Stays false for an empty base or template and for a pattern that cannot be compiled,
        // which is what the function promises in those cases.
        bool expected = false;
        if (!c.base.empty() && !c.tpl.empty()) {
            try {
                const std::regex pattern(c.base + std::regex_replace(c.tpl, std::regex(R"(\{.+\})"), "(.+)") + "(.*)");
                // regex_match must cover the whole URL, so the "(.*)" at the end of the pattern is
                // what allows a query to follow.
                expected = std::regex_match(c.url, pattern);
            } catch (const std::regex_error&) {
            }
        }
        EXPECT_EQ(matchesServerTemplate(c.base, c.tpl, c.url), expected) << c.base << " " << c.tpl << " " << c.url;
    }
}

// A URL long enough to exhaust the stack of a recursive regular-expression
// match is matched without one, and normalisation leaves it as it is.
TEST(UrlNormalization, VeryLongURLsAreMatchedWithoutRecursion) {
    const auto maptiler = TileServerOptions::MapTilerConfiguration();
    const std::string path(200000, 'a');
    // Has the shape of a genuine source URL and differs from one only in its length.
    const std::string source = maptilerBase + "/tiles/" + path + "/tiles.json";
    EXPECT_TRUE(matchesServerTemplate(maptilerBase, "/tiles{path}/tiles.json", source));
    // A long URL that does not fit must be turned down without deep recursion as well.
    EXPECT_FALSE(matchesServerTemplate(maptilerBase, "/tiles{path}/tiles.json", maptilerBase + "/tilez/" + path));
    // Matching succeeds for this URL, but its token comes out empty, as the last check shows, so
    // no alias can be built from it.
    EXPECT_EQ(normalizeSourceURL(maptiler, source), source);
    // A URL of ordinary length is still normalized right after the long one.
    EXPECT_EQ(normalizeSourceURL(maptiler, maptilerBase + "/tiles/v3/tiles.json?key=K"), "maptiler://sources/v3");
    std::vector<std::string> tiles{maptilerBase + "/tiles/" + path + "/0/0/0.pbf"};
    // The long source URL serves only to show that the tiles belong to the server. That needs the
    // match but no tokens, so these tiles are rewritten although the source URL itself is not.
    normalizeTileURLs(maptiler, tiles, source, vector, 512);
    EXPECT_EQ(tiles.front(), "maptiler://tiles/tiles/" + path + "/0/0/0.pbf");
    // Pattern syntax that needs the engine refuses such URLs instead.
    EXPECT_FALSE(matchesServerTemplate("https://h+", "/x{path}", "https://h/x" + path));
    // at would throw if the token were not listed, so this shows that it is present with an empty
    // value.
    EXPECT_EQ(extractTemplateTokens("/tiles{path}", maptilerBase + "/tiles/" + path).at("path"), "");
}
