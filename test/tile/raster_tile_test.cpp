/*
 * Takes raster and elevation tiles from request to bucket and checks what they report on the way.
 * A tile made by the fixture asks its file source for data, the load helper answers by hand with a
 * small PNG, the pool decodes it, and the test reads the bucket, the tile's flags and the actions
 * and errors kept by the observer. Pixels carry the number of their image, their column and their
 * row, so a copied border can be traced to its source. Parameters and tileset are handed over when
 * a tile is made, so a test changes them before calling make.
 */
#include <vdr/renderer/buckets/raster_bucket.hpp>
#include <vdr/renderer/render_makers.hpp>
#include <vdr/tile/image_bucket_makers.hpp>
#include <vdr/tile/raster_dem_tile.hpp>
#include <vdr/tile/raster_tile.hpp>

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/style/sources/tileset.hpp>

#include <support/http_test_server.hpp>
#include <support/storage_test_support.hpp>
#include "tile_pipeline_doubles.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

// The graphics layer does not exist yet; the buckets only need a pass to name.
namespace vdr::gfx {
// Complete though empty, because a test creates one on the stack to pass to upload.
class UploadPass {};
}  // namespace vdr::gfx

using namespace vdr;
using namespace vdr::test;

namespace {

using PixelFunction = std::function<QColor(int x, int y)>;

// PNG is lossless and the image keeps straight alpha, so the colours given by the pixel function
// come back unchanged after decoding.
std::string png(int width, int height, const PixelFunction& pixel) {
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, pixel(x, y));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The image is written through the buffer into bytes, which needs the buffer open for writing
    // first.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Opaque pixels that tell their tile (red), column (green) and row (blue) apart.
PixelFunction labelled(int tile) {
    // A channel holds 0 to 255, so images may be at most 256 pixels wide and high. The tile number
    // is captured by value, as the function outlives this call.
    return [tile](int x, int y) { return QColor(tile, x, y, 255); };
}

// The stored word of an opaque pixel, as the bytes r, g, b, a lie in memory.
std::uint32_t word(int r, int g, int b) {
    // Red is the lowest byte, which matches memory order on a little-endian machine: word(2, 3, 1)
    // is 0xFF010302.
    return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 | 0xFF000000u;
}

Response bytesResponse(std::string body) {
    Response response;
    response.data = std::make_shared<const std::string>(std::move(body));
    return response;
}

// Rethrowing is the way to reach the object behind an exception_ptr. The pointer must not be null,
// and an exception not derived from std::exception passes on to the caller.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

class RasterTileTest : public ::testing::Test {
protected:
    RasterTileTest() {
        // Static test binaries keep the renderer's registration only for what they name.
        registerRenderMakers();
        parameters.workerScheduler = {tag, pool};
        parameters.fileSource = fileSource;
        tileset.tiles = {"http://example.test/{z}/{x}/{y}.png"};
    }
    // Jobs on the pool may still use the observer or the file source, so they must finish before
    // the members are destroyed.
    ~RasterTileTest() override { pool->waitForEmpty(tag); }

    template <typename TileT>
    std::unique_ptr<TileT> make(CanonicalTileID id) {
        return std::make_unique<TileT>(OverscaledTileID{id.z, 0, id}, "source", parameters, tileset, &observer);
    }
    // Required, answered with the given body, and decoded.
    template <typename TileT>
    void load(TileT& tile, std::string body) {
        // Raising the need is what sends the request. The answer goes to the newest request, so no
        // other tile may ask in between.
        tile.setNeed(TileNeed::Required);
        fileSource->answer(fileSource->requests.size() - 1, bytesResponse(std::move(body)));
        // A failed decode also ends with loaded set and pending clear, so callers check the bucket
        // or the errors themselves. A failed ASSERT leaves only this helper, not the test.
        ASSERT_TRUE(spinUntil([&] { return tile.loaded && !tile.pending; }));
    }

