#include "support/gzip_bomb.hpp"
#include "support/log_capture.hpp"
#include "tile_server_map.hpp"

#include <vdr/util/compression.hpp>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using QVeldra::Map;
using vdr::test::HttpTestServer;
using namespace vdr::test;
using namespace std::chrono_literals;

namespace {

// The tile as a good server sends it.
HttpTestServer::Reply goodTile() {
    HttpTestServer::Reply reply;
    reply.headers = {{"Cache-Control", "max-age=3600"}};
    reply.body = pngOf(red) + std::string(20000, '\0');
    return reply;
}

struct TileFault {
    const char* name;
    // Spoils the good reply.
    std::function<void(HttpTestServer::Reply&)> spoil;
    // At least this long between the faulty answer and the next ask.
    std::chrono::milliseconds backOff;
};

void PrintTo(const TileFault& fault, std::ostream* os) {
    *os << fault.name;
}

class BadTileAnswer : public TileServerMap, public ::testing::WithParamInterface<TileFault> {};

}  // namespace

// A tile whose first answer is spoiled fails, is asked once more after the
// back-off, and draws; the cache keeps the good copy only, so a map offline
// on the same cache draws it too.
TEST_P(BadTileAnswer, IsAskedAgainAndOnlyTheGoodCopyCached) {
    const TileFault& fault = GetParam();
    int faults = 1;
    server.setHandler([&](const HttpTestServer::Request& request) {
        if (request.target != "/t.png")
            return HttpTestServer::status(404);
        auto reply = goodTile();
        if (faults-- > 0)
            fault.spoil(reply);
        return reply;
    });
    LogCapture log;
    {
        const auto map = start(oneTileStyle(server.url("/t.png")), 0);
        ASSERT_TRUE(waitFor([&] { return centre() == red; }, 20000)) << log.text();
        const auto asked = requestsLessQtCopies(500ms);
        ASSERT_EQ(asked.size(), 2u) << join(targets());
        EXPECT_GE(asked[1].at - asked[0].at, fault.backOff);
        EXPECT_TRUE(log.contains("Failed to load tile 0/0/0=>0 for source r")) << log.text();
        ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 5000));
        settle(1500);
        EXPECT_EQ(requestsLessQtCopies(500ms).size(), 2u) << join(targets());
        map->destroyRenderer();
    }
    QVeldra::setNetworkMode(QVeldra::Offline);
    const auto map = start(oneTileStyle(server.url("/t.png")), 0);
    EXPECT_TRUE(waitFor([&] { return centre() == red; }, 5000));
    EXPECT_EQ(requestsLessQtCopies(500ms).size(), 2u);
    map->destroyRenderer();
}

INSTANTIATE_TEST_SUITE_P(Faults, BadTileAnswer,
                         ::testing::Values(TileFault{"ResetMidBody",
                                                     [](HttpTestServer::Reply& reply) {
                                                         reply.pieces = 4;
                                                         reply.interval = 20ms;
                                                         reply.dropAfterPieces = 1;
                                                         reply.reset = true;
                                                     },
                                                     900ms},
                                           TileFault{"LengthBeyondTheBody",
                                                     [](HttpTestServer::Reply& reply) {
                                                         reply.contentLength = reply.body.size() + 1000;
                                                         reply.pieces = 2;
                                                         reply.interval = 20ms;
                                                         reply.dropAfterPieces = 2;
                                                     },
                                                     900ms},
                                           TileFault{"TruncatedGzip",
                                                     [](HttpTestServer::Reply& reply) {
                                                         const std::string coded = vdr::util::compress(reply.body, 31);
                                                         reply.body = coded.substr(0, coded.size() / 2);
                                                         reply.headers.emplace_back("Content-Encoding", "gzip");
                                                     },
                                                     900ms},
                                           TileFault{"GzipBomb",
                                                     [](HttpTestServer::Reply& reply) {
                                                         static const std::string bomb =
                                                             gzipOfZeros(std::size_t(512) << 20);
                                                         reply.body = bomb;
                                                         reply.headers.emplace_back("Content-Encoding", "gzip");
                                                     },
                                                     900ms},
                                           TileFault{"RateLimited",
                                                     [](HttpTestServer::Reply& reply) {
                                                         reply.status = 429;
                                                         reply.headers = {{"Retry-After", "1"}};
                                                         reply.body = "slow down";
                                                     },
                                                     4900ms}),
                         [](const ::testing::TestParamInfo<TileFault>& info) { return std::string(info.param.name); });

namespace {

class MapBadNetwork : public TileServerMap {};

}  // namespace

// A server whose Content-Length is shorter than what it sends leaves bytes on
// its connections; every tile still ends in its own picture.
TEST_F(MapBadNetwork, BytesBeyondTheStatedLengthSpoilNoOtherTile) {
    server.setHandler([](const HttpTestServer::Request& request) {
        auto id = tileOf(request.target, "/r");
        if (!id)
            return HttpTestServer::status(404);
        HttpTestServer::Reply reply;
        reply.body = pngOf(colourOf(*id));
        reply.contentLength = reply.body.size();
        // What a later answer on the connection would start with.
        reply.body += "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\njunk";
        return reply;
    });
    const auto map = start(
        rasterStyle(R"({"type": "raster", "tileSize": 512, "tiles": [")" + server.url("/r/{z}/{x}/{y}.png") + R"("]})"),
        1);
    ASSERT_TRUE(waitFor([&] { return showsQuadrants(); }, 20000)) << join(targets());
    ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 5000));
    // Each tile at most twice: once, and once more after a connection failure.
    const auto asked = targets();
    for (const auto& target : asked)
        EXPECT_LE(std::count(asked.begin(), asked.end(), target), 2) << target;
    map->destroyRenderer();
}

