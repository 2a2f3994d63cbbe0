/*
 * Feeds style JSON to Parser and checks the fatal error, the warnings and the members the parse
 * leaves behind. The helper parseLogged runs the parse under a log capture and returns the error
 * text with the ParseStyle warnings, which tests mostly compare as whole lists, so wording and
 * order both count. A flaw in the root or in the JSON itself stops the parse, while a flawed
 * member costs a warning at most and the rest is still read. Tests that look at the parsed members
 * keep their own Parser and pass it in.
 */
#include <support/log_capture.hpp>

#include <vdr/style/layers/generated/circle_layer.hpp>
#include <vdr/style/light_impl.hpp>
#include <vdr/style/parser.hpp>
#include <vdr/style/sources/tile_source.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/string.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vdr;
using namespace vdr::style;
using vdr::test::LogCapture;

namespace {

// Parses the text and returns the ParseStyle warnings it logged, in order.
// Warnings are written on the logging thread in the order they were queued,
// so a marker queued after the parse tells when all of them are in.
struct ParseResult {
    std::string error;  // empty on success
    std::vector<std::string> warnings;
};

// The capture has to exist before the parse starts, or early warnings would be lost. A failed
// EXPECT in here does not stop the caller: the result is still returned with what was captured.
ParseResult parseLogged(Parser& parser, const std::string& json) {
    LogCapture log;
    ParseResult result;
    // What parse returns tests true on failure, so the error text stays empty on success.
    if (auto error = parser.parse(json))
        result.error = util::toString(error);
    const std::string marker = "end of parse marker";
    logMessage(LogSeverity::Warning, LogEvent::ParseStyle, marker);
    EXPECT_TRUE(log.waitFor(marker));
    for (const auto& line : log.all()) {
        const auto at = line.find("[ParseStyle]: ");
        // Lines of other events and the marker itself are left out, so a style without flaws gives
        // an empty list.
        if (at == std::string::npos || line.find(marker) != std::string::npos)
            continue;
        EXPECT_NE(line.find("WARNING"), std::string::npos) << line;
        // The tag searched for is 14 characters long, with its colon and space, so the message
        // starts at at + 14.
        auto message = line.substr(at + 14);
        // One double quote at the end of the line is cut, so expected messages are written without
        // it.
        if (!message.empty() && message.back() == '"')
            message.pop_back();
        result.warnings.push_back(message);
    }
    return result;
}

ParseResult parseLogged(const std::string& json) {
    Parser parser;
    return parseLogged(parser, json);
}

const std::string versionWarning =
    "current renderer implementation only supports style spec version 8; using an outdated style will cause "
    "rendering errors";

}  // namespace

TEST(Parser, EmptyObjectGivesDefaults) {
    Parser parser;
    // A missing version goes without a warning, unlike a present one with the wrong value.
    const auto result = parseLogged(parser, "{}");
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_TRUE(parser.sources.empty());
    EXPECT_TRUE(parser.sprites.empty());
    // Durations are counted in nanoseconds, so the default is 300 ms. The delay is unset, which is
    // not the same as zero.
    EXPECT_EQ(parser.transition.duration, std::optional<Duration>(300'000'000));
    EXPECT_FALSE(parser.transition.delay);
    EXPECT_TRUE(parser.transition.enablePlacementFading);
    EXPECT_EQ(parser.center, GeoPoint(0, 0));
    EXPECT_EQ(parser.zoom, 0);
    EXPECT_EQ(parser.bearing, 0);
    EXPECT_EQ(parser.pitch, 0);
    EXPECT_EQ(parser.name, "");
    EXPECT_EQ(parser.glyphURL, "");
    EXPECT_TRUE(parser.fontFaces.empty());
}

TEST(Parser, FatalErrors) {
    // Offsets count from 0: in "{} {}" the second object begins at 3. In the last row the object
    // is level 1 and its key ends before offset 5, so bracket n, counted from 0, is level n + 2 at
    // offset 5 + n. The first one past 256 levels is n = 255, at offset 260.
    const std::pair<std::string, std::string> cases[] = {
        {"[]", "style must be an object"},
        {"\"style\"", "style must be an object"},
        {"", "The document is empty. at offset 0"},
        {"{", "Missing a name for object member. at offset 1"},
        {"{} {}", "The document root must not be followed by other values. at offset 3"},
        // Strict JSON: no comments, no other white space.
        {"{} // c", "The document root must not be followed by other values. at offset 3"},
        {"\v{}", "Invalid value. at offset 0"},
        // Too deep a document says why: the opening bracket past the limit.
        {"{\"a\":" + std::string(300, '['), "JSON nests deeper than 256 levels at offset 260"},
    };
    for (const auto& [json, message] : cases) {
        Parser parser;
        const auto result = parseLogged(parser, json);
        EXPECT_EQ(result.error, message) << json;
        EXPECT_TRUE(result.warnings.empty()) << json;
    }
}

