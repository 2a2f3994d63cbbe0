/*
 * Checks that a map finishes loading when its only outstanding tile fails late. The test server
 * holds the tile request until the map has no frames left to draw, then releases a bad reply. The
 * test waits for the logged error and for the map to report itself fully loaded. Each parameter
 * pairs a reply with the style that asks for it.
 */
#include "support/event_loop.hpp"
#include "support/log_capture.hpp"
#include "tile_server_map.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using vdr::test::HttpTestServer;

namespace {

struct FailedTile {
    const char* name;
    std::string body;
    int status;
    // A function, because the style contains the server's address, which is known only once the
    // server runs.
    std::string (*style)(const std::string& url);
    const char* logged;
};

// GoogleTest finds this by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const FailedTile& c, std::ostream* os) {
    *os << c.name;
}

std::string rasterTile(const std::string& url) {
    return vdr::test::oneTileStyle(url);
}

std::string vectorTile(const std::string& url) {
    // The circle layer is what makes the map need the vector source; the background alone would
    // request no tile.
    return R"({"version": 8, "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" + url +
           R"("]}}, "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
             {"id": "c", "type": "circle", "source": "v", "source-layer": "p"}]})";
}

class FailedTileLoading : public vdr::test::TileServerMap, public ::testing::WithParamInterface<FailedTile> {};

// A tile that fails after the map drew its last frame still ends the loading: the map reports
// itself fully loaded and the failure is logged.
TEST_P(FailedTileLoading, EndsTheLoadingWhenItFailsAfterTheLastFrame) {
    const FailedTile& c = GetParam();
    vdr::test::LogCapture log;
    server.setHandler([](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        reply.hold = true;
        return reply;
    });
    auto map = start(c.style(server.url("/t/{z}/{x}/{y}.png")), 0);
    // The request has to be at the server before the frames are left to run out, or the failure
    // could come too early.
    ASSERT_TRUE(vdr::test::waitFor([&] { return server.held() == 1; }));
    // Let the frames of the loading run out.
    vdr::test::settle(300);
    // Guards the premise: a map already loaded here would pass the last check without the failure.
    ASSERT_FALSE(map->isFullyLoaded());
    HttpTestServer::Reply reply;
    reply.status = c.status;
    reply.body = c.body;
    server.releaseOne(reply);
    EXPECT_TRUE(vdr::test::waitFor([&] { return log.contains(c.logged, "ERROR"); })) << log.text();
    EXPECT_TRUE(vdr::test::waitFor([&] { return map->isFullyLoaded(); }, 3000));
}

// The first two replies succeed as HTTP and fail in decoding; the third fails by its status. The
// names become parts of test names, so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Tiles, FailedTileLoading,
    ::testing::Values(FailedTile{"UndecodableRaster", "not an image", 200, rasterTile, "Unsupported image type"},
                      FailedTile{"UndecodableVector", std::string("\x0a\xff\xff", 3), 200, vectorTile,
                                 "Failed to load tile 0/0/0=>0 for source v"},
                      FailedTile{"ServerError", "down", 500, rasterTile, "Failed to load tile 0/0/0=>0 for source r"}),
    [](const ::testing::TestParamInfo<FailedTile>& info) { return std::string(info.param.name); });

}  // namespace
