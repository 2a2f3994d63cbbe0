#include "support/log_capture.hpp"
#include "tile_server_map.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using QVeldra::Map;
using vdr::test::HttpTestServer;
using namespace vdr::test;
using namespace std::chrono_literals;

namespace {

class MapHttpCache : public TileServerMap {
protected:
    // "/t.png" in the colour its version names ("red" or "blue"), tagged with
    // the version; not modified when asked with the current tag.
    void serveVersions(const std::string& cacheControl, const std::string& version) {
        server.setHandler([cacheControl, &version](const HttpTestServer::Request& request) {
            if (request.target != "/t.png")
                return HttpTestServer::status(404);
            HttpTestServer::Reply reply;
            reply.headers = {{"Cache-Control", cacheControl}};
            if (request.header("if-none-match") == "\"" + version + "\"") {
                reply.status = 304;
                return reply;
            }
            reply.headers.emplace_back("ETag", "\"" + version + "\"");
            reply.body = pngOf(version == "red" ? red : blue);
            return reply;
        });
    }

    static std::string names(const std::vector<QColor>& colours) {
        std::string out;
        for (const auto& colour : colours)
            out += (out.empty() ? "" : " ") + colour.name().toStdString();
        return out;
    }

    double secondsBetween(const HttpTestServer::Request& a, const HttpTestServer::Request& b) const {
        return std::chrono::duration<double>(b.at - a.at).count();
    }
};

}  // namespace

// A cached copy past its max-age is drawn at once, revalidated with its tag,
// and replaced by the server's new version. The revalidation is held until
// the stale copy was seen, so a quick server cannot hide it between frames.
TEST_F(MapHttpCache, AStaleTileIsShownThenRefreshed) {
    std::string version = "red";
    serveVersions("max-age=1", version);
    {
        const auto map = start(oneTileStyle(server.url("/t.png")), 0);
        ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000));
        map->destroyRenderer();
    }
    settle(1500);
    server.setHandler([](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        reply.hold = request.target == "/t.png";
        reply.status = reply.hold ? 200 : 404;
        return reply;
    });
    const auto before = server.requests().size();
    const auto map = start(oneTileStyle(server.url("/t.png")), 0);
    ASSERT_TRUE(waitFor([&] { return server.held() == 1 && centre() == red; }, 10000))
        << "held " << server.held() << ", centre " << centre().name().toStdString();
    EXPECT_EQ(server.requests()[before].header("if-none-match"), "\"red\"");
    HttpTestServer::Reply fresh;
    fresh.headers = {{"Cache-Control", "max-age=1"}, {"ETag", "\"blue\""}};
    fresh.body = pngOf(blue);
    server.releaseAll(fresh);
    ASSERT_TRUE(waitFor([&] { return centre() == blue; }, 10000)) << centre().name().toStdString();
    EXPECT_EQ(server.requests().size(), before + 1);
    map->destroyRenderer();
}

// A copy that must be revalidated once expired is not drawn before the
// server confirmed it; its not-modified answer then draws the cached bytes.
TEST_F(MapHttpCache, AnExpiredMustRevalidateTileWaitsForTheServer) {
    bool hold = false;
    server.setHandler([&](const HttpTestServer::Request& request) {
        if (request.target != "/t.png")
            return HttpTestServer::status(404);
        HttpTestServer::Reply reply;
        reply.hold = hold;
        reply.headers = {{"Cache-Control", "max-age=1, must-revalidate"}, {"ETag", "\"red\""}};
        reply.body = pngOf(red);
        return reply;
    });
    {
        const auto map = start(oneTileStyle(server.url("/t.png")), 0);
        ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000));
        map->destroyRenderer();
    }
    settle(1500);
    hold = true;
    const auto before = server.requests().size();
    const auto map = start(oneTileStyle(server.url("/t.png")), 0);
    ASSERT_TRUE(waitFor([&] { return server.held() == 1; }, 10000));
    settle(500);
    EXPECT_EQ(centre(), white);
    HttpTestServer::Reply notModified;
    notModified.status = 304;
    notModified.headers = {{"Cache-Control", "max-age=60, must-revalidate"}};
    server.releaseAll(notModified);
    ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000)) << centre().name().toStdString();
    EXPECT_EQ(server.requests()[before].header("if-none-match"), "\"red\"");
    EXPECT_EQ(server.requests().size(), before + 1);
    map->destroyRenderer();
}