// A layer expression nested 10,000 deep fails as a whole with the reason and
// where, and nothing on the way recurses that deep.
TEST(Parser, DeeplyNestedExpressionFailsWithTheDepthLimit) {
    const std::string prefix =
        R"({"version": 8, "sources": {}, "layers": [{"id": "a", "type": "background", "paint": {"background-opacity": )";
    // Each copy begins with its bracket and opens one array, so the depth grows by one per
    // open.size() characters.
    const std::string open = R"(["+", 1, )";
    std::string json = prefix;
    for (int i = 0; i < 10000; ++i)
        json += open;
    // The closers match the openers, which leaves the depth as the only flaw in the text.
    json += "1" + std::string(10000, ']') + "}}]}";
    // The root, the layer list, the layer and its paint are the first four levels.
    const std::size_t offset = prefix.size() + (256 - 4) * open.size();
    Parser parser;
    const auto result = parseLogged(parser, json);
    // With 252 levels left for the expression, copies 0 to 251 fit and copy 252 is the first too
    // deep; it starts 252 * open.size() characters after the prefix.
    EXPECT_EQ(result.error, "JSON nests deeper than 256 levels at offset " + std::to_string(offset));
    EXPECT_TRUE(parser.layers.empty());
}

TEST(Parser, VersionMustBeTheInteger8) {
    // The flag says whether the version warning is expected. 8.0 and 8e0 equal 8 but are not
    // written as integers, so they warn just as a string or null does. A wrong version is not
    // fatal: the error stays empty.
    const std::pair<const char*, bool> cases[] = {
        {R"({"version": 8})", false},  {R"({"version": 7})", true},   {R"({"version": "8"})", true},
        {R"({"version": 8.0})", true}, {R"({"version": 8e0})", true}, {R"({"version": null})", true},
    };
    for (const auto& [json, warns] : cases) {
        const auto result = parseLogged(json);
        EXPECT_EQ(result.error, "") << json;
        EXPECT_EQ(result.warnings, warns ? std::vector<std::string>{versionWarning} : std::vector<std::string>{})
            << json;
    }
}

TEST(Parser, MembersAreReadInTheirFixedOrder) {
    // Flawed members written in reverse: the warnings come in the fixed order.
    const auto result = parseLogged(
        R"({"sprite": 1, "layers": 1, "sources": 1, "light": 1, "transition": 1, "center": 1, "version": 1,
            "glyphs": 1})");
    EXPECT_EQ(result.error, "");
    // The glyphs member is a number too but adds no warning, which is why eight flawed members
    // give seven lines.
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{versionWarning, "center coordinate must be a longitude, latitude pair",
                                        "transition must be an object", "light must be an object",
                                        "sources must be an object", "layers must be an array",
                                        "sprite must be an object or string"}));
}

TEST(Parser, NameCameraAndGlyphs) {
    Parser parser;
    const auto result = parseLogged(parser, R"({"name": "Streets", "center": [13.4, 52.5], "zoom": 11.5,
        "bearing": -20, "pitch": 45, "glyphs": "https://example.com/{fontstack}/{range}.pbf"})");
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(parser.name, "Streets");
    // The style gives longitude first and GeoPoint takes latitude first, so [13.4, 52.5] becomes
    // GeoPoint(52.5, 13.4).
    EXPECT_EQ(parser.center, GeoPoint(52.5, 13.4));
    EXPECT_EQ(parser.zoom, 11.5);
    EXPECT_EQ(parser.bearing, -20);
    EXPECT_EQ(parser.pitch, 45);
    EXPECT_EQ(parser.glyphURL, "https://example.com/{fontstack}/{range}.pbf");
}

TEST(Parser, FlawedCameraValues) {
    Parser parser;
    // A latitude of 95 lies outside -90 to 90, so the pair is refused as a whole and the centre
    // keeps its default.
    const auto result = parseLogged(parser, R"({"name": 3, "center": [0, 95], "zoom": "3", "bearing": [], "pitch": true,
        "glyphs": {}})");
    // Only the centre says why; the others are dropped without a word.
    EXPECT_EQ(result.warnings, std::vector<std::string>{"center coordinate must be a longitude, latitude pair"});
    EXPECT_EQ(parser.name, "");
    EXPECT_EQ(parser.center, GeoPoint(0, 0));
    EXPECT_EQ(parser.zoom, 0);
    EXPECT_EQ(parser.bearing, 0);
    EXPECT_EQ(parser.pitch, 0);
    EXPECT_EQ(parser.glyphURL, "");
}