    std::shared_ptr<WorkerPoolScheduler> pool = std::make_shared<WorkerPoolScheduler>(4);
    const std::uint64_t tag = 9201;
    std::shared_ptr<ManualFileSource> fileSource = std::make_shared<ManualFileSource>(false);
    RecordingTileObserver observer;
    TileCreateParams parameters;
    Tileset tileset;
};

}  // namespace

// Resource loader, cache, online file source, HTTP on 127.0.0.1 and the decode
// worker on the pool.
TEST_F(RasterTileTest, RasterTileLoadsOverHttpAndSharesItsBucketWithEveryLayer) {
    HttpTestServer server;
    const std::string body = png(256, 256, labelled(1));
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        // Any other path gets a 404, so the tile becomes renderable only if z, x and y were filled
        // into the template correctly: tile 2/1/3 must ask for /raster/2/1/3.png.
        if (request.target == "/raster/2/1/3.png") {
            reply.body = body;
            reply.headers = {{"Content-Type", "image/png"}};
        } else {
            reply.status = 404;
        }
        return reply;
    });
    parameters.fileSource =
        FileSourceRegistry::get().getFileSource(FileSourceType::ResourceLoader, uniqueOptions(), ClientOptions());
    // The address is known only once the server runs, so the template is set here, before make.
    tileset.tiles = {server.url("/raster/{z}/{x}/{y}.png")};
    auto tile = make<RasterSourceTile>({2, 1, 3});
    EXPECT_EQ(tile->kind, Tile::Kind::Raster);
    EXPECT_FALSE(tile->updateLayerProperties(nullptr)) << "no bucket yet";
    tile->setNeed(TileNeed::Required);

    ASSERT_TRUE(spinUntil([&] { return tile->renderable && !tile->pending; }, std::chrono::seconds(10)));
    EXPECT_TRUE(observer.errors.empty());
    EXPECT_EQ(observer.snapshot().back(), TileAction::EndParse);
    const auto& bucket = tile->getBucket();
    ASSERT_TRUE(bucket && bucket->image);
    EXPECT_EQ(bucket->image->size.width, 256u);
    EXPECT_EQ(bucket->image->data[0], 1) << "red of the first pixel";
    EXPECT_TRUE(tile->updateLayerProperties(nullptr));

    auto snapshot = tile->createRenderSnapshot();
    const TestLayerImpl one("one", "source", ""), other("other", "source", "");
    // The lookup does not depend on the layer: two layers with different ids get the very same
    // bucket object.
    EXPECT_EQ(snapshot->getBucket(one), bucket.get());
    EXPECT_EQ(snapshot->getBucket(other), bucket.get());
    gfx::UploadPass pass;
    snapshot->upload(pass);
    EXPECT_TRUE(bucket->uploaded.load());

    // The upload above has set the flag, so finding it clear afterwards shows that setMask reached
    // the bucket and reset it.
    tile->setMask({{1, 0, 0}, {1, 1, 1}});
    EXPECT_EQ(bucket->mask, (std::set<CanonicalTileID>{{1, 0, 0}, {1, 1, 1}}));
    EXPECT_FALSE(bucket->uploaded.load()) << "a new mask must be uploaded again";
}

TEST_F(RasterTileTest, NoContentMakesAnEmptyLoadedTile) {
    auto tile = make<RasterSourceTile>({3, 2, 2});
    tile->setNeed(TileNeed::Required);
    Response empty;
    empty.noContent = true;
    fileSource->answer(0, empty);
    // An empty answer still ends the load. The tile counts as loaded but has nothing to draw, so
    // loaded must not be read as renderable.
    ASSERT_TRUE(spinUntil([&] { return tile->loaded && !tile->pending; }));
    EXPECT_FALSE(tile->renderable);
    EXPECT_FALSE(tile->getBucket());
    EXPECT_EQ(observer.snapshot().back(), TileAction::EndParse);
    EXPECT_EQ(observer.changed, 1);
}

