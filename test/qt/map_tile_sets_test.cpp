/*
 * Draws maps whose tiles, TileJSON documents, sprites and glyphs come from a test HTTP server, and
 * checks how tile sets are requested, decoded and recovered after failures. A test sets the
 * server's handler before it calls start(), since the map begins to fetch from there, then polls
 * with waitFor until the map reports itself loaded or the expected pixels appear. Results are
 * judged from three sides: the pixels drawn, the request targets the server recorded, and the
 * lines a LogCapture made before the map collected. Where a tile's colour is computed from its id,
 * the picture also tells which tile landed where.
 */
#include "support/log_capture.hpp"
#include "tile_server_map.hpp"

#include <vdr/util/compression.hpp>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using QVeldra::Map;
using vdr::test::HttpTestServer;
using namespace vdr::test;

namespace {

class MapTileSets : public TileServerMap {
protected:
    // Raster tiles of zoom 1 in their own colours under the prefix, grey tiles at other zooms.
    void serveColouredTiles(const std::string& prefix = "/r") {
        // The prefix is captured by value because the handler runs after this function has
        // returned, when the reference parameter, possibly bound to the default argument's
        // temporary, would no longer be valid.
        server.setHandler([prefix](const HttpTestServer::Request& request) {
            auto id = tileOf(request.target, prefix);
            if (!id)
                return HttpTestServer::status(404);
            HttpTestServer::Reply reply;
            reply.body = pngOf(colourOf(*id));
            return reply;
        });
    }
};

// The fill is drawn without antialiasing so that its pixels can be compared with exact colours,
// and maxzoom 0 keeps the source to the single tile 0/0/0. The extra text is pasted straight after
// the last layer's closing brace, so it has to start with a comma. One caller also inserts text at
// index 1, which relies on the style starting with its opening brace.
std::string vectorStyle(const std::string& tiles, const std::string& extra = "") {
    return R"({"version": 8, "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" + tiles + R"j("]}},
        "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
          {"id": "areas", "type": "fill", "source": "v", "source-layer": "areas",
           "paint": {"fill-color": "rgb(0, 0, 255)", "fill-antialias": false}})j" +
           extra + "]}";
}

// Counts lines, not occurrences: a line that holds the needle twice still counts once.
int countOf(const std::vector<std::string>& lines, const std::string& needle) {
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(needle) != std::string::npos; }));
}

}  // namespace

TEST_F(MapTileSets, TmsRowsAreFlippedInTheUrlAndNotInThePicture) {
    server.setHandler([](const HttpTestServer::Request& request) {
        auto id = tileOf(request.target, "/tms");
        if (!id)
            return HttpTestServer::status(404);
        // The requested row counts from the south, so it is turned back into a row from the north
        // before the colour is chosen. At zoom 1, row 1 becomes 2 - 1 - 1 = 0, the upper row. A
        // map that asked for unflipped rows would get the upper and lower colours exchanged.
        id->y = (1 << id->z) - 1 - id->y;
        HttpTestServer::Reply reply;
        reply.body = pngOf(colourOf(*id));
        return reply;
    });
    const auto map = start(rasterStyle(R"({"type": "raster", "tileSize": 512, "scheme": "tms", "tiles": [")" +
                                       server.url("/tms/{z}/{x}/{y}.png") + R"("]})"),
                           1);
    ASSERT_TRUE(waitFor([&] { return showsQuadrants(); }, 10000)) << join(targets());
    // The upper left tile of zoom 1 is row 1 of a TMS set.
    const auto asked = targets();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "/tms/1/0/1.png"), asked.end()) << join(asked);
    map->destroyRenderer();
}