TEST(Parser, Transition) {
    // A transition object replaces the default as a whole: with only a delay given, the duration
    // becomes unset and does not stay at 300 ms. The default survives when the object is refused.
    // Style values are in milliseconds, so 500 becomes 500'000'000 ns.
    struct Case {
        const char* json;
        std::optional<Duration> duration;
        std::optional<Duration> delay;
        const char* warning;
    } cases[] = {
        {R"({"transition": {"duration": 500, "delay": 20}})", 500'000'000, 20'000'000, nullptr},
        {R"({"transition": {"delay": 20}})", std::nullopt, 20'000'000, nullptr},
        {R"({"transition": {}})", std::nullopt, std::nullopt, nullptr},
        {R"({"transition": {"duration": "1"}})", 300'000'000, std::nullopt, "duration must be a number"},
        {R"({"transition": []})", 300'000'000, std::nullopt, "transition must be an object"},
    };
    for (const auto& c : cases) {
        Parser parser;
        const auto result = parseLogged(parser, c.json);
        EXPECT_EQ(parser.transition.duration, c.duration) << c.json;
        EXPECT_EQ(parser.transition.delay, c.delay) << c.json;
        // A null warning stands for an empty list, so an unexpected message fails the case as
        // well.
        EXPECT_EQ(result.warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{})
            << c.json;
    }
}

TEST(Parser, SourcesInDocumentOrderAndFlawedOnesSkipped) {
    Parser parser;
    // "broken" has neither a url nor tiles and "typo" has an unknown type; both are dropped with a
    // warning and the source after "broken" is still read. As "zeta" stands before "alpha", a
    // result sorted by name would fail.
    const auto result = parseLogged(parser, R"({"sources": {
        "zeta": {"type": "vector", "url": "https://example.com/zeta.json"},
        "broken": {"type": "vector"},
        "alpha": {"type": "raster", "tiles": ["https://example.com/{z}/{x}/{y}.png"]},
        "typo": {"type": "rastr", "url": "u"}}})");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.warnings, (std::vector<std::string>{"source must have tiles", "invalid source type"}));
    // Both elements are read by index below, so a wrong size must end the test here.
    ASSERT_EQ(parser.sources.size(), 2u);
    EXPECT_EQ(parser.sources[0]->getID(), "zeta");
    EXPECT_EQ(parser.sources[0]->getType(), SourceType::Vector);
    const auto& url = static_cast<const TileSource&>(*parser.sources[0]).getURLOrTileset();
    ASSERT_TRUE(url.is<std::string>());
    EXPECT_EQ(url.get<std::string>(), "https://example.com/zeta.json");
    EXPECT_EQ(parser.sources[1]->getID(), "alpha");
    EXPECT_EQ(parser.sources[1]->getType(), SourceType::Raster);
}

TEST(Parser, SpriteRules) {
    // A lone string becomes one sprite with the id "default". In a list, a flawed or repeated
    // entry is skipped and the ones after it are still read: of the ids a, a and b, the first a
    // and the b remain. A bare object is refused even when it has an id and a url, and an empty
    // list gives neither sprites nor warnings.
    struct Case {
        const char* json;
        std::vector<Sprite> sprites;
        std::vector<std::string> warnings;
    } cases[] = {
        {R"({"sprite": "https://example.com/sprite"})", {{"default", "https://example.com/sprite"}}, {}},
        {R"({"sprite": [{"id": "a", "url": "u1"}, {"id": "b", "url": "u2"}]})", {{"a", "u1"}, {"b", "u2"}}, {}},
        {R"({"sprite": [{"id": "a", "url": "u1"}, {"id": "a", "url": "u2"}, {"id": "b", "url": "u3"}]})",
         {{"a", "u1"}, {"b", "u3"}},
         {"sprite ids must be unique"}},
        {R"({"sprite": ["u", {"url": "u"}, {"id": "a"}, {"id": "c", "url": "u4"}]})",
         {{"c", "u4"}},
         {"sprite child must be an object", "id must be defined for sprite object",
          "url must be defined for sprite object"}},
        {R"({"sprite": {"id": "a", "url": "u"}})", {}, {"sprite must be an object or string"}},
        {R"({"sprite": []})", {}, {}},
    };
    for (const auto& c : cases) {
        Parser parser;
        const auto result = parseLogged(parser, c.json);
        EXPECT_EQ(parser.sprites, c.sprites) << c.json;
        EXPECT_EQ(result.warnings, c.warnings) << c.json;
    }
}

TEST(Parser, UnknownMembersAreIgnored) {
    // Unknown names are passed over whatever the type of their value, null included.
    const auto result = parseLogged(R"({"version": 8, "metadata": {"a": 1}, "terrain": 3, "owner": null})");
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.warnings.empty());
}