TEST_F(RasterTileTest, DecodeFailuresKeepTheOlderBucket) {
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    };
    // The first body fails in the image decoder. The second is a proper PNG, but its 4 x 3 size is
    // refused for elevation data.
    const std::vector<Case> cases{
        {"undecodable", "not an image", "Unsupported image type"},
        {"non-square elevation", png(4, 3, labelled(1)), "raster-dem tiles must be square."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The observer is shared by all cases, so errors of the previous case must go before
        // exactly one is expected below.
        observer.errors.clear();
        auto tile = make<RasterDEMSourceTile>({3, 2, 2});
        load(*tile, png(4, 4, labelled(1)));
        const auto first = tile->getBucket();
        ASSERT_TRUE(first);
        // Hands the bad body straight to the tile, without a request. The tile is already loaded
        // from the good image, so only pending tells when the second reply is in.
        tile->setData(std::make_shared<const std::string>(c.body));
        ASSERT_TRUE(spinUntil([&] { return !tile->pending; }));
        ASSERT_EQ(observer.errors.size(), 1u);
        EXPECT_EQ(errorText(observer.errors[0]), c.message);
        EXPECT_EQ(observer.snapshot().back(), TileAction::Error);
        EXPECT_EQ(tile->getBucket(), first);
        EXPECT_TRUE(tile->renderable);
    }
}

TEST_F(RasterTileTest, WithoutRegisteredBucketMakersDecodingFailsTheTileWithTheReason) {
    // The makers are global. Emptying them lets the image decode but leaves the worker nothing to
    // build a bucket with.
    setImageBucketMakers({});
    auto raster = make<RasterSourceTile>({3, 2, 2});
    load(*raster, png(4, 4, labelled(1)));
    auto dem = make<RasterDEMSourceTile>({3, 2, 3});
    load(*dem, png(4, 4, labelled(1)));
    // Put back before the first ASSERT of this body, which could otherwise leave the test with no
    // makers registered.
    registerRenderMakers();
    // Each load waits for its tile to finish, so the raster error comes first and the elevation
    // error second.
    ASSERT_EQ(observer.errors.size(), 2u);
    EXPECT_EQ(errorText(observer.errors[0]), "No raster bucket maker is registered");
    EXPECT_EQ(errorText(observer.errors[1]), "No hillshade bucket maker is registered");
    EXPECT_FALSE(raster->getBucket());
    EXPECT_FALSE(dem->getBucket());
}

TEST_F(RasterTileTest, MissingFileSourceReportsThatTheTileCannotLoad) {
    parameters.fileSource = nullptr;
    auto tile = make<RasterSourceTile>({1, 0, 0});
    // The error is there as soon as the tile is made, with no need set and no worker involved. The
    // tile also counts as loaded, so nobody waits for it.
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(errorText(observer.errors[0]), "Can't load tile.");
    EXPECT_TRUE(tile->loaded);
    // A tileset without any URL template is a different matter: it makes the constructor throw
    // instead of reporting to the observer.
    tileset.tiles.clear();
    EXPECT_THROW(make<RasterSourceTile>({1, 0, 0}), std::out_of_range);
}

// Without a worker scheduler the parse requests stay queued, and the test
// plays the worker's replies itself, in the order it chooses.
TEST_F(RasterTileTest, OnlyTheLatestReplyEndsParsingAndCancelDropsSuccessesButNotErrors) {
    parameters.workerScheduler = {};
    auto tile = make<RasterSourceTile>({2, 0, 0});
    tile->setData(std::make_shared<const std::string>("a"));
    tile->setData(std::make_shared<const std::string>("b"));
    // Each setData takes the next correlation number, so "a" is 1 and "b" is 2. The second call
    // finds the tile already pending and reports no second start.
    EXPECT_EQ(tile->correlationID(), 2u);
    EXPECT_EQ(observer.snapshot(), std::vector<TileAction>{TileAction::StartParse}) << "one start for both";

    auto older = std::make_shared<RasterBucket>(PremultipliedRgbaImage({2, 2}));
    // Reply 1 is not the latest, 2, so its bucket is shown meanwhile but the tile stays pending
    // until reply 2 arrives.
    tile->onParsed(older, 1);
    EXPECT_EQ(tile->getBucket(), older) << "an older reply still replaces the bucket";
    EXPECT_TRUE(tile->pending);
    EXPECT_TRUE(tile->renderable);
    auto latest = std::make_shared<RasterBucket>(PremultipliedRgbaImage({2, 2}));
    tile->onParsed(latest, 2);
    EXPECT_FALSE(tile->pending);
    EXPECT_EQ(observer.snapshot().back(), TileAction::EndParse);

    // This takes number 3, and the cancel ends the parse without waiting for its reply.
    tile->setData(std::make_shared<const std::string>("c"));
    tile->cancel();
    EXPECT_FALSE(tile->pending);
    EXPECT_EQ(observer.snapshot().back(), TileAction::Cancelled);
    tile->setData(std::make_shared<const std::string>("d"));
    EXPECT_EQ(tile->correlationID(), 3u) << "an obsolete tile takes no data";
    // Number 3 matches the latest request, so it is the cancel and not an outdated number that
    // makes the tile drop this bucket.
    tile->onParsed(std::make_shared<RasterBucket>(PremultipliedRgbaImage({2, 2})), 3);
    EXPECT_EQ(tile->getBucket(), latest) << "a success after cancel is dropped";
    tile->onError(std::make_exception_ptr(std::runtime_error("late")), 3);
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(errorText(observer.errors[0]), "late");
}