// Beyond the set's last level its tiles are drawn larger; nothing deeper is asked for.
TEST_F(MapTileSets, ZoomsBeyondMaxzoomDrawTheLastLevelLarger) {
    serveColouredTiles();
    const auto map = start(rasterStyle(R"({"type": "raster", "tileSize": 512, "maxzoom": 1, "tiles": [")" +
                                       server.url("/r/{z}/{x}/{y}.png") + R"("]})"),
                           1);
    ASSERT_TRUE(waitFor([&] { return showsQuadrants(); }, 10000));
    // Zooming in keeps the centre, the point where the four tiles of zoom 1 meet, so the same
    // quadrants are expected at 4.5 although the set ends at level 1.
    map->setZoom(4.5);
    // The map was already loaded at zoom 1, so isFullyLoaded could still answer for the old view;
    // the pause lets it take up the new zoom and send whatever requests that causes.
    settle(500);
    ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000));
    EXPECT_TRUE(showsQuadrants());
    // Level 0 is accepted as well, because the rule under test is an upper limit: a single target
    // such as /r/4/8/8.png would break it.
    for (const auto& target : targets())
        EXPECT_TRUE(target.starts_with("/r/0/") || target.starts_with("/r/1/")) << target;
    map->destroyRenderer();
}

// Of several tile URLs only the first is used.
TEST_F(MapTileSets, TilesComeFromTheFirstOfSeveralUrls) {
    // Both prefixes answer with the same colours, so the picture comes out right whichever URL the
    // map takes. That leaves the recorded targets to decide: one request under /b/ fails the test.
    server.setHandler([](const HttpTestServer::Request& request) {
        auto id = tileOf(request.target, "/a");
        if (!id)
            id = tileOf(request.target, "/b");
        if (!id)
            return HttpTestServer::status(404);
        HttpTestServer::Reply reply;
        reply.body = pngOf(colourOf(*id));
        return reply;
    });
    const auto map =
        start(rasterStyle(R"({"type": "raster", "tileSize": 512, "tiles": [")" + server.url("/a/{z}/{x}/{y}.png") +
                          R"(", ")" + server.url("/b/{z}/{x}/{y}.png") + R"("]})"),
              1);
    ASSERT_TRUE(waitFor([&] { return showsQuadrants(); }, 10000));
    for (const auto& target : targets())
        EXPECT_TRUE(target.starts_with("/a/")) << target;
    map->destroyRenderer();
}

// TileJSON bounds limit the tiles asked for. Bounds are not read across the
// antimeridian: a west edge east of the east edge fails the source, and an
// east edge beyond 180 stops at 180.
TEST_F(MapTileSets, TileJsonBoundsLimitTheTilesAsked) {
    // The expected targets are compared with a sorted list free of duplicates, so zoomOne has to
    // be written in sorted order. The longitude centres the view where the bounds matter.
    struct Case {
        std::string bounds;
        double longitude;
        std::vector<std::string> zoomOne;  // the tiles of zoom 1 asked for
        bool fails;
    };
    // At zoom 1 the column is floor((longitude + 180) / 180). Longitudes 10 and 170 both give
    // column 1, and latitudes 10 to 80 lie in row 0, hence one tile. In the second case 170 to 180
    // is again column 1, while latitudes -10 to 10 touch both rows; reading on to 190 would have
    // added column 0, which the view centred on 180 also shows. In the third, west 170 exceeds
    // east -170, so the source fails and no tile is expected.
    const std::vector<Case> cases = {
        {"[10, 10, 170, 80]", 0, {"/r/1/1/0.png"}, false},
        {"[170, -10, 190, 10]", 180, {"/r/1/1/0.png", "/r/1/1/1.png"}, false},
        {"[170, -10, -170, 10]", 180, {}, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bounds);
        // Each case has a document URL of its own, /tiles0.json to /tiles2.json, so an answer to
        // an earlier case cannot stand in for this one.
        const std::string document = "/tiles" + std::to_string(index++) + ".json";
        server.setHandler([&](const HttpTestServer::Request& request) {
            HttpTestServer::Reply reply;
            if (request.target == document) {
                reply.body = R"({"tilejson": "2.2.0", "bounds": )" + c.bounds + R"(, "tiles": [")" +
                             server.url("/r/{z}/{x}/{y}.png") + R"("]})";
            } else if (auto id = tileOf(request.target, "/r")) {
                reply.body = pngOf(colourOf(*id));
            } else {
                reply.status = 404;
            }
            return reply;
        });
        LogCapture log;
        // The server's record runs on through all cases; remembering its length lets
        // targets(before) return just the requests of this one.
        const auto before = server.requests().size();
        const auto map =
            start(rasterStyle(R"({"type": "raster", "tileSize": 512, "url": ")" + server.url(document) + R"("})"), 1,
                  QVeldra::Coordinate(0, c.longitude));
        // A source that fails has no tiles to wait for, so the log line is what shows that its
        // document was read and rejected.
        if (c.fails) {
            EXPECT_TRUE(waitFor([&] {
                return log.contains(
                    "Failed to load source r: bounds left longitude must be less than or equal to right longitude");
            })) << log.text();
        } else {
            ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000));
        }
        // Time for surplus requests to arrive. It matters most where the expected list is empty,
        // as an immediate check would pass before a wrong request had reached the server.
        settle(300);
        std::vector<std::string> zoomOne;
        for (const auto& target : targets(before))
            if (target.starts_with("/r/1/"))
                zoomOne.push_back(target);
        // Bounds decide which tiles are asked, not how often (under load one was seen asked twice).
        std::sort(zoomOne.begin(), zoomOne.end());
        zoomOne.erase(std::unique(zoomOne.begin(), zoomOne.end()), zoomOne.end());
        EXPECT_EQ(zoomOne, c.zoomOne) << join(targets(before));
        map->destroyRenderer();
    }
}