// Offline, what the cache holds is drawn (a parent standing in for the rest)
// and nothing goes out; online again, the missing tiles come.
TEST_F(MapHttpCache, OfflineTheCacheDrawsWhatItHoldsAndOnlineTheRestArrives) {
    server.setHandler([](const HttpTestServer::Request& request) {
        auto id = tileOf(request.target, "/r");
        if (!id)
            return HttpTestServer::status(404);
        HttpTestServer::Reply reply;
        reply.headers = {{"Cache-Control", "max-age=3600"}};
        reply.body = pngOf(colourOf(*id));
        return reply;
    });
    const std::string style =
        rasterStyle(R"({"type": "raster", "tileSize": 512, "tiles": [")" + server.url("/r/{z}/{x}/{y}.png") + R"("]})");
    {
        // The western half of the world at zoom 1, and zoom 0.
        const auto map = start(style, 1, QVeldra::Coordinate(0, -90));
        ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000));
        map->destroyRenderer();
    }
    const auto before = server.requests().size();
    QVeldra::setNetworkMode(QVeldra::Offline);
    const auto map = start(style, 1);
    ASSERT_TRUE(waitFor([&] {
        return quarters() == std::vector<QColor>{colourOf({1, 0, 0}), grey, colourOf({1, 0, 1}), grey};
    })) << names(quarters()) << " after " << join(targets());
    settle(500);
    EXPECT_EQ(server.requests().size(), before) << join(targets(before));
    QVeldra::setNetworkMode(QVeldra::Online);
    ASSERT_TRUE(waitFor([&] { return showsQuadrants(); }, 10000)) << join(targets(before));
    map->destroyRenderer();
}

// Redirects are followed; one that never ends fails the tile and is retried.
TEST_F(MapHttpCache, RedirectedTiles) {
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        if (request.target == "/moved.png") {
            reply.status = 301;
            reply.headers = {{"Location", "/t.png"}};
        } else if (request.target == "/found.png") {
            reply.status = 302;
            reply.headers = {{"Location", server.url("/t.png")}};
        } else if (request.target == "/loop.png") {
            reply.status = 302;
            reply.headers = {{"Location", "/loop.png"}};
        } else if (request.target == "/t.png") {
            reply.body = pngOf(red);
        } else {
            reply.status = 404;
        }
        return reply;
    });
    for (const std::string target : {"/moved.png", "/found.png"}) {
        SCOPED_TRACE(target);
        const auto map = start(oneTileStyle(server.url(target)), 0);
        ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000));
        map->destroyRenderer();
    }
    LogCapture log;
    const auto map = start(oneTileStyle(server.url("/loop.png")), 0);
    ASSERT_TRUE(waitFor([&] { return log.contains("Failed to load tile 0/0/0=>0 for source r: Too many redirects"); }))
        << log.text();
    EXPECT_EQ(centre(), white);
    map->destroyRenderer();
}

// A body larger than the whole cache is drawn and not stored.
TEST_F(MapHttpCache, ATileLargerThanTheCacheIsDrawnAndNotStored) {
    const std::string body = pngOf(red) + std::string(60u << 20, '\0');
    server.setHandler([&](const HttpTestServer::Request& request) {
        if (request.target != "/big.png")
            return HttpTestServer::status(404);
        HttpTestServer::Reply reply;
        reply.headers = {{"Cache-Control", "max-age=3600"}};
        reply.body = body;
        return reply;
    });
    LogCapture log;
    const auto map = start(oneTileStyle(server.url("/big.png")), 0);
    ASSERT_TRUE(waitFor([&] { return centre() == red; }, 30000));
    EXPECT_TRUE(waitFor([&] { return log.contains("Unable to make space for entry"); })) << log.text();
    EXPECT_EQ(server.requests().size(), 1u);
    map->destroyRenderer();
}

// A style that failed twice with 503 loads on the network's retries; each failure is signalled.
TEST_F(MapHttpCache, AStyleThatFailedLoadsOnTheRetries) {
    int failures = 2;
    server.setHandler([&](const HttpTestServer::Request& request) {
        if (request.target == "/style.json") {
            if (failures-- > 0)
                return HttpTestServer::status(503, "busy");
            HttpTestServer::Reply reply;
            reply.body = oneTileStyle(server.url("/t.png"));
            return reply;
        }
        if (request.target == "/t.png") {
            HttpTestServer::Reply reply;
            reply.body = pngOf(red);
            return reply;
        }
        return HttpTestServer::status(404);
    });
    auto map = start("", 0);
    QSignalSpy failed(map.get(), &Map::mapLoadingFailed);
    map->setStyleUrl(QString::fromStdString(server.url("/style.json")));
    ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000));
    ASSERT_EQ(failed.size(), 2);
    for (const auto& arguments : failed) {
        EXPECT_EQ(arguments.at(0).value<Map::MapLoadingFailure>(), Map::StyleLoadFailure);
        EXPECT_EQ(arguments.at(1).toString(), "loading style failed: HTTP status code 503");
    }
    map->destroyRenderer();
}