// Cancelled on its thread and destroyed on a worker by the retained cache: an
// answer of the file source after the cancel never reaches the tile.
TEST_F(RasterTileTest, AnAnswerAfterCancelIsNotTaken) {
    auto tile = make<RasterSourceTile>({2, 0, 0});
    tile->setNeed(TileNeed::Required);
    ASSERT_EQ(fileSource->requests.size(), 1u);
    tile->cancel();
    const auto actions = observer.snapshot();
    fileSource->answer(0, bytesResponse("x"));
    // The number is still 0 below, so the body was never handed on for parsing, and the observer
    // saw nothing new either.
    EXPECT_EQ(observer.snapshot(), actions);
    EXPECT_EQ(tile->correlationID(), 0u);
}

TEST_F(RasterTileTest, ABucketOutlivingItsTileIsReleasedByARenderJob) {
    auto tile = make<RasterSourceTile>({2, 0, 0});
    load(*tile, png(2, 2, labelled(1)));
    // A weak pointer watches the bucket without keeping it alive, so expired tells exactly when
    // the last owner lets go.
    std::weak_ptr<RasterBucketBase> bucket = tile->getBucket();
    ASSERT_FALSE(bucket.expired());
    tile.reset();
    EXPECT_FALSE(bucket.expired()) << "held by the render job";
    // Destroying the tile only queues the release. The bucket goes when the render jobs of this
    // tag are run, here by the test itself.
    pool->runRenderJobs(tag, false);
    EXPECT_TRUE(bucket.expired());
}

TEST_F(RasterTileTest, ElevationTilesStartWithTheRowsThatDoNotExist) {
    // Bits 2 to 4 (28) are the upper neighbours and bits 5 to 7 (224) the lower ones. Tile 0/0 has
    // neither row, so it starts with 28 + 224 = 252. At zoom 3 the rows run from 0 to 7: row 0
    // lacks the upper ones, row 7 the lower ones, row 3 none. Left and right are never preset, as
    // columns wrap round the world.
    const std::vector<std::pair<CanonicalTileID, int>> cases{
        {{0, 0, 0}, 252}, {{3, 5, 0}, 28}, {{3, 5, 7}, 224}, {{3, 5, 3}, 0}};
    for (const auto& [id, bits] : cases) {
        EXPECT_EQ(make<RasterDEMSourceTile>(id)->filledNeighbours(), bits) << int(id.z) << "/" << id.y;
    }
    tileset.encoding = RasterDEMEncoding::Terrarium;
    auto tile = make<RasterDEMSourceTile>({1, 0, 0});
    EXPECT_EQ(tile->encoding(), RasterDEMEncoding::Terrarium);
    load(*tile, png(4, 4, labelled(1)));
    ASSERT_TRUE(tile->getBucket());
    EXPECT_EQ(tile->getBucket()->elevationData().encoding, RasterDEMEncoding::Terrarium) << "through the worker";
    // Four pixels plus a border of one on either side.
    EXPECT_EQ(tile->getBucket()->elevationData().rowPitch, 6);
}