// A TileJSON that comes back different on its refresh moves the source to the new tiles.
TEST_F(MapTileSets, ATileJsonThatChangesBetweenFetchesMovesTheTiles) {
    int fetches = 0;
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        if (request.target == "/tiles.json") {
            // The first fetch names the tiles under /a and every later one those under /b, so
            // further refreshes leave the source where it is.
            const std::string prefix = ++fetches == 1 ? "/a" : "/b";
            // The document goes stale after one second, which is what brings the map back for it;
            // the wait for blue below depends on that second fetch.
            reply.headers = {{"Cache-Control", "max-age=1"}};
            reply.body = R"({"tilejson": "2.2.0", "maxzoom": 0, "tiles": [")" +
                         server.url(prefix + "/{z}/{x}/{y}.png") + R"("]})";
        } else if (request.target.starts_with("/a/")) {
            reply.body = pngOf(red);
        } else if (request.target.starts_with("/b/")) {
            reply.body = pngOf(blue);
        } else {
            reply.status = 404;
        }
        return reply;
    });
    const auto map =
        start(rasterStyle(R"({"type": "raster", "tileSize": 512, "url": ")" + server.url("/tiles.json") + R"("})"), 0);
    // Red has to be seen before blue: it proves that the first document's tiles were drawn, so
    // that the blue is a change of a working source and not its first load.
    ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000));
    ASSERT_TRUE(waitFor([&] { return centre() == blue; }, 10000)) << join(targets());
    // A lower bound, since the document keeps expiring and the number of fetches depends on how
    // long the waits took.
    EXPECT_GE(fetches, 2);
    const auto asked = targets();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "/b/0/0/0.png"), asked.end());
    map->destroyRenderer();
}

// A set without tile URLs shows nothing and still loads; a TileJSON that
// failed once loads on the network's retry.
TEST_F(MapTileSets, EmptyAndRetriedTileSets) {
    int failures = 1;
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        if (request.target == "/empty.json") {
            reply.body = R"({"tiles": []})";
        } else if (request.target == "/flaky.json") {
            // The value is compared before it is decremented: the first request sees 1 and gets a
            // 503, the second sees 0 and gets the document.
            if (failures-- > 0)
                return HttpTestServer::status(503);
            // The URL has no placeholders, so whichever tile is asked for is the same red image.
            reply.body = R"({"maxzoom": 0, "tiles": [")" + server.url("/t.png") + R"("]})";
        } else if (request.target == "/t.png") {
            reply.body = pngOf(red);
        } else {
            reply.status = 404;
        }
        return reply;
    });
    // The empty list is tried both written in the style and delivered by a TileJSON, and the two
    // have to end alike: loaded, nothing drawn, and a line in the log.
    for (const std::string& source : std::vector<std::string>{
             R"({"type": "raster", "tileSize": 512, "tiles": []})",
             R"({"type": "raster", "tileSize": 512, "url": ")" + server.url("/empty.json") + R"("})"}) {
        SCOPED_TRACE(source);
        LogCapture log;
        const auto map = start(rasterStyle(source), 0);
        ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000));
        settle(200);
        EXPECT_EQ(centre(), white);
        EXPECT_TRUE(log.contains("Source 'r' has no tile URL templates")) << log.text();
        map->destroyRenderer();
    }
    LogCapture log;
    const auto map =
        start(rasterStyle(R"({"type": "raster", "tileSize": 512, "url": ")" + server.url("/flaky.json") + R"("})"), 0);
    ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000));
    // The logged 503 shows that the first attempt did fail, so the red seen above came from a
    // retry.
    EXPECT_TRUE(log.contains("Failed to load source r: HTTP status code 503")) << log.text();
    map->destroyRenderer();
}

