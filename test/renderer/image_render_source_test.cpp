/*
 * Tests how an image source places its picture on the map and hands it to the renderer. look()
 * sets the camera, update() lets the source choose an anchor tile and the world copies to draw and
 * build a quad in its bucket, prepare() computes a matrix for each of those tile ids, and
 * createRenderItem() passes the result on. The steps depend on each other in that order, because
 * update() and prepare() read the camera as it stands when they are called. The tests reuse one
 * source across several updates, so they also cover what it keeps and what it rebuilds.
 */
#include <vdr/renderer/sources/render_image_source.hpp>

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/renderer/buckets/raster_bucket.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/source_prepare_parameters.hpp>
#include <vdr/renderer/sources/image_source_render_data.hpp>
#include <vdr/style/sources/image_source.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/util/tile_projection.hpp>
#include <vdr/util/transform_state.hpp>

#include <support/log_capture.hpp>
#include "support/fake_gl_backend.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace vdr;
using style::ImageSource;

namespace {

// Corners in the source's order: north-west, north-east, south-east, south-west.
std::array<GeoPoint, 4> box(double west, double south, double east, double north) {
    return {GeoPoint(north, west), GeoPoint(north, east), GeoPoint(south, east), GeoPoint(south, west)};
}

// An empty size gives a source that has corners but no image yet. Otherwise each call creates a
// new image, so two calls with equal arguments still give two different images, which the swapping
// test relies on.
Immutable<style::Source::Impl> imageImpl(const std::array<GeoPoint, 4>& corners, Size size = {4, 4}) {
    const ImageSource::Impl placed("picture", corners);
    if (size.isEmpty())
        return makeMutable<ImageSource::Impl>(placed);
    return makeMutable<ImageSource::Impl>(placed, PremultipliedRgbaImage(size));
}

// The cast is needed because braces do not allow an int to narrow to the 16-bit wrap.
WorldTileID world(int wrap, const CanonicalTileID& id) {
    return WorldTileID{std::int16_t(wrap), id};
}

class ImageRenderSourceTest : public ::testing::Test {
protected:
    ImageRenderSourceTest() {
        parameters.transformState = TransformState(ConstrainMode::None);
        parameters.transformState.setSize({512, 512});
    }

    // The size goes back to 512 by 512 unless it is given, so a test that used another screen
    // returns to the usual one with its next plain look().
    void look(double latitude, double longitude, double zoom, Size size = {512, 512}) {
        parameters.transformState.setSize(size);
        parameters.transformState.setCenterZoom(GeoPoint(latitude, longitude), zoom);
    }
    void update(const Immutable<style::Source::Impl>& impl, bool needsRendering = true) {
        source.update(impl, {}, needsRendering, false, parameters);
    }
    // The matrices are a member so that they outlive this call; the next prepare() replaces them.
    // They are computed from the camera at this moment, so call look() first.
    void prepare() {
        matrices = std::make_unique<FrameMatrices>(parameters.transformState);
        source.prepare(SourcePrepareParameters{*matrices, 0, nullptr, "picture"});
    }

    TileCreateParams parameters;
    std::unique_ptr<FrameMatrices> matrices;
    RenderImageSource source{imageImpl(box(0, 0, 1, 1))};
};

}  // namespace

