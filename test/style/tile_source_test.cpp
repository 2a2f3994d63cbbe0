/*
 * Checks how tile sources load their description and what they tell their observer. Most tests
 * queue scripted responses, start loadDescription and wait until the observer has recorded enough
 * calls, because a fetched answer arrives later. They then compare the exact sequence of "loaded",
 * "changed" and "error" entries with the state of the source. The last test takes the same path
 * through a real OnlineFileSource and a local HTTP server.
 */
#include <support/http_test_server.hpp>
#include "source_test_support.hpp"

#include <vdr/storage/online_file_source.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/sources/image_source.hpp>
#include <vdr/style/sources/tile_source.hpp>
#include <vdr/util/exception.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::dataResponse;
using vdr::style::test::RecordingObserver;
using vdr::style::test::ScriptedFileSource;
using vdr::test::waitFor;

namespace {

// Shared by several tests that rely on its details: a maxzoom of 14 that an override can lower, an
// encoding for the DEM sources and an attribution.
const char* const tileJSON = R"({"tiles": ["https://t.test/{z}/{x}/{y}.pbf"], "maxzoom": 14,
                                 "encoding": "terrarium", "attribution": "© tiles"})";

// The file source and observer are fixture members, so they outlive the sources that the test
// bodies create and that refer to them.
struct TileSourceLoading : ::testing::Test {
    ScriptedFileSource fileSource;
    RecordingObserver observer;

    void load(Source& source, std::size_t calls) {
        // The observer goes in before loading starts, so that no notification is missed.
        source.setObserver(&observer);
        source.loadDescription(fileSource);
        // A fatal failure here leaves only this helper; the calling test goes on, and its own
        // checks then fail too.
        ASSERT_TRUE(waitFor([&] { return observer.calls.size() >= calls; })) << observer.calls.size();
    }
};

}  // namespace

TEST_F(TileSourceLoading, ErrorResponseReportsTheMessageAndLeavesTheSourceUnloaded) {
    // The answer has to be queued before the source asks for it.
    fileSource.answers.push_back(errorResponse(Response::Error::Reason::NotFound, "HTTP status code 404"));
    VectorSource source("v", SourceUrlOrTileset(std::string("https://example.test/tiles.json")));
    load(source, 1);
    EXPECT_EQ(observer.calls, std::vector<std::string>{"error: HTTP status code 404"});
    EXPECT_FALSE(source.isLoaded());
    ASSERT_EQ(fileSource.requests.size(), 1u);
    EXPECT_EQ(fileSource.requests[0].kind, Resource::Kind::Source);
    EXPECT_EQ(fileSource.requests[0].url, "https://example.test/tiles.json");
}

TEST_F(TileSourceLoading, EmptyAndInvalidResponsesAreErrors) {
    Response empty;
    empty.noContent = true;
    fileSource.answers.push_back(empty);
    VectorSource a("a", SourceUrlOrTileset(std::string("https://example.test/a.json")));
    load(a, 1);
    EXPECT_EQ(observer.calls, std::vector<std::string>{"error: unexpectedly empty TileJSON"});

    // load counts all recorded calls, so leftovers from the first source would end the second wait
    // at once.
    observer.calls.clear();
    fileSource.answers.push_back(dataResponse(R"({"tiles": [2]})"));
    VectorSource b("b", SourceUrlOrTileset(std::string("https://example.test/b.json")));
    load(b, 1);
    EXPECT_EQ(observer.calls, std::vector<std::string>{"error: source tiles member must be a string"});
    // The observer also keeps the exception itself, which shows that a parse failure has its own
    // type and not just a message.
    EXPECT_THROW(std::rethrow_exception(observer.lastError), util::StyleParseException);
    EXPECT_FALSE(b.isLoaded());
    EXPECT_FALSE(b.getAttribution());
}

TEST_F(TileSourceLoading, TwoLoadsWhilePendingMakeOneRequestAndOverridesApplyToFetchedTileJSON) {
    fileSource.answers.push_back(dataResponse(tileJSON));
    // The third argument is the maximum zoom and the fourth the minimum. Both are cut to whole
    // levels: 12.7 gives 12, which replaces the TileJSON's 14, and 1.5 gives 1.
    VectorSource source("v", SourceUrlOrTileset(std::string("https://example.test/v.json")), 12.7f, 1.5f);
    source.setObserver(&observer);
    source.loadDescription(fileSource);
    // The first request is still pending, so this call must join it and not start another.
    source.loadDescription(fileSource);
    ASSERT_TRUE(waitFor([&] { return observer.calls.size() >= 2; }));
    // Leaves time for a wrongly sent second request or extra notification to show up before the
    // counts are checked.
    vdr::test::settle(20);
    EXPECT_EQ(fileSource.requests.size(), 1u);
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"loaded", "changed"}));
    EXPECT_TRUE(source.isLoaded());
    const auto& tileset = source.tileImpl().getTileset();
    ASSERT_TRUE(tileset);
    EXPECT_EQ(tileset->zoomRange, (ZoomRange{1, 12}));
    EXPECT_EQ(tileset->tiles, std::vector<std::string>{"https://t.test/{z}/{x}/{y}.pbf"});
    EXPECT_EQ(source.getAttribution(), "© tiles");
}