// Redirects to another port are followed; the tile is asked once.
TEST_F(MapBadNetwork, ARedirectToAnotherPortIsFollowed) {
    HttpTestServer other;
    other.setHandler([](const HttpTestServer::Request& request) {
        if (request.target != "/t.png")
            return HttpTestServer::status(404);
        return goodTile();
    });
    server.setHandler([&](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        reply.status = 302;
        reply.headers = {{"Location", other.url("/t.png")}};
        return reply;
    });
    const auto map = start(oneTileStyle(server.url("/moved.png")), 0);
    ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000));
    settle(1500);
    // Qt's HTTP stack now and then sends the redirected request once more on the same connection, a
    // few milliseconds later, and follows only one of them; a copy of ours would take another one.
    ASSERT_GE(server.requests().size(), 1u);
    EXPECT_LE(server.requests().size(), 2u) << join(targets());
    if (server.requests().size() == 2) {
        EXPECT_EQ(server.requests()[1].peerPort, server.requests()[0].peerPort) << "a second connection";
    }
    EXPECT_EQ(other.requests().size(), 1u) << other.requests().size() << " requests on the other port";
    map->destroyRenderer();
}

// An HTML page sent with 200 for a tile (a portal, a proxy) fails the tile
// and the map still finishes loading; such an answer is not asked again.
TEST_F(MapBadNetwork, AnHtmlPageForATileFailsItAndTheMapLoads) {
    server.setHandler([](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        reply.headers = {{"Content-Type", "text/html"}};
        reply.body = "<!doctype html><html><body>Please log in</body></html>";
        return reply;
    });
    LogCapture log;
    for (const auto& style :
         {oneTileStyle(server.url("/t.png")),
          std::string(R"({"version": 8, "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" +
                      server.url("/v.pbf") + R"("]}}, "layers": [{"id": "bg", "type": "background",
              "paint": {"background-color": "white"}}, {"id": "c", "type": "circle", "source": "v",
              "source-layer": "p"}]})")}) {
        const auto before = server.requests().size();
        const auto map = start(style, 0);
        ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000)) << log.text();
        settle(1500);
        EXPECT_EQ(server.requests().size(), before + 1) << join(targets(before));
        EXPECT_EQ(centre(), white);
        map->destroyRenderer();
    }
    EXPECT_TRUE(log.contains("Failed to load tile 0/0/0=>0 for source r")) << log.text();
    EXPECT_TRUE(log.contains("Failed to load tile 0/0/0=>0 for source v")) << log.text();
}

// What the caching headers of the first answer say decides whether a later
// map on the same cache asks again: a fresh copy is drawn and not asked
// before it expires; one without expiry, or already expired, is drawn and
// revalidated with its tag, and the server's not-modified keeps it.
TEST_F(MapBadNetwork, CachingHeadersDecideWhetherTheNextMapAsks) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::size_t laterAsks;
    } cases[] = {
        {"max-age", {{"Cache-Control", "max-age=3600"}}, 0},
        {"expires", {{"Expires", "Wed, 21 Oct 2037 07:28:00 GMT"}}, 0},
        {"max-age over expires", {{"Expires", "Wed, 21 Oct 2037 07:28:00 GMT"}, {"Cache-Control", "max-age=0"}}, 1},
        {"no-cache", {{"Cache-Control", "no-cache"}}, 1},
        {"no headers", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = "/" + std::to_string(&c - cases) + ".png";
        server.setHandler([&](const HttpTestServer::Request& request) {
            if (request.target != target)
                return HttpTestServer::status(404);
            HttpTestServer::Reply reply;
            reply.headers = c.headers;
            reply.headers.emplace_back("ETag", "\"red\"");
            if (request.header("if-none-match") == "\"red\"") {
                reply.status = 304;
                return reply;
            }
            reply.body = pngOf(red);
            return reply;
        });
        {
            const auto map = start(oneTileStyle(server.url(target)), 0);
            ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000));
            map->destroyRenderer();
        }
        // An answer that came expired is refreshed by the map that got it; let that pass.
        settle(1200);
        const auto before = server.requests().size();
        const auto map = start(oneTileStyle(server.url(target)), 0);
        ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000));
        settle(1500);
        EXPECT_EQ(centre(), red);
        ASSERT_EQ(server.requests().size(), before + c.laterAsks) << join(targets(before));
        if (c.laterAsks != 0) {
            EXPECT_EQ(server.requests()[before].header("if-none-match"), "\"red\"");
        }
        map->destroyRenderer();
    }
}

// A style sent as a gzip stream cut short is a failed transfer, not a style
// that cannot be read: it is asked again and the map loads.
TEST_F(MapBadNetwork, AStyleSentAsACutGzipStreamLoadsOnTheRetry) {
    int faults = 1;
    server.setHandler([&](const HttpTestServer::Request& request) {
        if (request.target == "/t.png")
            return goodTile();
        if (request.target != "/style.json")
            return HttpTestServer::status(404);
        HttpTestServer::Reply reply;
        reply.headers = {{"Content-Encoding", "gzip"}};
        reply.body = vdr::util::compress(oneTileStyle(server.url("/t.png")), 31);
        if (faults-- > 0)
            reply.body.resize(reply.body.size() / 2);
        return reply;
    });
    auto map = start("", 0);
    QSignalSpy failed(map.get(), &Map::mapLoadingFailed);
    map->setStyleUrl(QString::fromStdString(server.url("/style.json")));
    ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().at(0).value<Map::MapLoadingFailure>(), Map::StyleLoadFailure);
    EXPECT_TRUE(failed.first().at(1).toString().startsWith("loading style failed: "));
    const auto asked = targets();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/style.json"), 2) << join(asked);
    map->destroyRenderer();
}