// A style served as no content fails a still image instead of holding it forever.
TEST_F(MapHttpCache, AStyleServedAsNoContentFailsTheStillImage) {
    server.setHandler([](const HttpTestServer::Request&) { return HttpTestServer::status(204); });
    settings.setMapMode(QVeldra::Settings::Static);
    Map map(nullptr, settings, QSize(size.width, size.height), 1.0);
    map.createRenderer();
    map.updateRenderer(QSize(size.width, size.height), 1.0, framebuffer());
    QObject::connect(&map, &Map::needsRendering, &map, [&map] { map.render(); });
    QSignalSpy finished(&map, &Map::staticRenderFinished);
    QSignalSpy failed(&map, &Map::mapLoadingFailed);
    map.setStyleUrl(QString::fromStdString(server.url("/style.json")));
    map.startStaticRender();
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }, 10000)) << "the still image never finished";
    EXPECT_FALSE(finished.first().at(0).toString().isEmpty());
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().at(0).value<Map::MapLoadingFailure>(), Map::StyleLoadFailure);
    EXPECT_EQ(failed.first().at(1).toString(), "loading style failed: unexpectedly empty style");
    map.destroyRenderer();
}

// A body cut off, or one that cannot be decoded, fails the tile; the retry
// brings it whole, and that whole copy is what the cache keeps.
TEST_F(MapHttpCache, ABrokenBodyIsRetriedAndOnlyTheWholeOneCached) {
    for (const std::string fault : {"cut", "undecodable"}) {
        SCOPED_TRACE(fault);
        settings.setCacheDatabasePath(directory.filePath(QString::fromStdString(fault) + ".db"));
        int faults = 1;
        server.setHandler([&](const HttpTestServer::Request& request) {
            if (request.target != "/" + fault + ".png")
                return HttpTestServer::status(404);
            HttpTestServer::Reply reply;
            reply.headers = {{"Cache-Control", "max-age=3600"}};
            reply.body = pngOf(red) + std::string(20000, '\0');
            if (faults-- > 0) {
                if (fault == "cut") {
                    reply.pieces = 4;
                    reply.interval = 20ms;
                    reply.dropAfterPieces = 1;
                } else {
                    reply.headers.emplace_back("Content-Encoding", "gzip");
                }
            }
            return reply;
        });
        // Only this case's tile counts: the offline map of the case before asks again for its own
        // tile once the network is back, and that request may come in this case. Nor does Qt's own
        // copy of the cut request.
        const auto asked = [&] {
            const auto all = requestsLessQtCopies(500ms);
            return std::count_if(all.begin(), all.end(),
                                 [&](const auto& r) { return r.target == "/" + fault + ".png"; });
        };
        LogCapture log;
        {
            const auto map = start(oneTileStyle(server.url("/" + fault + ".png")), 0);
            ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000)) << log.text();
            EXPECT_EQ(asked(), 2) << join(targets()) << log.text();
            EXPECT_TRUE(log.contains("Failed to load tile 0/0/0=>0 for source r")) << log.text();
            map->destroyRenderer();
        }
        QVeldra::setNetworkMode(QVeldra::Offline);
        const auto map = start(oneTileStyle(server.url("/" + fault + ".png")), 0);
        EXPECT_TRUE(waitFor([&] { return centre() == red; }, 5000));
        map->destroyRenderer();
        QVeldra::setNetworkMode(QVeldra::Online);
    }
}