// A vector tile sent gzipped with its Content-Encoding draws as the plain one;
// gzipped bytes without it are no vector tile: the tile fails, the map still loads.
TEST_F(MapTileSets, GzippedVectorTilesNeedTheirContentEncoding) {
    const std::string plain = fixtureTile("0_0_0.mvt");
    const std::string gzipped = vdr::util::compress(plain, 31);
    // The answers under /encoded/ and /raw/ have identical bodies and differ in the
    // Content-Encoding header alone, so a different outcome can be put down to that header.
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        if (request.target.starts_with("/plain/")) {
            reply.body = plain;
        } else if (request.target.starts_with("/encoded/")) {
            reply.body = gzipped;
            reply.headers = {{"Content-Encoding", "gzip"}};
        } else if (request.target.starts_with("/raw/")) {
            reply.body = gzipped;
        } else {
            reply.status = 404;
        }
        return reply;
    });
    // Draws one kind of tile in a map of its own and returns the picture. The check inside is an
    // EXPECT because ASSERT macros return without a value and so do not compile in a lambda that
    // returns an image. The kind is part of the tile URL, so no two calls ask for the same
    // address.
    const auto picture = [&](const std::string& kind) {
        const auto map = start(vectorStyle(server.url("/" + kind + "/{z}/{x}/{y}.pbf")), 0);
        EXPECT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000)) << kind;
        settle(300);
        const QImage pixels = readPixels();
        map->destroyRenderer();
        return pixels;
    };
    const QImage reference = picture("plain");
    save(reference, "tile_sets_plain_vector");
    // The fill covers most of the view, with holes.
    EXPECT_EQ(reference.pixelColor(size.width / 2 + 7, size.height - 3), blue);
    // An exact match means something only because the reference was found to contain the blue
    // fill; two blank pictures would match as well.
    EXPECT_EQ(largestDifference(reference, picture("encoded")), 0);
    // Capturing starts here so that the failure looked for below can only come from the raw tiles.
    LogCapture log;
    const QImage raw = picture("raw");
    EXPECT_TRUE(log.contains("Failed to load tile 0/0/0=>0 for source v")) << log.text();
    EXPECT_EQ(raw.pixelColor(size.width / 2, size.height / 2), white);
}