TEST_F(ImageRenderSourceTest, FillsOneQuadOverItsAnchorTile) {
    // The source was constructed with an image, yet it does not count as loaded before its first
    // update().
    EXPECT_FALSE(source.isLoaded());
    look(45, 10, 5);
    update(imageImpl(box(8, 44, 12, 46)));
    ASSERT_TRUE(source.isEnabled());
    ASSERT_TRUE(source.isLoaded());
    ASSERT_EQ(source.getTileIDs().size(), 1u);

    // A box 4 degrees wide is a 1/90 of the world: zoom 6 holds it.
    const WorldTileID anchor = source.getTileIDs()[0];
    // 1/90 lies between 1/64 and 1/128, the tile widths of zooms 6 and 7, so 6 is the deepest zoom
    // whose tile is as wide as the box.
    EXPECT_EQ(anchor.canonical.z, 6);
    EXPECT_EQ(anchor.wrap, 0);
    const GeoBounds tile = tileBounds(anchor.canonical);
    EXPECT_LE(tile.west(), 10);
    EXPECT_GE(tile.east(), 10);

    const RasterBucket& bucket = *source.getBucket();
    ASSERT_EQ(bucket.vertices->elements(), 4u);
    const auto& v = bucket.vertices->vector();
    // North-west, north-east, south-west, south-east, each with its corner of the image.
    EXPECT_EQ(v[0].texturePosition, (std::array<std::uint16_t, 2>{0, 0}));
    EXPECT_EQ(v[1].texturePosition, (std::array<std::uint16_t, 2>{8192, 0}));
    EXPECT_EQ(v[2].texturePosition, (std::array<std::uint16_t, 2>{0, 8192}));
    EXPECT_EQ(v[3].texturePosition, (std::array<std::uint16_t, 2>{8192, 8192}));
    EXPECT_EQ(v[0].position[1], v[1].position[1]);
    EXPECT_EQ(v[2].position[1], v[3].position[1]);
    EXPECT_EQ(v[0].position[0], v[2].position[0]);
    EXPECT_EQ(v[1].position[0], v[3].position[0]);
    EXPECT_LT(v[0].position[0], v[1].position[0]);
    EXPECT_LT(v[0].position[1], v[2].position[1]);
    // The tile of zoom 6 is 5.625 degrees wide: the box's west edge lies 2/5.625 of it in from its west edge.
    const double west = (8 - tile.west()) / (tile.east() - tile.west()) * 8192;
    EXPECT_NEAR(v[0].position[0], west, 1);
    // Two triangles sharing the edge from north-east to south-west. This works because the
    // vertices run row by row; in the source's order around the box, the same indices would not
    // fill it.
    EXPECT_EQ(bucket.indices->vector(), (std::vector<std::uint16_t>{0, 1, 2, 1, 2, 3}));
    EXPECT_EQ(bucket.segments, (gfx::SegmentVector{gfx::Segment{0, 0, 4, 6, 0}}));

    // Every update rebuilds the quad in the same bucket.
    const RasterBucket* first = source.getBucket().get();
    update(imageImpl(box(8, 44, 12, 46)));
    EXPECT_EQ(source.getBucket().get(), first);
    // Still four vertices and one segment: the old quad is cleared before the new one is added.
    EXPECT_EQ(source.getBucket()->vertices->elements(), 4u);
    EXPECT_EQ(source.getBucket()->segments.size(), 1u);
}

TEST_F(ImageRenderSourceTest, DrawnOnlyWhenItsLongerSideCoversMoreThanTwoPixels) {
    struct Case {
        double width;  // degrees of longitude, at zoom 0 where 360 degrees are 512 pixels
        bool enabled;
    };
    // The limit itself does not count: exactly 2 pixels, 1.40625 degrees, stays off. The last case
    // follows an enabled one, so it also shows that the source switches off again.
    const Case cases[] = {{360.0 * 2 / 512, false}, {360.0 * 3 / 512, true}, {360.0 * 1 / 512, false}};
    look(0, 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The height of 0.01 degrees is about 0.014 pixels here, which makes the width the longer
        // side.
        update(imageImpl(box(0, 0, c.width, 0.01)));
        EXPECT_EQ(source.isEnabled(), c.enabled);
    }
    // The same 2-pixel image one zoom level in is 4 pixels.
    look(0, 0, 1);
    update(imageImpl(box(0, 0, 360.0 * 2 / 512, 0.01)));
    EXPECT_TRUE(source.isEnabled());
}

TEST_F(ImageRenderSourceTest, NeedsAnImageRenderingAndTheCamera) {
    look(45, 10, 5);
    update(imageImpl(box(8, 44, 12, 46), Size{}));
    EXPECT_FALSE(source.isEnabled());
    EXPECT_FALSE(source.isLoaded());

    // Without its image it waits for it; unused or off screen, it has nothing to wait for.
    update(imageImpl(box(8, 44, 12, 46)), false);
    EXPECT_FALSE(source.isEnabled());
    EXPECT_TRUE(source.isLoaded());

    // Looking at the other side of the world: no ideal tile near any tile of the image.
    look(-45, -170, 6);
    update(imageImpl(box(8, 44, 12, 46)));
    EXPECT_FALSE(source.isEnabled());
    EXPECT_TRUE(source.isLoaded());
    // None of the three updates so far got as far as building a quad, so there is no bucket yet.
    EXPECT_EQ(source.getBucket(), nullptr);

    look(45, 10, 5);
    update(imageImpl(box(8, 44, 12, 46)));
    EXPECT_TRUE(source.isEnabled());
}

