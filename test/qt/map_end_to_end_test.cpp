/*
 * Drives real maps against a local HTTP server, an on-disk cache and the fixture's framebuffer,
 * then judges them by pixels, signals, log text and the requests the server recorded. The
 * fixture's settings start out static with a small set of styles served; some tests put their own
 * handler or transform in place before a map is started. Still images go through one helper, which
 * leaves the renderer alive so the test can read the framebuffer; continuous maps go through
 * another, which redraws whenever asked. Each test counts requests from a mark it took itself,
 * because a map's traffic is added to whatever came before. Renderers are destroyed explicitly
 * before their map goes.
 */
#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"
#include "tile_server_map.hpp"

#include <QVeldra/map.hpp>

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>

using QVeldra::Map;

namespace {

// A box of 0.002 degrees around (0, 0), 23 pixels wide at zoom 13 and 100 metres tall, over a white ground.
const std::string extrusionStyle =
    R"json({"version": 8, "sources": {"box": {"type": "geojson", "data": {"type": "Feature", "properties": {},
        "geometry": {"type": "Polygon", "coordinates": [[[-0.001, -0.001], [0.001, -0.001], [0.001, 0.001],
        [-0.001, 0.001], [-0.001, -0.001]]]}}}},
      "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "rgb(255, 255, 255)"}},
        {"id": "box", "type": "fill-extrusion", "source": "box",
         "paint": {"fill-extrusion-color": "rgb(0, 0, 255)", "fill-extrusion-height": 100}}]})json";

// One flat colour with no sources, so the style itself is the only thing to fetch and the centre
// pixel can be compared exactly with QColor(0, 128, 255).
const std::string backgroundStyle =
    R"json({"version": 8, "sources": {}, "layers": [{"id": "bg", "type": "background",
        "paint": {"background-color": "rgb(0, 128, 255)"}}]})json";

// A sprite sheet that is not among the assets: the asset source answers "not found" without a message.
const std::string missingSpriteStyle =
    R"json({"version": 8, "sprite": "asset://no-such-sprite", "sources": {}, "layers": [{"id": "bg",
        "type": "background", "paint": {"background-color": "rgb(0, 128, 255)"}}]})json";

// A still image of the style at the URL through a real cache database on disk,
// drawn into the fixture's framebuffer; answers the static render's error text.
class MapEndToEnd : public vdr::test::GlContextFixture {
protected:
    void SetUp() override {
        GlContextFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked about
        // here, or the rest would be set up for a test that will not run.
        if (IsSkipped()) {
            return;
        }
        // Targets are compared whole: "/style.json" is served, while "/style.json?x=1" gets the
        // 404.
        server.setHandler([](const vdr::test::HttpTestServer::Request& request) {
            const std::map<std::string, std::string> styles = {{"/style.json", backgroundStyle},
                                                               {"/extrusion.json", extrusionStyle},
                                                               {"/missing-sprite.json", missingSpriteStyle}};
            if (const auto found = styles.find(request.target); found != styles.end()) {
                vdr::test::HttpTestServer::Reply reply;
                // An hour of freshness lets a later map on the same cache file use the style
                // without asking the server.
                reply.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "max-age=3600"}};
                reply.body = found->second;
                return reply;
            }
            return vdr::test::HttpTestServer::status(404, "not here");
        });
        // The directory belongs to the fixture object, and gtest makes a new one for each test, so
        // every test begins with an empty cache.
        settings.setCacheDatabasePath(directory.filePath("cache.db"));
        settings.setAssetPath(directory.path());
        settings.setMapMode(QVeldra::Settings::Static);
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
    }

    // Three outcomes: nullopt when the render never finished, an empty string when it succeeded,
    // and the error text when it failed. Callers therefore check has_value() before looking at the
    // text. The renderer is left in place for readPixels(), and destroying it is up to the caller.
    std::optional<QString> renderStill(Map& map, const std::string& target) {
        map.createRenderer();
        map.updateRenderer(QSize(size.width, size.height), 1.0, framebuffer());
        // Connected before the style is set, so no request to draw is missed. The map is also the
        // context object, which ends the connection together with the map the lambda refers to.
        QObject::connect(&map, &Map::needsRendering, &map, [&map] { map.render(); });
        // The spy records only what is emitted after it exists, so it has to be there before the
        // render starts.
        QSignalSpy finished(&map, &Map::staticRenderFinished);
        map.setStyleUrl(QString::fromStdString(server.url(target)));
        map.startStaticRender();
        // The wait is bounded so that a load that never ends shows as nullopt and a failed
        // assertion instead of a hung test run.
        if (!vdr::test::waitFor([&] { return !finished.isEmpty(); }, 20000)) {
            return std::nullopt;
        }
        return finished.first().at(0).toString();
    }

    // A continuous map at zoom 0 over (0, 0) that draws each frame it asks for
    // into the fixture's framebuffer.
    std::unique_ptr<Map> startContinuous(const std::string& style) {
        // Replaces the Static mode from SetUp in the shared settings, so it must come before the
        // map is constructed; maps made later in the same test from these settings are continuous
        // too.
        settings.setMapMode(QVeldra::Settings::Continuous);
        auto map = std::make_unique<Map>(nullptr, settings, QSize(size.width, size.height), 1.0);
        map->setCoordinateZoom(QVeldra::Coordinate(0, 0), 0);
        map->createRenderer();
        map->updateRenderer(QSize(size.width, size.height), 1.0, framebuffer());
        // The lambda keeps the plain pointer because the local unique_ptr is moved out to the
        // caller; a reference to that local would dangle after the return.
        Map* raw = map.get();
        QObject::connect(raw, &Map::needsRendering, raw, [raw] { raw->render(); });
        // The style is given as text, so it adds no request and the server sees only what the
        // style refers to.
        map->setStyleJson(QString::fromStdString(style));
        return map;
    }

    // Answers the target with 500 while failures remain, then as serve says;
    // anything else is not found.
    static vdr::test::HttpTestServer::Handler failingFirst(
        std::string target, int& failures,
        std::function<vdr::test::HttpTestServer::Reply(const vdr::test::HttpTestServer::Request&)> serve) {
        // The counter is held by reference so the test can watch it reach zero; it has to outlive
        // the last request. With failures at 2, the first two requests for the target get a 500
        // and the third is the first to reach serve.
        return [target = std::move(target), &failures,
                serve = std::move(serve)](const vdr::test::HttpTestServer::Request& request) {
            // Checked before the counter, so a request for something else does not use up a
            // failure.
            if (request.target != target)
                return vdr::test::HttpTestServer::status(404, "not here");
            if (failures > 0) {
                --failures;
                return vdr::test::HttpTestServer::status(500, "busy");
            }
            return serve(request);
        };
    }

    vdr::test::HttpTestServer server;
    QTemporaryDir directory;
    QVeldra::Settings settings;
};

}  // namespace

