/*
 * Loads one vector tile from a local HTTP server, waits for its parse to finish and then queries
 * it. The server's handler supplies a fixture, the tile reports its steps to a recording observer,
 * and the test compares these steps and the server's request list with what it expects. Only then
 * does it query, first by a box on the rendered layer and then by source layer, since both need
 * the loaded tile.
 */
#include <vdr/tile/vector_source_tile.hpp>

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/util/transform_state.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/style/sources/tileset.hpp>
#include <vdr/tile/feature_index.hpp>

#include <support/http_test_server.hpp>
#include <support/storage_test_support.hpp>
#include "tile_pipeline_doubles.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

using namespace vdr;
using namespace vdr::test;

namespace {

// Opened as binary because the tile is protocol-buffer data. A file that can't be opened gives an
// empty string and no error here.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/tile/gdal/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

// The whole road: resource loader, cache, online file source, HTTP on
// 127.0.0.1, vector tile decoding and the parse worker on the pool.
TEST(VectorSourceTileNetwork, LoadsOverHttpAndAnswersQueries) {
    registerTestLayerTypes();
    PipelineLedger::get().clear();
    HttpTestServer server;
    server.setHandler([](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        // Only this exact path gets the tile. A wrongly filled URL template would get the 404 and
        // also fail the target check further down.
        if (request.target == "/tiles/1/1/0.pbf") {
            reply.body = fixture("1_1_0.mvt");
            reply.headers = {{"Content-Type", "application/x-protobuf"}, {"Cache-Control", "max-age=60"}};
        } else {
            reply.status = 404;
        }
        return reply;
    });

    auto pool = std::make_shared<WorkerPoolScheduler>(4);
    TileCreateParams parameters;
    parameters.workerScheduler = {77, pool};
    parameters.fileSource =
        FileSourceRegistry::get().getFileSource(FileSourceType::ResourceLoader, uniqueOptions(), ClientOptions());
    ASSERT_TRUE(parameters.fileSource);
    Tileset tileset;
    tileset.tiles = {server.url("/tiles/{z}/{x}/{y}.pbf")};

    RecordingTileObserver observer;
    auto places = std::make_shared<TestLayerImpl>("places", "source", "places");
    // Zoom 1, no wrap, and tile x 1, y 0, which the template turns into /tiles/1/1/0.pbf.
    VectorSourceTile tile(OverscaledTileID{1, 0, {1, 1, 0}}, "source", parameters, tileset, &observer);
    tile.setLayers({std::make_shared<TestLayerProperties>(places)});
    // The expected actions have StartParse before the network request, so this call stays after
    // setLayers.
    tile.setNeed(TileNeed::Required);

    // The work runs on pool threads and through the network, so the test polls for up to 10
    // seconds. An assertion, because all later checks need the finished tile.
    ASSERT_TRUE(spinUntil([&] { return tile.renderable && tile.loaded && !tile.pending; }, std::chrono::seconds(10)));
    EXPECT_TRUE(observer.errors.empty());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/tiles/1/1/0.pbf");
    const auto actions = observer.snapshot();
    // The cache had nothing; parsing started with the layers, before the data.
    const std::vector<TileAction> expected{TileAction::RequestedFromCache, TileAction::StartParse,
                                           TileAction::RequestedFromNetwork, TileAction::LoadFromNetwork,
                                           TileAction::EndParse};
    EXPECT_EQ(actions, expected);
    EXPECT_TRUE(tile.createRenderSnapshot()->getBucket(*places));

    // "Harbour" lies at (284, 1052) of GDAL's 4096 units with y up.
    EnvelopeRenderLayer renderLayer(places);
    TransformState transform;
    transform.setSize({512, 512});
    transform.setCenterZoom({0, 0}, 1);
    mat4 projection;
    identityMat4(projection);
    std::unordered_map<std::string, std::vector<QueriedFeature>> found;
    // The query uses 8192 units with y down: x is 284 * 2 = 568 and y is (4096 - 1052) * 2 = 6088.
    // The box reaches 10 units from that point on every side.
    tile.findRenderedFeatures(found, {{558, 6078}, {578, 6098}}, transform, {{"places", &renderLayer}}, {}, projection,
                              nullptr);
    ASSERT_EQ(found["places"].size(), 1u);
    const QueriedFeature& harbour = found["places"][0];
    EXPECT_EQ(harbour.properties.at("name"), FeatureValue(std::string("Harbour")));
    EXPECT_EQ(harbour.id, FeatureIdentifier(std::uint64_t(11)));
    EXPECT_EQ(harbour.sourceLayerName, "places");
    ASSERT_TRUE(harbour.geometry.is<Point<double>>());
    EXPECT_GT(harbour.geometry.get<Point<double>>().x, 0);  // the eastern half of the world

    std::vector<QueriedFeature> all;
    SourceQueryOptions options;
    // Only places has a style layer in this test, yet roads and areas are asked for as well: the
    // source query goes by the layers in the data. The three together give 5 features.
    options.sourceLayers = std::vector<std::string>{"places", "roads", "areas"};
    tile.findSourceFeatures(all, options);
    EXPECT_EQ(all.size(), 5u);
}