// A tile without content, not found or empty is drawn by its parent and not asked again.
TEST_F(MapHttpCache, EmptyTilesLetTheirParentShowAndAreNotRetried) {
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        if (request.target.starts_with("/r/1/0/"))
            return HttpTestServer::status(204);
        if (request.target == "/r/1/1/0.png")
            return HttpTestServer::status(404, "none");
        if (request.target == "/r/1/1/1.png")
            return reply;  // 200 without a body
        if (auto id = tileOf(request.target, "/r")) {
            reply.body = pngOf(colourOf(*id));
            return reply;
        }
        return HttpTestServer::status(404);
    });
    LogCapture log;
    const auto map = start(
        rasterStyle(R"({"type": "raster", "tileSize": 512, "tiles": [")" + server.url("/r/{z}/{x}/{y}.png") + R"("]})"),
        1);
    ASSERT_TRUE(waitFor([&] { return quarters() == std::vector<QColor>(4, grey); }, 10000));
    EXPECT_TRUE(waitFor([&] {
        return log.contains("Failed to load tile 1/1/1=>1 for source r: Unsupported image type");
    })) << log.text();
    settle(2500);
    EXPECT_EQ(server.requests().size(), 5u) << join(targets());
    map->destroyRenderer();
}

// Without a tag, the modification date revalidates: on the refresh of an
// answer that came expired, and from the cache of the next map.
TEST_F(MapHttpCache, TheModificationDateRevalidatesWithoutATag) {
    server.setHandler([&](const HttpTestServer::Request& request) {
        if (request.target != "/t.png")
            return HttpTestServer::status(404);
        HttpTestServer::Reply reply;
        if (request.has("if-modified-since")) {
            reply.status = 304;
            return reply;
        }
        reply.headers = {{"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"},
                         {"Expires", "Wed, 21 Oct 2015 07:28:00 GMT"}};
        reply.body = pngOf(red);
        return reply;
    });
    {
        const auto map = start(oneTileStyle(server.url("/t.png")), 0);
        ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000));
        ASSERT_TRUE(waitFor([&] { return server.requests().size() == 2; }, 5000));
        map->destroyRenderer();
    }
    EXPECT_FALSE(server.requests()[0].has("if-modified-since"));
    EXPECT_EQ(server.requests()[1].header("if-modified-since"), "Wed, 21 Oct 2015 07:28:00 GMT");
    EXPECT_GE(secondsBetween(server.requests()[0], server.requests()[1]), 0.9);
    const auto map = start(oneTileStyle(server.url("/t.png")), 0);
    ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000));
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 3; }, 5000));
    EXPECT_EQ(server.requests()[2].header("if-modified-since"), "Wed, 21 Oct 2015 07:28:00 GMT");
    map->destroyRenderer();
}

// Server errors are retried after 1, 1, 1, 2 and 4 seconds while the tile is
// on screen, and not at all once its map is gone.
TEST_F(MapHttpCache, AFailingTileIsRetriedWithBackOffUntilItsMapGoes) {
    server.setHandler([&](const HttpTestServer::Request&) { return HttpTestServer::status(503, "busy"); });
    {
        const auto map = start(oneTileStyle(server.url("/t.png")), 0);
        ASSERT_TRUE(waitFor([&] { return server.requests().size() == 6; }, 15000));
        map->destroyRenderer();
    }
    const auto& seen = server.requests();
    const std::vector<double> expected = {1, 1, 1, 2, 4};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_GE(secondsBetween(seen[i], seen[i + 1]), expected[i] - 0.1) << i;
        EXPECT_LE(secondsBetween(seen[i], seen[i + 1]), expected[i] + 1.0) << i;
    }
    settle(9000);
    EXPECT_EQ(server.requests().size(), 6u);
}

// Maps on one cache file at once all draw their tiles.
TEST_F(MapHttpCache, SeveralMapsOnOneCacheAtOnce) {
    server.setHandler([](const HttpTestServer::Request& request) {
        auto id = tileOf(request.target, "/r");
        if (!id)
            return HttpTestServer::status(404);
        HttpTestServer::Reply reply;
        reply.headers = {{"Cache-Control", "max-age=3600"}, {"ETag", "\"" + request.target + "\""}};
        reply.body = pngOf(colourOf(*id));
        return reply;
    });
    const std::string style =
        rasterStyle(R"({"type": "raster", "tileSize": 512, "tiles": [")" + server.url("/r/{z}/{x}/{y}.png") + R"("]})");
    // Three renderers draw into the fixture's one context: none may take its GL state as its own.
    settings.setContextMode(QVeldra::Settings::SharedGLContext);
    std::vector<std::unique_ptr<Map>> maps;
    for (int i = 0; i < 3; ++i)
        maps.push_back(start(style, 1));
    ASSERT_TRUE(waitFor(
        [&] { return std::all_of(maps.begin(), maps.end(), [](const auto& map) { return map->isFullyLoaded(); }); },
        10000));
    for (const auto& map : maps) {
        map->render();
        EXPECT_TRUE(showsQuadrants()) << "map " << (&map - maps.data()) << " drew " << names(quarters());
    }
    // Each tile went out at most once for each map.
    EXPECT_LE(server.requests().size(), 15u) << join(targets());
    for (const auto& map : maps)
        map->destroyRenderer();
}