TEST(Parser, Light) {
    Parser parser;
    auto result = parseLogged(parser, R"({"light": {"intensity": 0.25, "anchor": "map"}})");
    EXPECT_TRUE(result.warnings.empty());
    const auto& light = *parser.light.impl();
    ASSERT_TRUE(light.intensity.value.isConstant());
    EXPECT_EQ(light.intensity.value.asConstant(), 0.25f);
    ASSERT_TRUE(light.anchor.value.isConstant());
    EXPECT_EQ(light.anchor.value.asConstant(), LightAnchorType::Map);
    // A light member left out of the style stays undefined; no default value is filled in at this
    // stage.
    EXPECT_TRUE(light.color.value.isUndefined());

    // A member that fails drops the whole light: the default stays.
    Parser flawed;
    // The anchor comes first and is valid by itself, yet it is not kept either.
    result = parseLogged(flawed, R"({"light": {"anchor": "map", "intensity": "strong"}})");
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_TRUE(flawed.light.impl()->anchor.value.isUndefined());
    EXPECT_TRUE(flawed.light.impl()->intensity.value.isUndefined());
}

namespace {

// Gives the ids in the order of parser.layers, so one comparison covers both which layers were
// kept and how they are ordered.
std::vector<std::string> layerIDs(const Parser& parser) {
    std::vector<std::string> ids;
    for (const auto& layer : parser.layers)
        ids.push_back(layer->getID());
    return ids;
}

}  // namespace

TEST(ParserLayers, FirstSweepMessages) {
    Parser parser;
    // The elements fail for different reasons: not an object, no id, an id that is not a string,
    // an id already taken, and a circle layer without a source. None of them stops the elements
    // after it.
    const auto result = parseLogged(parser, R"({"layers": [
        {"id": "a", "type": "background"},
        "b",
        {"type": "background"},
        {"id": 3, "type": "background"},
        {"id": "a", "type": "circle", "source": "s"},
        {"id": "c", "type": "circle"},
        {"id": "d", "type": "background"}]})");
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{"layer must be an object", "layer must have an id", "layer id must be a string",
                                        "duplicate layer id a", "Error parsing layer c of type: circle"}));
    EXPECT_EQ(layerIDs(parser), (std::vector<std::string>{"a", "d"}));
    // The first element keeps the id.
    EXPECT_EQ(parser.layers[0]->getTypeInfo()->type, std::string("background"));

    EXPECT_EQ(parseLogged(R"({"layers": {}})").warnings, std::vector<std::string>{"layers must be an array"});
}

TEST(ParserLayers, CircularReferencesAreReportedOnceEach) {
    Parser parser;
    // Following the references from a leads to b and back to a, and likewise from b, so both are
    // named once. A layer that names itself is a cycle of one. Layers in a cycle are dropped,
    // while c is not affected.
    const auto result = parseLogged(parser, R"({"layers": [
        {"id": "a", "ref": "b"},
        {"id": "b", "ref": "a"},
        {"id": "self", "ref": "self"},
        {"id": "c", "type": "background"}]})");
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{"layer reference of 'a' is circular", "layer reference of 'b' is circular",
                                        "layer reference of 'self' is circular"}));
    EXPECT_EQ(layerIDs(parser), std::vector<std::string>{"c"});
}