namespace {

// The same slopes in both encodings: 20 m a pixel eastward and 10 m southward.
std::string elevationPng(bool terrarium) {
    QImage image(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            // Heights run from 500 m at the upper left pixel to 20 * 255 + 10 * 255 + 500 = 8150 m
            // at the lower right. All are whole metres, which both encodings can hold exactly.
            const int metres = 20 * x + 10 * y + 500;
            if (terrarium) {
                // Red counts 256 m, green 1 m, and blue would hold fractions of a metre, so it
                // stays 0. For 500 m, v is 33268 and the pixel (129, 244, 0).
                const int v = metres + 32768;
                image.setPixelColor(x, y, QColor(v / 256, v % 256, 0));
            } else {
                // The three channels form one 24-bit number counting tenths of a metre up from
                // -10000 m. For 500 m, v is 105000 and the pixel (1, 154, 40).
                const int v = (metres + 10000) * 10;
                image.setPixelColor(x, y, QColor(v / 65536, (v / 256) % 256, v % 256));
            }
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format has to be lossless, as the channels are digits of a number: a red value off by
    // one would move a height by 256 m in one encoding and 6553.6 m in the other.
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

}  // namespace

// The encoding named by the TileJSON decodes the elevations: the same terrain
// in either encoding gives the same hillshade.
TEST_F(MapTileSets, RasterDemEncodingsFromTheTileJsonShadeAlike) {
    // The key does three jobs: it is the encoding the TileJSON announces, the name of that
    // document and the folder of its tiles. Every tile of a set is the same image, so the slopes
    // repeat whichever tiles the view needs.
    const std::map<std::string, std::string> tiles = {{"ostrel", elevationPng(false)},
                                                      {"terrarium", elevationPng(true)}};
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        for (const auto& [name, png] : tiles) {
            if (request.target == "/" + name + ".json") {
                reply.body = R"({"tilejson": "2.2.0", "encoding": ")" + name +
                             R"(", "minzoom": 12, "maxzoom": 12, "tiles": [")" +
                             server.url("/" + name + "/{z}/{x}/{y}.png") + R"("]})";
                return reply;
            }
            if (request.target.starts_with("/" + name + "/")) {
                reply.body = png;
                return reply;
            }
        }
        return HttpTestServer::status(404);
    });
    std::map<std::string, QImage> pictures;
    for (const auto& [name, png] : tiles) {
        // The style names no encoding, so the right one can come only from the TileJSON. With the
        // formulas mixed up, the terrarium pixel (129, 244, 0) would read as 841660.8 m instead of
        // 500 m.
        const auto map = start(R"({"version": 8, "sources": {"d": {"type": "raster-dem", "tileSize": 512, "url": ")" +
                                   server.url("/" + name + ".json") + R"j("}},
            "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
              {"id": "h", "type": "hillshade", "source": "d"}]})j",
                               12.5);
        ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000)) << name;
        settle(300);
        pictures[name] = readPixels();
        save(pictures[name], "tile_sets_hillshade_" + name);
        map->destroyRenderer();
    }
    // Shaded, not blank: the slopes face away from the light.
    EXPECT_LT(pictures["ostrel"].pixelColor(5, 5).red(), 250);
    // Both sets describe the same heights, so the difference allowed is small, leaving room for
    // rounding while decoding and shading.
    EXPECT_LE(largestDifference(pictures["ostrel"], pictures["terrarium"]), 3);
}

// Each of the sheet's two failed answers is one sprite failure: the index and
// the image are two resources, each not found once.
TEST_F(MapTileSets, AMissingSpriteSheetFailsOnceForEachOfItsTwoResources) {
    server.setHandler([](const HttpTestServer::Request&) { return HttpTestServer::status(404); });
    LogCapture log;
    const auto map = start(R"({"version": 8, "sprite": ")" + server.url("/sprites/s") + R"(", "sources": {},
        "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}}]})",
                           0);
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 2; }));
    // A repeated request or a second log line would come late, so the test waits on after the two
    // requests before it counts. The request total checked at the end shows that a 404 is not
    // tried again in that time, unlike the 503 in the retry tests.
    settle(1000);
    const auto all = log.all();
    EXPECT_EQ(countOf(all, "Failed to load sprite: HTTP status code 404"), 2) << log.text();
    EXPECT_EQ(countOf(all, "/sprites/s.json` not found"), 1) << log.text();
    EXPECT_EQ(countOf(all, "/sprites/s.png` not found"), 1) << log.text();
    EXPECT_EQ(server.requests().size(), 2u);
    map->destroyRenderer();
}

namespace {

// Counts pixels that are clearly red, with some tolerance for blending. The white background has
// full red too, so it is the limits on green and blue that keep it out.
int redPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.red() > 200 && c.green() < 60 && c.blue() < 60 ? 1 : 0;
        }
    }
    return n;
}

}  // namespace