TEST_F(RasterTileTest, BackfillTakesNeighboursAcrossTheAntimeridianAndSkipsOthers) {
    auto tile = make<RasterDEMSourceTile>({3, 0, 3});
    // Zoom 3 has 8 columns, so the one to the left of column 0 is column 7.
    auto west = make<RasterDEMSourceTile>({3, 7, 3});  // across the antimeridian
    auto below = make<RasterDEMSourceTile>({3, 0, 4});
    auto far = make<RasterDEMSourceTile>({3, 2, 3});
    load(*tile, png(4, 4, labelled(1)));
    load(*west, png(4, 4, labelled(2)));
    load(*below, png(4, 4, labelled(3)));
    load(*far, png(4, 4, labelled(4)));
    auto& dem = tile->getBucket()->elevationData();
    // Set by hand so that the check below can see the backfill clear it.
    tile->getBucket()->prepared = true;

    tile->backfillBorder(*west, RasterDEMSourceTile::Left);
    EXPECT_EQ(tile->filledNeighbours(), RasterDEMSourceTile::Left);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(dem.get(-1, y), word(2, 3, y)) << "the western tile's last column, row " << y;
    // The border starts as a copy of the tile's own nearest pixels. The corner at (-1, -1)
    // therefore still holds pixel (0, 0) of image 1, as a left neighbour fills only the left
    // column.
    EXPECT_EQ(dem.get(-1, -1), word(1, 0, 0)) << "corners stay";
    EXPECT_FALSE(tile->getBucket()->prepared) << "the hillshade must be prepared again";
    west->backfillBorder(*tile, RasterDEMSourceTile::Right);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(west->getBucket()->elevationData().get(4, y), word(1, 0, y)) << "and the other way round";

    tile->backfillBorder(*below, RasterDEMSourceTile::Lower);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(dem.get(x, 4), word(3, x, 0));
    EXPECT_EQ(tile->filledNeighbours(), RasterDEMSourceTile::Left | RasterDEMSourceTile::Lower);

    // Four sources must change nothing: a tile two columns away, the tile itself, one without a
    // bucket, and a true upper right neighbour whose 8 x 8 image does not match 4 x 4.
    const auto before = dem.get(4, 0);
    tile->backfillBorder(*far, RasterDEMSourceTile::Right);
    tile->backfillBorder(*tile, RasterDEMSourceTile::Right);
    auto empty = make<RasterDEMSourceTile>({3, 1, 3});  // no bucket yet
    tile->backfillBorder(*empty, RasterDEMSourceTile::Right);
    auto bigger = make<RasterDEMSourceTile>({3, 1, 2});
    load(*bigger, png(8, 8, labelled(5)));
    tile->backfillBorder(*bigger, RasterDEMSourceTile::UpperRight);
    EXPECT_EQ(dem.get(4, 0), before);
    EXPECT_EQ(dem.get(4, -1), word(1, 3, 0));
    EXPECT_EQ(tile->filledNeighbours(), RasterDEMSourceTile::Left | RasterDEMSourceTile::Lower);

    // The top and bottom rows are 255 apart, not neighbours, though 255 taken as
    // 8 signed bits would be -1.
    auto top = make<RasterDEMSourceTile>({8, 5, 0});
    auto bottom = make<RasterDEMSourceTile>({8, 5, 255});
    load(*top, png(4, 4, labelled(6)));
    load(*bottom, png(4, 4, labelled(7)));
    // Row 0 starts with the upper bits set, so the value 28 alone could not reveal a wrong upper
    // fill. The pixel above the tile is compared too, since an offset of -1 would write there.
    const auto edge = top->getBucket()->elevationData().get(0, -1);
    top->backfillBorder(*bottom, RasterDEMSourceTile::Lower);
    EXPECT_EQ(top->filledNeighbours(), 28);
    EXPECT_EQ(top->getBucket()->elevationData().get(0, -1), edge);
}