TEST_F(ImageRenderSourceTest, OneTileIDPerWorldCopyOnScreen) {
    // Zoom 0 on a screen four worlds wide: the world copies -2 to 2 are in view, the outer two in part.
    look(0, 0, 0, {2048, 512});
    update(imageImpl(box(170, 0, 179, 9)));
    ASSERT_TRUE(source.isEnabled());
    const CanonicalTileID anchor = source.getTileIDs()[0].canonical;
    EXPECT_EQ(source.getTileIDs()[0].wrap, 0);
    std::set<int> wraps;
    for (const auto& id : source.getTileIDs()) {
        EXPECT_EQ(id.canonical, anchor);
        wraps.insert(id.wrap);
    }
    // The set drops duplicates, so equal sizes mean that no world copy is listed twice.
    EXPECT_EQ(source.getTileIDs().size(), wraps.size());
    EXPECT_EQ(wraps, (std::set<int>{-2, -1, 0, 1, 2}));

    // One matrix per tile id; the copies lie one world apart.
    prepare();
    const ImageSourceRenderData* data = source.getImageRenderData();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->matrices.size(), source.getTileIDs().size());
    const double worldWidth = 512 * parameters.transformState.getScale();
    for (std::size_t i = 1; i < data->matrices.size(); ++i) {
        // Element 12 is the x translation of a column-major matrix. Entry 0 belongs to wrap 0, so
        // the difference is the wrap times the world's width: at zoom 0 that is 512 pixels, and
        // the copy at wrap -2 lies at -1024.
        const double dx = data->matrices[i][12] - data->matrices[0][12];
        EXPECT_NEAR(dx, source.getTileIDs()[i].wrap * worldWidth, 1e-6) << i;
    }

    // Panned so that only the copy west of the antimeridian is on screen.
    look(5, -185, 4);
    update(imageImpl(box(170, 0, 179, 9)));
    ASSERT_TRUE(source.isEnabled());
    // The image moved one world west spans -190 to -181 degrees, around the camera. World 0 still
    // comes first although it is off screen, and the anchor is the same as before since it follows
    // from the corners, not from the camera.
    EXPECT_EQ(source.getTileIDs(), (std::vector<WorldTileID>{world(0, anchor), world(-1, anchor)}));
}

TEST_F(ImageRenderSourceTest, ACopyExactlyTheAnchorTileInAnotherWorldIsDrawnThere) {
    // The image fills tile 3/7/3 (135 to 180 degrees east); the camera shows its copy one world east.
    const GeoBounds tile = tileBounds(CanonicalTileID{3, 7, 3});
    // The tiny inset keeps the corners off the tile's edges, where they could count as part of a
    // neighbouring tile; the east edge is the antimeridian itself.
    const std::array<GeoPoint, 4> corners =
        box(tile.west() + 1e-9, tile.south() + 1e-9, tile.east() - 1e-9, tile.north() - 1e-9);
    // A tile is 512 pixels wide at its own zoom, so this 256-pixel screen lies wholly inside the
    // copy in world 1.
    look((tile.south() + tile.north()) / 2, (tile.west() + tile.east()) / 2 + 360, 3, {256, 256});
    update(imageImpl(corners));
    ASSERT_TRUE(source.isEnabled());
    EXPECT_EQ(source.getTileIDs(),
              (std::vector<WorldTileID>{world(0, CanonicalTileID{3, 7, 3}), world(1, CanonicalTileID{3, 7, 3})}));
}

