// A host tearing its map down at awkward moments: whatever the map was doing, no signal reaches
// the host's handlers while the map is being destroyed.
#include "support/event_loop.hpp"
#include "tile_server_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using QVeldra::Map;
using vdr::test::HttpTestServer;

namespace {

class HostTeardown : public vdr::test::TileServerMap, public ::testing::WithParamInterface<int> {};

}  // namespace

// 0: while a tile is on its way; 1: at rest once drawn; 2: at rest with its renderer already gone.
TEST_P(HostTeardown, NoSignalReachesTheHostWhileTheMapIsDestroyed) {
    server.setHandler([](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        reply.hold = request.target.find("/held/") == 0;
        reply.body = vdr::test::pngOf(vdr::test::red);
        return reply;
    });
    const bool held = GetParam() == 0;
    auto map = start(vdr::test::oneTileStyle(server.url(held ? "/held/{z}/{x}/{y}.png" : "/t/{z}/{x}/{y}.png")), 0);
    if (held) {
        ASSERT_TRUE(vdr::test::waitFor([&] { return server.held() == 1; }));
    } else {
        ASSERT_TRUE(vdr::test::waitFor([&] { return map->isFullyLoaded(); }));
    }
    if (GetParam() == 2) {
        map->destroyRenderer();
    }
    bool destroying = false;
    std::vector<std::string> during;
    QObject receiver;
    QObject::connect(map.get(), &Map::mapChanged, &receiver, [&](Map::MapChange change) {
        if (destroying)
            during.push_back("mapChanged " + std::to_string(int(change)));
    });
    QObject::connect(map.get(), &Map::mapLoadingFailed, &receiver, [&] {
        if (destroying)
            during.push_back("mapLoadingFailed");
    });
    QObject::connect(map.get(), &Map::copyrightsChanged, &receiver, [&] {
        if (destroying)
            during.push_back("copyrightsChanged");
    });
    QObject::connect(map.get(), &Map::staticRenderFinished, &receiver, [&] {
        if (destroying)
            during.push_back("staticRenderFinished");
    });
    QObject::connect(map.get(), &Map::needsRendering, &receiver, [&] {
        if (destroying)
            during.push_back("needsRendering");
    });
    destroying = true;
    map.reset();
    destroying = false;
    EXPECT_TRUE(during.empty()) << during.front();
    if (held) {
        server.releaseAll(HttpTestServer::status(200, vdr::test::pngOf(vdr::test::red)));
    }
    vdr::test::settle(200);
}

INSTANTIATE_TEST_SUITE_P(Moments, HostTeardown, ::testing::Values(0, 1, 2));