// An icon whose sheet's index or image failed once appears when the network's retry brings it.
TEST_F(MapTileSets, AnIconAppearsWhenItsFailedSheetArrivesOnARetry) {
    for (const std::string failing : {"/s.json", "/s.png"}) {
        SCOPED_TRACE(failing);
        int failures = 1;
        // Dropping the first three characters turns "/s.json" into "/json" and "/s.png" into
        // "/png". The two passes thus use different URLs, and a sheet fetched in the first cannot
        // satisfy the second.
        const std::string prefix = "/" + failing.substr(3);
        server.setHandler([&](const HttpTestServer::Request& request) {
            if (!request.target.starts_with(prefix))
                return HttpTestServer::status(404);
            const std::string target = request.target.substr(prefix.size());
            // The order of the two conditions matters: the counter moves only when the failing
            // resource itself is requested, so requests for the other half of the sheet leave it
            // alone.
            if (target == failing && failures-- > 0)
                return HttpTestServer::status(503, "busy");
            HttpTestServer::Reply reply;
            if (target == "/s.json")
                reply.body = R"({"dot": {"x": 0, "y": 0, "width": 16, "height": 16, "pixelRatio": 1}})";
            else if (target == "/s.png")
                reply.body = pngOf(red);
            else
                reply.status = 404;
            return reply;
        });
        const auto map = start(R"({"version": 8, "sprite": ")" + server.url(prefix + "/s") + R"j(",
            "sources": {"p": {"type": "geojson", "data": {"type": "Point", "coordinates": [0, 0]}}},
            "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
              {"id": "i", "type": "symbol", "source": "p", "layout": {"icon-image": "dot"}}]})j",
                               0);
        // The icon is 16 by 16 at pixel ratio 1, which makes 256 pixels; asking for 200 leaves
        // room for blended edges.
        ASSERT_TRUE(waitFor([&] { return redPixels(readPixels()) >= 200; }, 10000))
            << redPixels(readPixels()) << " " << join(targets());
        // The counter went from 1 to 0 on the 503 and to -1 on the answer that succeeded, so -1
        // means exactly two requests for the failing resource. A third would have made it -2.
        EXPECT_EQ(failures, -1);
        map->destroyRenderer();
    }
}

// Glyphs that are not on the server leave the labels out and the rest of the tile drawn.
TEST_F(MapTileSets, MissingGlyphsLeaveTheRestOfTheTileDrawn) {
    const std::string plain = fixtureTile("0_0_0.mvt");
    // Glyph requests go to /fonts/ and so fall into the 404 branch, while the tile itself is
    // served in both runs.
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        if (request.target.starts_with("/plain/"))
            reply.body = plain;
        else
            reply.status = 404;
        return reply;
    });
    const std::string tiles = server.url("/plain/{z}/{x}/{y}.pbf");
    QImage reference;
    {
        const auto map = start(vectorStyle(tiles), 0);
        ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000));
        settle(300);
        reference = readPixels();
        map->destroyRenderer();
    }
    // Both pictures use the same tile and the same fill layer; the second style adds a label
    // layer, whose text begins with the comma that vectorStyle needs.
    std::string labelled = vectorStyle(tiles, R"(, {"id": "t", "type": "symbol", "source": "v",
        "source-layer": "places", "layout": {"text-field": "{name}", "text-font": ["Nowhere Sans"]}})");
    // Index 1 is just behind the opening brace, so "glyphs" becomes the first member and its
    // trailing comma joins it to "version".
    labelled.insert(1, R"("glyphs": ")" + server.url("/fonts/{fontstack}/{range}.pbf") + R"(", )");
    LogCapture log;
    const auto map = start(labelled, 0);
    // Loading has to finish although the glyph range failed; a tile that kept waiting for its
    // glyphs would time out here.
    ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000));
    settle(300);
    EXPECT_TRUE(log.contains("Failed to load glyph range 0-255 for font stack Nowhere Sans")) << log.text();
    // No difference at all is allowed: the labels must be missing completely, and the fill from
    // the same tile must be untouched by their failure.
    EXPECT_EQ(largestDifference(reference, readPixels()), 0);
    map->destroyRenderer();
}