TEST_F(ImageRenderSourceTest, ASameSizedNewImageIsSwappedIntoTheSameBucket) {
    look(45, 10, 5);
    update(imageImpl(box(8, 44, 12, 46)));
    // Holding a share keeps this bucket alive, so a later match cannot come from a new bucket at a
    // reused address.
    const std::shared_ptr<RasterBucket> bucket = source.getBucket();
    bucket->uploaded = true;
    const auto oldImage = bucket->image;

    const auto next = imageImpl(box(8, 44, 12, 46));
    update(next);
    EXPECT_EQ(source.getBucket(), bucket);
    EXPECT_NE(bucket->image, oldImage);
    EXPECT_EQ(bucket->image, static_cast<const ImageSource::Impl&>(*next).getImage());
    // The flag was set by hand above; the new image must clear it, or the old texture would go on
    // being drawn.
    EXPECT_FALSE(bucket->uploaded);

    update(next);
    EXPECT_EQ(source.getBucket(), bucket);
    EXPECT_EQ(bucket->image, static_cast<const ImageSource::Impl&>(*next).getImage());
}

TEST_F(ImageRenderSourceTest, ARenderItemIsHandedOverOncePerPrepare) {
    prepare();
    auto empty = source.createRenderItem();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(static_cast<ImageSourceRenderData&>(*empty).bucket, nullptr);
    EXPECT_EQ(empty->getName(), "picture");

    look(45, 10, 5);
    update(imageImpl(box(8, 44, 12, 46)));
    prepare();
    auto item = source.createRenderItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(static_cast<ImageSourceRenderData&>(*item).bucket, source.getBucket());
    // The item leaves the source for good: until another prepare() there is neither a second item
    // nor render data to look at.
    EXPECT_EQ(source.createRenderItem(), nullptr);
    EXPECT_EQ(source.getImageRenderData(), nullptr);
}

TEST_F(ImageRenderSourceTest, LatitudesBeyondTheMercatorLimitAreClamped) {
    look(80, 10, 3);
    update(imageImpl(box(0, 70, 20, 85.0511287798066)));
    ASSERT_TRUE(source.isEnabled());
    // A copy, not a reference: the next update rebuilds the quad in the same bucket and would
    // overwrite the vertices to compare with.
    const auto limited = source.getBucket()->vertices->vector();
    const auto ids = source.getTileIDs();
    update(imageImpl(box(0, 70, 20, 89.9)));
    ASSERT_TRUE(source.isEnabled());
    EXPECT_EQ(source.getTileIDs(), ids);
    const auto& clamped = source.getBucket()->vertices->vector();
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(clamped[i].position, limited[i].position) << i;
}

TEST_F(ImageRenderSourceTest, DebugLogsTellTheIDAndWhetherTheImageIsLoaded) {
    test::LogCapture log;
    source.dumpDebugLogs();
    EXPECT_TRUE(log.waitFor("RenderImageSource::id: picture", "INFO"));
    EXPECT_TRUE(log.waitFor("RenderImageSource::loaded: no", "INFO"));
    look(45, 10, 5);
    update(imageImpl(box(8, 44, 12, 46)));
    source.dumpDebugLogs();
    EXPECT_TRUE(log.waitFor("RenderImageSource::loaded: yes", "INFO"));
}

TEST_F(ImageRenderSourceTest, TheFramesItemUploadsTheBucketOnlyWhileItIsNotUploaded) {
    // Each of these objects builds on the one before it, and they are destroyed in reverse order,
    // the upload pass first.
    test::FakeGlFunctions fake;
    test::FakeGlBackend backend{fake};
    auto recorder = backend.getGlContext().makeCommandRecorder();
    auto upload = recorder->createUploadPass("upload", backend.defaultSurface());

    look(45, 10, 5);
    update(imageImpl(box(8, 44, 12, 46)));
    prepare();
    auto item = source.createRenderItem();
    EXPECT_FALSE(source.getBucket()->uploaded);
    item->upload(*upload);
    EXPECT_TRUE(source.getBucket()->uploaded);

    // Without an image there is nothing to upload.
    source.getBucket()->setImage(nullptr);
    // The item shares the source's bucket and so sees that the image is gone. The flag was true
    // before, so finding it false shows that removing the image dropped it and that this upload
    // did not set it again.
    item->upload(*upload);
    EXPECT_FALSE(source.getBucket()->uploaded);
    const ImageSourceRenderData empty(nullptr, {}, "picture");
    // Without a bucket, as after a prepare() with no update before it, the upload has to return
    // quietly.
    empty.upload(*upload);
}
