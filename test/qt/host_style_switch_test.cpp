// A host switching styles and editing them, as the header says it may: edits apply to the style
// loaded at the time, so those made before a style arrives give way to it, and the last style
// asked for is the one shown, whether it came as a URL or as text.
#include "support/event_loop.hpp"
#include "tile_server_map.hpp"

#include <gtest/gtest.h>

#include <chrono>

using QVeldra::Map;
using vdr::test::HttpTestServer;

namespace {

const char* const whiteStyle =
    R"({"version": 8, "sources": {}, "layers": [{"id": "white", "type": "background", "paint": {"background-color": "white"}}]})";
const char* const blueStyle =
    R"({"version": 8, "sources": {}, "layers": [{"id": "blue", "type": "background", "paint": {"background-color": "blue"}}]})";

class HostStyleSwitch : public vdr::test::TileServerMap {
protected:
    void SetUp() override {
        TileServerMap::SetUp();
        if (IsSkipped())
            return;
        // The style comes slowly, so that the host's next calls run while it is on its way.
        server.setHandler([](const HttpTestServer::Request&) {
            HttpTestServer::Reply reply;
            reply.body = whiteStyle;
            reply.pieces = 2;
            reply.interval = std::chrono::milliseconds(150);
            return reply;
        });
    }
    QString styleUrl() const { return QString::fromStdString(server.url("/style.json")); }
};

void addRedCircle(Map& map) {
    map.addSource("s", {{"type", "geojson"}, {"data", QByteArray(R"({"type": "Point", "coordinates": [0, 0]})")}});
    map.addLayer("c", {{"type", "circle"},
                       {"source", "s"},
                       {"paint", QVariantMap{{"circle-radius", 20.0}, {"circle-color", "red"}}}});
}

}  // namespace

TEST_F(HostStyleSwitch, EditsMadeBeforeTheStyleArrivesGiveWayToIt) {
    auto map = start("", 0);
    map->setStyleUrl(styleUrl());
    addRedCircle(*map);
    EXPECT_TRUE(map->layerExists("c"));
    ASSERT_TRUE(vdr::test::waitFor([&] { return map->layerExists("white"); }));
    ASSERT_TRUE(vdr::test::waitFor([&] { return map->isFullyLoaded(); }));
    EXPECT_FALSE(map->layerExists("c"));
    EXPECT_FALSE(map->sourceExists("s"));
    EXPECT_EQ(centre(), vdr::test::white);
    // Made once the style is there, the same edits stay and draw.
    addRedCircle(*map);
    ASSERT_TRUE(vdr::test::waitFor([&] { return centre() == vdr::test::red; }));
}

TEST_F(HostStyleSwitch, TheLastStyleAskedForIsShownAndDropsTheEditsOfTheOneBefore) {
    auto map = start(blueStyle, 0);
    ASSERT_TRUE(vdr::test::waitFor([&] { return map->isFullyLoaded(); }));
    addRedCircle(*map);
    ASSERT_TRUE(vdr::test::waitFor([&] { return centre() == vdr::test::red; }));

    // Text after a URL still on its way: the text wins, and the URL's late answer is dropped.
    map->setStyleUrl(styleUrl());
    map->setStyleJson(blueStyle);
    vdr::test::settle(600);
    EXPECT_TRUE(map->layerExists("blue"));
    EXPECT_FALSE(map->layerExists("c"));
    EXPECT_TRUE(map->styleUrl().isEmpty());
    EXPECT_EQ(centre(), vdr::test::blue);

    // A URL after text: the URL's style comes and is shown.
    map->setStyleJson(blueStyle);
    map->setStyleUrl(styleUrl());
    ASSERT_TRUE(vdr::test::waitFor([&] { return map->layerExists("white"); }));
    ASSERT_TRUE(vdr::test::waitFor([&] { return centre() == vdr::test::white; }));
    EXPECT_EQ(map->styleUrl(), styleUrl());
}