TEST_F(MapEndToEnd, AStillImageLoadsOverHttpAndAgainFromTheCache) {
    {
        Map map(nullptr, settings, QSize(size.width, size.height), 1.0);
        // Made before the render starts, or the signal that loading begins would be missed.
        QSignalSpy changed(&map, &Map::mapChanged);
        const auto error = renderStill(map, "/style.json");
        ASSERT_TRUE(error.has_value()) << "the still image never finished";
        EXPECT_TRUE(error->isEmpty()) << error->toStdString();
        // Looks through everything recorded so far; it tells whether a change was announced, not
        // when or how often.
        const auto seen = [&](Map::MapChange change) {
            for (const auto& arguments : changed) {
                if (arguments.at(0).value<Map::MapChange>() == change)
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(seen(Map::MapChangeWillStartLoadingMap));
        EXPECT_TRUE(seen(Map::MapChangeDidFinishLoadingStyle));
        const QImage pixels = readPixels();
        save(pixels, "qt_end_to_end_background.png");
        EXPECT_EQ(pixels.pixelColor(size.width / 2, size.height / 2), QColor(0, 128, 255));
        map.destroyRenderer();
    }
    // Taken once the first map is gone. At least one request must have been made, or the equal
    // count after the second map would prove nothing about the cache.
    const auto served = server.requests().size();
    ASSERT_GE(served, 1u);

    // A second map on the same cache file: the fresh style comes from the cache, not the server.
    Map again(nullptr, settings, QSize(size.width, size.height), 1.0);
    const auto error = renderStill(again, "/style.json");
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->isEmpty()) << error->toStdString();
    EXPECT_EQ(server.requests().size(), served);
    again.destroyRenderer();
}

TEST_F(MapEndToEnd, AMissingStyleIsANotFoundFailureAndTheStillImageFails) {
    Map map(nullptr, settings, QSize(size.width, size.height), 1.0);
    QSignalSpy failed(&map, &Map::mapLoadingFailed);
    const auto error = renderStill(map, "/missing.json");
    ASSERT_TRUE(error.has_value()) << "a failed load must end the still image, never hang";
    EXPECT_FALSE(error->isEmpty());
    // The failure signal is waited for on its own, since the end of the still image does not by
    // itself show that this signal has arrived.
    ASSERT_TRUE(vdr::test::waitFor([&] { return !failed.isEmpty(); }));
    EXPECT_EQ(failed.first().at(0).value<Map::MapLoadingFailure>(), Map::NotFoundFailure);
    map.destroyRenderer();
}

// The failure carries no text of its own; an empty error would read as success.
TEST_F(MapEndToEnd, AFailureWithoutATextStillFailsTheStillImage) {
    Map map(nullptr, settings, QSize(size.width, size.height), 1.0);
    // The style itself is served normally; only its sprite fails, so the error has to come from a
    // resource the style names.
    const auto error = renderStill(map, "/missing-sprite.json");
    ASSERT_TRUE(error.has_value()) << "the still image never finished";
    EXPECT_FALSE(error->isEmpty());
    map.destroyRenderer();
}

// The host's transform rewrites every URL the network fetches; one that throws
// must end its request (the still image waited forever).
TEST_F(MapEndToEnd, TheResourceTransformRewritesAndAFailingOneEndsTheRequest) {
    settings.setResourceTransform([](const std::string& url) {
        if (url.find("/renamed.json") != std::string::npos)
            return url.substr(0, url.find("/renamed.json")) + "/style.json";
        throw std::runtime_error("no token");
    });
    {
        Map map(nullptr, settings, QSize(size.width, size.height), 1.0);
        const auto error = renderStill(map, "/renamed.json");
        ASSERT_TRUE(error.has_value()) << "the still image never finished";
        EXPECT_TRUE(error->isEmpty()) << error->toStdString();
        EXPECT_EQ(readPixels().pixelColor(size.width / 2, size.height / 2), QColor(0, 128, 255));
        // Must hold before back() is called, which is undefined on an empty container.
        ASSERT_FALSE(server.requests().empty());
        EXPECT_EQ(server.requests().back().target, "/style.json");
        map.destroyRenderer();
    }
    // Capturing starts after the successful render, so the text searched below belongs to the
    // failing one.
    vdr::test::LogCapture log;
    const auto served = server.requests().size();
    Map map(nullptr, settings, QSize(size.width, size.height), 1.0);
    // The query may carry a key: the warning names the resource without it.
    const auto error = renderStill(map, "/extrusion.json?key=s3cret#part");
    ASSERT_TRUE(error.has_value()) << "a throwing transform must end the still image, never hang";
    EXPECT_FALSE(error->isEmpty());
    EXPECT_TRUE(log.waitFor("Resource transform failed for \"" + server.url("/extrusion.json") + "\" : no token"))
        << log.text();
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
    // The count is unchanged because the transform throws before there is a URL to send.
    EXPECT_EQ(server.requests().size(), served) << "nothing is fetched for a failed rewrite";
    map.destroyRenderer();
}

TEST_F(MapEndToEnd, RequestsEndAfterTheMapWhoseTransformRewroteThemIsGone) {
    // This map keeps the process-wide network source alive, and with it the other map's transform.
    Map staying(nullptr, settings, QSize(size.width, size.height), 1.0);
    {
        // Shared ownership, because the transform may be kept after this block ends and would then
        // still need a counter to write to.
        auto rewrites = std::make_shared<int>(0);
        // A copy, so that the transform stays out of the fixture's settings and out of the map
        // that remains.
        QVeldra::Settings rewriting = settings;
        rewriting.setResourceTransform([rewrites](const std::string& url) {
            ++*rewrites;
            return url;
        });
        Map going(nullptr, rewriting, QSize(size.width, size.height), 1.0);
        const auto error = renderStill(going, "/style.json");
        ASSERT_TRUE(error.has_value()) << "the still image never finished";
        EXPECT_TRUE(error->isEmpty()) << error->toStdString();
        // Without this the test could pass with a transform that was never called.
        EXPECT_GT(*rewrites, 0);
        going.destroyRenderer();
    }
    // A different style from the one above: "/style.json" is still fresh in the shared cache and
    // could be answered without the network, and so without touching the departed map's transform.
    const auto error = renderStill(staying, "/extrusion.json");
    ASSERT_TRUE(error.has_value()) << "a request waited for the transform of a map that is gone";
    EXPECT_TRUE(error->isEmpty()) << error->toStdString();
    staying.destroyRenderer();
}

// Maps of one cache share the network source; each map's rewrite is its own,
// for its style and for the tiles its renderer asks for, and a map without one
// sends its URLs as they are.
TEST_F(MapEndToEnd, MapsSharingTheNetworkKeepTheirOwnResourceTransforms) {
    // Serves a style and a tile for any name: "/a.json?map=a" loses its query, then the five
    // characters of ".json", and the style sent back points at "/a.png". The query is ignored here
    // and judged only from the recorded targets.
    server.setHandler([this](const vdr::test::HttpTestServer::Request& request) {
        vdr::test::HttpTestServer::Reply reply;
        // Nothing may be stored, as a cached answer would keep a request from reaching the server
        // and break the exact counts below.
        reply.headers = {{"Cache-Control", "no-store"}};
        const std::string path = request.target.substr(0, request.target.find('?'));
        if (path.ends_with(".json")) {
            const std::string name = path.substr(0, path.size() - 5);
            reply.body = vdr::test::oneTileStyle(server.url(name + ".png"));
        } else {
            reply.body = vdr::test::pngOf(vdr::test::red);
        }
        return reply;
    });
    // Each call changes its own copy of the settings. The transform holds the tag by value, since
    // the argument is gone by the time a URL is rewritten.
    const auto tagging = [this](const std::string& tag) {
        QVeldra::Settings tagged = settings;
        tagged.setResourceTransform([tag](const std::string& url) { return url + "?map=" + tag; });
        return tagged;
    };
    // All three exist before the first one draws, so each render happens while the other maps'
    // transforms are present too.
    Map a(nullptr, tagging("a"), QSize(size.width, size.height), 1.0);
    Map b(nullptr, tagging("b"), QSize(size.width, size.height), 1.0);
    Map plain(nullptr, settings, QSize(size.width, size.height), 1.0);
    for (const auto& [map, name, query] :
         {std::tuple<Map*, std::string, std::string>{&a, "a", "?map=a"}, {&plain, "plain", ""}, {&b, "b", "?map=b"}}) {
        const auto served = server.requests().size();
        const auto error = renderStill(*map, "/" + name + ".json");
        ASSERT_TRUE(error.has_value()) << name << ": the still image never finished";
        EXPECT_TRUE(error->isEmpty()) << name << ": " << error->toStdString();
        EXPECT_EQ(readPixels().pixelColor(size.width / 2, size.height / 2), vdr::test::red) << name;
        // Exactly the style and then its tile; the check also guards the two indexed reads that
        // follow.
        ASSERT_EQ(server.requests().size(), served + 2) << name;
        EXPECT_EQ(server.requests()[served].target, "/" + name + ".json" + query) << name;
        EXPECT_EQ(server.requests()[served + 1].target, "/" + name + ".png" + query) << name;
        map->destroyRenderer();
    }
}

TEST_F(MapEndToEnd, AFillExtrusionStandsOnTheGroundAtAPitch) {
    Map map(nullptr, settings, QSize(size.width, size.height), 1.0);
    map.setCoordinateZoom(QVeldra::Coordinate(0, 0), 13);
    // Tilted so that the box's height shows and not just its footprint.
    map.setPitch(45);
    const auto error = renderStill(map, "/extrusion.json");
    ASSERT_TRUE(error.has_value()) << "the still image never finished";
    EXPECT_TRUE(error->isEmpty()) << error->toStdString();
    const QImage pixels = readPixels();
    save(pixels, "qt_end_to_end_extrusion");
    // The lit box over the centre, rising above its footprint; the ground white around it.
    const QColor centre = pixels.pixelColor(size.width / 2, size.height / 2);
    // Shading alters the pure blue of the style, so the centre is held to bounds instead of an
    // exact colour.
    EXPECT_GT(centre.blue(), 100);
    EXPECT_LT(centre.red(), 60);
    for (const QPoint corner :
         {QPoint(1, 1), QPoint(size.width - 2, 1), QPoint(1, size.height - 2), QPoint(size.width - 2, size.height - 2)})
        EXPECT_EQ(pixels.pixelColor(corner), QColor(255, 255, 255)) << corner.x() << "," << corner.y();
    map.destroyRenderer();
}

// A tile server that fails and later changes its tiles: a map on screen keeps
// the tile's request open, so the network's retry brings the tile after the
// failures and the refresh at its expiry brings the new version.
TEST_F(MapEndToEnd, AFailedTileIsRetriedAndAnExpiredOneRefreshed) {
    const std::string red = vdr::test::pngOf(QColor(255, 0, 0));
    const std::string blue = vdr::test::pngOf(QColor(0, 0, 255));
    int failures = 2;
    bool redServed = false;
    bool changed = false;
    // Until the change, every successful answer is the full red tile, whatever tag the request
    // carries. After it, a request tagged "red" or untagged gets the blue tile, and one tagged
    // "blue" gets a 304 without a body.
    server.setHandler(failingFirst("/tile.png", failures, [&](const vdr::test::HttpTestServer::Request& request) {
        vdr::test::HttpTestServer::Reply reply;
        // Expires after one second, so the refresh falls well within the test's waits.
        reply.headers = {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=1"}};
        if (!changed) {
            redServed = true;
            reply.headers.emplace_back("ETag", "\"red\"");
            reply.body = red;
        } else if (request.header("if-none-match") == "\"blue\"") {
            reply.status = 304;
        } else {
            reply.headers.emplace_back("ETag", "\"blue\"");
            reply.body = blue;
        }
        return reply;
    }));
    const std::string style = R"({"version": 8, "sources": {"r": {"type": "raster", "tiles": [")" +
                              server.url("/tile.png") + R"("], "tileSize": 256, "minzoom": 0, "maxzoom": 0}},
        "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
          {"id": "r", "type": "raster", "source": "r", "paint": {"raster-fade-duration": 0}}]})";
    const auto map = startContinuous(style);
    const auto centre = [&] { return readPixels().pixelColor(size.width / 2, size.height / 2); };

    ASSERT_TRUE(vdr::test::waitFor([&] { return centre() == QColor(255, 0, 0); }, 15000))
        << "the tile never came after its failures; centre " << centre().name().toStdString();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(redServed);
    // Switched only after red has been seen on screen; any earlier, blue could be the first
    // version to arrive and no refresh would be shown.
    changed = true;
    ASSERT_TRUE(vdr::test::waitFor([&] { return centre() == QColor(0, 0, 255); }, 15000))
        << "the expired tile was never refreshed; centre " << centre().name().toStdString();
    save(readPixels(), "qt_end_to_end_refreshed_tile");
    // Revalidated with its tag, without a new download of the same version.
    ASSERT_TRUE(
        vdr::test::waitFor([&] { return server.requests().back().header("if-none-match") == "\"blue\""; }, 15000));
    map->destroyRenderer();
}