TEST(ParserLayers, ReferenceToALaterLayerKeepsDocumentOrder) {
    Parser parser;
    // The first layer refers to one that stands after it, yet it still takes its own place in the
    // result. "lost" and "chained" both fail on the same unknown name, the second through the
    // first.
    const auto result = parseLogged(parser, R"({"layers": [
        {"id": "first", "ref": "base", "type": "background", "source": "other", "filter": ["==", "a", 1],
         "layout": {"visibility": "none"}, "paint": {"circle-opacity": 0.5}},
        {"id": "base", "type": "circle", "source": "s", "source-layer": "poi", "filter": ["==", "kind", "shop"],
         "layout": {"circle-sort-key": 2}, "paint": {"circle-radius": 9}},
        {"id": "wrong", "ref": "base", "paint": {"circle-radius": "big", "circle-blur": 1}},
        {"id": "bad", "ref": 5},
        {"id": "lost", "ref": "nowhere"},
        {"id": "chained", "ref": "lost"}]})");
    EXPECT_EQ(result.warnings, (std::vector<std::string>{"layer ref of 'bad' must be a string",
                                                         "layer 'lost' references unknown layer nowhere",
                                                         // again when "chained" resolves it
                                                         "layer 'lost' references unknown layer nowhere"}));
    // The casts below depend on which layer sits at which index, so a different list must end the
    // test here.
    ASSERT_EQ(layerIDs(parser), (std::vector<std::string>{"first", "base", "wrong"}));

    // "first" is a circle layer although it says background, because the type too comes from
    // "base". The cast is valid for that reason.
    const auto& first = static_cast<const CircleLayer&>(*parser.layers[0]);
    const auto& base = static_cast<const CircleLayer&>(*parser.layers[1]);
    // Everything but the paint comes from the referenced layer.
    EXPECT_EQ(first.getSourceID(), "s");
    EXPECT_EQ(first.getSourceLayer(), "poi");
    // Its own visibility of "none" is ignored along with its source, filter and type.
    EXPECT_EQ(first.getVisibility(), VisibilityType::Visible);
    EXPECT_EQ(first.getFilter(), base.getFilter());
    EXPECT_EQ(first.getCircleSortKey(), StyleValue<float>(2.0f));
    // "base" has a radius of 9, but paint is not inherited; the opacity checked next is the
    // layer's own.
    EXPECT_TRUE(first.getCircleRadius().isUndefined());
    EXPECT_EQ(first.getCircleOpacity(), StyleValue<float>(0.5f));
    // A refused paint member is dropped without a word, with the ones after it.
    const auto& wrong = static_cast<const CircleLayer&>(*parser.layers[2]);
    EXPECT_TRUE(wrong.getCircleRadius().isUndefined());
    EXPECT_TRUE(wrong.getCircleBlur().isUndefined());
}

TEST(ParserLayers, LongReferenceChainDoesNotExhaustTheStack) {
    // Each layer names the next one, so resolving the first walks the whole chain.
    constexpr int count = 100000;
    std::string json = R"({"layers": [)";
    // Layers l0 to l99998 hold only a reference; l99999 is added after the loop and is the one
    // with a type.
    for (int i = 0; i < count - 1; ++i)
        json += R"({"id": "l)" + std::to_string(i) + R"(", "ref": "l)" + std::to_string(i + 1) + R"("},)";
    json += R"({"id": "l)" + std::to_string(count - 1) + R"(", "type": "background"}]})";
    Parser parser;
    EXPECT_FALSE(parser.parse(json));
    ASSERT_EQ(parser.layers.size(), std::size_t(count));
    // l0 has no type of its own, so the background type must have come through 99,999 references.
    EXPECT_EQ(parser.layers.front()->getID(), "l0");
    EXPECT_EQ(parser.layers.front()->getTypeInfo()->type, std::string("background"));
}

TEST(ParserLayers, FontStacksOfTheSymbolLayers) {
    Parser parser;
    const auto result = parseLogged(parser, R"({"layers": [
        {"id": "a", "type": "symbol", "source": "s", "layout": {"text-field": "{name}", "text-font": ["A", "B"]}},
        {"id": "default", "type": "symbol", "source": "s", "layout": {"text-field": "x"}},
        {"id": "no-text", "type": "symbol", "source": "s", "layout": {"text-font": ["C"]}},
        {"id": "choice", "type": "symbol", "source": "s", "layout": {"text-field": "x",
         "text-font": ["match", ["get", "k"], "d", ["literal", ["D"]], ["literal", ["E"]]]}},
        {"id": "opaque", "type": "symbol", "source": "s", "layout": {"text-field": "x",
         "text-font": ["array", "string", ["get", "fonts"]]}}]})");
    // Collected once during the parse, for the warning of the layer whose
    // stacks cannot be known in advance.
    EXPECT_EQ(result.warnings,
              std::vector<std::string>{"Layer 'opaque' has an invalid value for text-font and will not render text. "
                                       "Output values must be contained as literals within the expression."});
    // The warning about "opaque" does not remove the layer.
    EXPECT_EQ(parser.layers.size(), 5u);
    // "a" gives its own stack, and "default" gives the two-font fallback because it names no font.
    // "no-text" adds nothing, since it has no text-field to draw with C. "choice" may yield D or E
    // depending on the feature, so both are listed. "opaque" reads its fonts from the data and
    // adds none.
    EXPECT_EQ(parser.fontStacks(),
              (FontStackSet{{"A", "B"}, {"D"}, {"E"}, {"Open Sans Regular", "Arial Unicode MS Regular"}}));
}
