// What a host sees of the errors its map meets, through the signals the header documents: a
// style that cannot be had or read is a loading failure with the engine's text; a tile that
// cannot be had is no failure of the map, which still ends its loading.
#include "support/event_loop.hpp"
#include "tile_server_map.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>

using QVeldra::Map;
using vdr::test::HttpTestServer;

namespace {

struct StyleError {
    const char* name;
    QString url;  // set as the style URL, unless json is set
    QString json;
    Map::MapLoadingFailure failure;
    const char* reason;
};

class HostStyleErrors : public vdr::test::TileServerMap, public ::testing::WithParamInterface<StyleError> {};

class HostTileErrors : public vdr::test::TileServerMap, public ::testing::WithParamInterface<int> {};

}  // namespace

TEST_P(HostStyleErrors, ComeAsTheFailedChangeThenTheFailureWithItsReason) {
    const StyleError& c = GetParam();
    auto map = start("", 0);
    QSignalSpy changes(map.get(), &Map::mapChanged);
    QSignalSpy failures(map.get(), &Map::mapLoadingFailed);
    if (c.json.isNull()) {
        map->setStyleUrl(c.url);
    } else {
        map->setStyleJson(c.json);
    }
    ASSERT_TRUE(vdr::test::waitFor([&] { return failures.count() > 0; }));
    vdr::test::settle(100);
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.at(0).at(0).value<Map::MapLoadingFailure>(), c.failure);
    EXPECT_EQ(failures.at(0).at(1).toString().toStdString(), c.reason);
    bool failedChange = false;
    for (const auto& change : changes) {
        failedChange = failedChange || change.at(0).value<Map::MapChange>() == Map::MapChangeDidFailLoadingMap;
    }
    EXPECT_TRUE(failedChange);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, HostStyleErrors,
    ::testing::Values(StyleError{"MissingFile", QStringLiteral("file:///nowhere/style.json"), QString(),
                                 Map::NotFoundFailure, "loading style failed: "},
                      StyleError{"NothingListens", QStringLiteral("http://127.0.0.1:1/style.json"), QString(),
                                 Map::StyleLoadFailure, "loading style failed: Connection refused"},
                      StyleError{"UnknownScheme", QStringLiteral("nosuch://style.json"), QString(),
                                 Map::StyleLoadFailure, "loading style failed: HTTP status code 0"},
                      StyleError{"BrokenJson", QString(), QStringLiteral("{\"version\": 8,"), Map::StyleParseFailure,
                                 "Failed to parse style: Missing a name for object member. at offset 14"},
                      StyleError{"NotAnObject", QString(), QStringLiteral("[]"), Map::StyleParseFailure,
                                 "Failed to parse style: style must be an object"}),
    [](const ::testing::TestParamInfo<StyleError>& info) { return std::string(info.param.name); });

// A tile the server has not, or fails to give, leaves the map without a failure signal; the map
// still reports itself fully loaded.
TEST_P(HostTileErrors, AreNoLoadingFailureOfTheMap) {
    const int status = GetParam();
    server.setHandler([status](const HttpTestServer::Request&) { return HttpTestServer::status(status, "no"); });
    auto map = start(vdr::test::oneTileStyle(server.url("/t/{z}/{x}/{y}.png")), 0);
    QSignalSpy failures(map.get(), &Map::mapLoadingFailed);
    ASSERT_TRUE(vdr::test::waitFor([&] { return !server.requests().empty(); }));
    EXPECT_TRUE(vdr::test::waitFor([&] { return map->isFullyLoaded(); }, 5000));
    EXPECT_EQ(failures.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Statuses, HostTileErrors, ::testing::Values(404, 500));