namespace {

// A colour of its own for every tile.
QColor tileColour(const TileId& id) {
    return QColor((id.x * 67 + id.z * 13) % 256, (id.y * 89 + id.z * 29) % 256, (id.x * 31 + id.y * 17 + 101) % 256);
}

}  // namespace

// A server that drops, fails, cuts and stalls while the camera moves and the
// network comes and goes ends in the picture a clean server gave.
TEST_F(MapHttpCache, FaultsEndInThePictureOfACleanServer) {
    bool faulty = false;
    int counter = 0;
    server.setHandler([&](const HttpTestServer::Request& request) {
        auto id = tileOf(request.target, "/r");
        if (!id)
            return HttpTestServer::status(404);
        HttpTestServer::Reply reply;
        reply.headers = {{"Cache-Control", "max-age=3600"}, {"ETag", "\"" + request.target + "\""}};
        if (request.header("if-none-match") == "\"" + request.target + "\"") {
            reply.status = 304;
            return reply;
        }
        reply.body = pngOf(tileColour(*id)) + std::string(3000, '\0');
        if (faulty) {
            switch (counter++ % 6) {
                case 0:
                    reply.drop = true;
                    break;
                case 1:
                    return HttpTestServer::status(503);
                case 2:
                    reply.pieces = 3;
                    reply.interval = 30ms;
                    reply.dropAfterPieces = 2;
                    break;
                case 3:
                    reply.pieces = 3;
                    reply.interval = 30ms;
                    break;
                default:
                    break;
            }
        }
        return reply;
    });
    const std::string style =
        rasterStyle(R"({"type": "raster", "tileSize": 256, "tiles": [")" + server.url("/r/{z}/{x}/{y}.png") + R"("]})");
    const QVeldra::Coordinate place(20, 30);
    QImage reference;
    {
        const auto map = start(style, 3, place);
        ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000));
        settle(300);
        reference = readPixels();
        map->destroyRenderer();
    }
    settings.setCacheDatabasePath(directory.filePath("faulty.db"));
    faulty = true;
    const auto map = start(style, 1);
    for (int step = 0; step < 8; ++step) {
        map->setCoordinateZoom(QVeldra::Coordinate(step * 7 - 20, step * 20 - 60), 1 + step % 4);
        if (step % 3 == 1)
            QVeldra::setNetworkMode(QVeldra::Offline);
        settle(150);
        QVeldra::setNetworkMode(QVeldra::Online);
        settle(150);
    }
    map->setCoordinateZoom(place, 3);
    ASSERT_TRUE(waitFor([&] { return largestDifference(reference, readPixels()) == 0; }, 20000));
    EXPECT_GT(counter, 6);
    map->destroyRenderer();
}

// The cache's stale copy goes along when the tile revalidates; once the
// server sent a new version, a later not-modified answer for it must draw the
// new version, not the copy it replaced, and the cache must keep the new one.
TEST_F(MapHttpCache, ARevalidatedTileNeverFallsBackToTheCopyItReplaced) {
    std::string version = "red";
    serveVersions("max-age=1, must-revalidate", version);
    const std::string style = oneTileStyle(server.url("/t.png"));
    {
        const auto map = start(style, 0);
        ASSERT_TRUE(waitFor([&] { return centre() == red; }, 10000));
        map->destroyRenderer();
    }
    settle(1500);
    version = "blue";
    {
        const auto map = start(style, 0);
        ASSERT_TRUE(waitFor([&] { return centre() == blue; }, 10000));
        // Hidden, the tile lets its request go; shown again, it asks anew.
        const auto before = server.requests().size();
        map->setLayoutProperty("r", "visibility", "none");
        settle(300);
        map->setLayoutProperty("r", "visibility", "visible");
        ASSERT_TRUE(waitFor([&] { return server.requests().size() > before; }, 5000));
        EXPECT_EQ(server.requests()[before].header("if-none-match"), "\"blue\"");
        settle(500);
        EXPECT_EQ(centre(), blue);
        map->destroyRenderer();
    }
    settle(1100);
    const auto map = start(style, 0);
    ASSERT_TRUE(waitFor([&] { return centre() == blue || centre() == red; }, 10000));
    settle(300);
    EXPECT_EQ(centre(), blue);
    map->destroyRenderer();
}