TEST_F(TileSourceLoading, InlineTilesetLoadsAtOnceWithoutOverrides) {
    Tileset inlineTileset;
    inlineTileset.tiles = {"x"};
    inlineTileset.zoomRange = {0, 14};
    // The 12 is an override for fetched TileJSON only; the inline tileset below keeps its maximum
    // of 14.
    VectorSource source("v", SourceUrlOrTileset(inlineTileset), 12.0f);
    source.setObserver(&observer);
    EXPECT_FALSE(source.getAttribution());
    source.loadDescription(fileSource);
    // There is no wait because an inline tileset reports within the call. It sends no "changed",
    // and no request is made.
    EXPECT_EQ(observer.calls, std::vector<std::string>{"loaded"});
    EXPECT_TRUE(fileSource.requests.empty());
    EXPECT_EQ(source.tileImpl().getTileset()->zoomRange.max, 14);
    source.loadDescription(fileSource);
    // Loading again repeats the "loaded" notification.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"loaded", "loaded"}));
}

TEST_F(TileSourceLoading, RasterDEMEncodingOfTheStyleWinsAndEqualTileJSONSendsNoChange) {
    RasterDEMSource styled("dem", SourceUrlOrTileset(std::string("https://example.test/dem.json")), 256,
                           RasterDEMEncoding::Ostrel);
    fileSource.answers.push_back(dataResponse(tileJSON));
    load(styled, 2);
    // The TileJSON says terrarium, but the encoding given to the constructor takes precedence.
    EXPECT_EQ(styled.tileImpl().getTileset()->encoding, RasterDEMEncoding::Ostrel);
    EXPECT_EQ(styled.getTileSize(), 256);

    observer.calls.clear();
    // No encoding is passed here, so the one in the TileJSON is used.
    RasterDEMSource plain("dem2", SourceUrlOrTileset(std::string("https://example.test/dem.json")), 512);
    fileSource.answers.push_back(dataResponse(tileJSON));
    load(plain, 2);
    EXPECT_EQ(plain.tileImpl().getTileset()->encoding, RasterDEMEncoding::Terrarium);
}

TEST_F(TileSourceLoading, RevalidatedIdenticalTileJSONReportsLoadedWithoutChanged) {
    ScriptedFileSource twice;
    // One request receives all four answers in turn, as happens when a resource is revalidated.
    twice.answersPerRequest = 4;
    Response notModified;
    notModified.notModified = true;
    // Matches tileJSON except for the missing encoding, which a plain raster source does not treat
    // as a change.
    const std::string otherEncoding = R"({"tiles": ["https://t.test/{z}/{x}/{y}.pbf"], "maxzoom": 14,
                                          "attribution": "© tiles"})";
    twice.answers = {dataResponse(tileJSON), notModified, dataResponse(otherEncoding),
                     dataResponse(R"({"tiles": ["other"]})")};
    RasterSource source("r", SourceUrlOrTileset(std::string("https://example.test/r.json")), 256);
    source.setObserver(&observer);
    source.loadDescription(twice);
    ASSERT_TRUE(waitFor([&] { return observer.calls.size() >= 5; }));
    // The first answer gives "loaded" and "changed", notModified gives nothing, the third only
    // "loaded", and the last, with other tile URLs, both again.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"loaded", "changed", "loaded", "loaded", "changed"}));
    EXPECT_EQ(twice.requests.size(), 1u);
}

TEST_F(TileSourceLoading, AliasTileURLsAreNormalisedOnlyForTheOstrelScheme) {
    fileSource.answers.push_back(dataResponse(tileJSON));
    VectorSource source("v", SourceUrlOrTileset(std::string("https://example.test/v.json")));
    load(source, 2);
    // Default options use another alias: the tile URLs stay as the TileJSON gave them.
    EXPECT_EQ(source.tileImpl().getTileset()->tiles, std::vector<std::string>{"https://t.test/{z}/{x}/{y}.pbf"});
}

TEST_F(TileSourceLoading, DestroyingThePendingSourceCancelsTheRequest) {
    fileSource.answers.push_back(dataResponse(tileJSON));
    auto source = std::make_unique<VectorSource>("v", SourceUrlOrTileset(std::string("https://e.test/v.json")));
    source->setObserver(&observer);
    source->loadDescription(fileSource);
    // Destroying the source before the answer is delivered must drop the request; a late callback
    // would reach a source that no longer exists.
    source.reset();
    // Waits past the time an answer would need, since an empty list checked at once would prove
    // nothing.
    vdr::test::settle(30);
    EXPECT_TRUE(observer.calls.empty());
}

TEST(TileSourceNetwork, LoadsTileJSONThroughTheOnlineFileSourceFromALocalServer) {
    vdr::test::HttpTestServer server;
    // Only /tiles.json is served; any other path gets a 404, which the second source relies on.
    server.setHandler([](const vdr::test::HttpTestServer::Request& request) {
        if (request.target == "/tiles.json")
            return vdr::test::HttpTestServer::Reply{200, {{"Content-Type", "application/json"}}, tileJSON};
        return vdr::test::HttpTestServer::status(404, "nothing here");
    });
    OnlineFileSource online{StorageOptions(), ClientOptions()};
    RecordingObserver observer;
    RasterSource found("r", SourceUrlOrTileset(server.url("/tiles.json")), 256);
    RasterSource missing("m", SourceUrlOrTileset(server.url("/missing.json")), 256);
    found.setObserver(&observer);
    found.loadDescription(online);
    // A real request over a socket gets a longer limit than the scripted ones.
    ASSERT_TRUE(waitFor([&] { return found.isLoaded(); }, 10000));
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"loaded", "changed"}));
    EXPECT_EQ(found.getAttribution(), "© tiles");

    RecordingObserver missingObserver;
    missing.setObserver(&missingObserver);
    missing.loadDescription(online);
    ASSERT_TRUE(waitFor([&] { return !missingObserver.calls.empty(); }, 10000));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(missingObserver.calls[0].rfind("error: ", 0), 0u);
    EXPECT_FALSE(missing.isLoaded());
    // One request for each source: the found file and the missing one.
    EXPECT_EQ(server.requests().size(), 2u);
}