// Glyphs that failed once come on the network's retry: the tiles laid out
// without them are laid out again and the label appears.
TEST_F(MapEndToEnd, ALabelAppearsWhenItsFailedGlyphsArriveOnARetry) {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/../../examples/data/glyphs/DejaVu Sans Book/0-255.pbf",
                     std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string range((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened reads as empty; stopping here tells that apart from a label
    // that fails to appear.
    ASSERT_FALSE(range.empty());
    int failures = 1;
    // The target is matched as it comes over the wire, with the spaces of the font name
    // percent-encoded.
    server.setHandler(
        failingFirst("/fonts/DejaVu%20Sans%20Book/0-255.pbf", failures, [&](const vdr::test::HttpTestServer::Request&) {
            vdr::test::HttpTestServer::Reply reply;
            reply.body = range;
            return reply;
        }));
    // The point is inline and both letters, 65 and 66, fall in the range 0-255, so that one glyph
    // file is all this style needs from the server.
    const std::string style =
        R"({"version": 8, "glyphs": ")" + server.url("/fonts/{fontstack}/{range}.pbf") +
        R"(", "sources": {"p": {"type": "geojson", "data": {"type": "Point", "coordinates": [0, 0]}}},
        "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
          {"id": "t", "type": "symbol", "source": "p", "layout": {"text-field": "AB", "text-font": ["DejaVu Sans Book"],
           "text-size": 30}, "paint": {"text-color": "black"}}]})";
    const auto map = startContinuous(style);
    // Dark pixels of a drawn frame (its corner white), else none.
    const auto ink = [&] {
        const QImage pixels = readPixels();
        // A framebuffer without the white ground is not a finished frame; counting its dark pixels
        // would pass for a label.
        if (pixels.pixelColor(0, 0) != QColor(255, 255, 255))
            return 0;
        int dark = 0;
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x)
                dark += pixels.pixelColor(x, y).red() < 128 ? 1 : 0;
        return dark;
    };
    // First the failure must have been served, so that ink found afterwards comes from the retry.
    ASSERT_TRUE(vdr::test::waitFor([&] { return failures == 0; }, 10000));
    ASSERT_TRUE(vdr::test::waitFor([&] { return ink() > 20; }, 10000))
        << "the label never appeared; ink " << ink() << ", requests " << server.requests().size();
    save(readPixels(), "qt_end_to_end_label_after_retry");
    // One 500 and one good answer: the glyphs are not asked for again once they have arrived.
    EXPECT_EQ(server.requests().size(), 2u);
    map->destroyRenderer();
}
