/*
 * Checks hillshading from the encoded elevation bytes to the drawn pixels. demImage() turns a
 * height function into an image; the first two tests look at a layer's passes and a bucket's
 * masked geometry alone, while the HillshadeLayerFrames tests draw frames. There a bucket goes
 * into the shared tile source, a frame turns it into a slope texture in a render target that the
 * bucket keeps, and the layer's shading drawable samples that texture. The layer has to be
 * evaluated, its tile added and the scene pointed at it before frame() is called.
 */
#include "support/render_layer_frame.hpp"

#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/buckets/hillshade_bucket.hpp>
#include <vdr/renderer/layers/render_hillshade_layer.hpp>
#include <vdr/renderer/render_target.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/hillshade_prepare_layer_tweaker.hpp>
#include <vdr/style/layers/generated/hillshade_layer.hpp>
#include <vdr/tile/elevation_data.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

using namespace vdr;
using style::HillshadeLayer;

// A square elevation image of `side` pixels with heights from `height(x, y)` in metres.
PremultipliedRgbaImage demImage(std::uint32_t side, RasterDEMEncoding encoding,
                                const std::function<double(int, int)>& height) {
    PremultipliedRgbaImage image({side, side});
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            std::uint8_t* p = image.data.get() + 4 * (y * side + x);
            const double h = height(int(x), int(y));
            if (encoding == RasterDEMEncoding::Ostrel) {
                // Tenths of a metre above -10000, as a 24-bit number with the high byte first:
                // 1234.5 m gives 112345, stored as 1, 182, 217. Heights below -10000 do not fit,
                // since the value is unsigned.
                const auto v = std::uint32_t(std::lround((h + 10000) * 10));
                p[0] = std::uint8_t(v >> 16), p[1] = std::uint8_t(v >> 8), p[2] = std::uint8_t(v);
            } else {
                // Metres above -32768 fill two bytes and 256ths of a metre the third: -321.25 m
                // gives 32446.75, stored as 126, 190, 192.
                const double v = h + 32768;
                p[0] = std::uint8_t(int(v) >> 8), p[1] = std::uint8_t(int(v)), p[2] = std::uint8_t((v - int(v)) * 256);
            }
            p[3] = 255;
        }
    }
    return image;
}

TEST(HillshadeLayer, PassesFollowTheExaggeration) {
    // The first element has to name std::pair: nested braces have no type of their own, so the
    // list takes its element type from it.
    for (const auto& [exaggeration, passes] : {std::pair{0.5f, 6}, {0.0f, 0}, {1.0f, 6}}) {
        HillshadeLayer layer("h", "dem");
        layer.setHillshadeExaggeration(exaggeration);
        RenderHillshadeLayer render(layer.impl());
        render.evaluate(style::PropertyEvaluationParameters(3));
        EXPECT_EQ(int(render.getPasses()), passes) << exaggeration;
    }
}

TEST(HillshadeBucket, AMaskBuildsOneQuadPerPartAndTheWholeTileNone) {
    HillshadeBucket bucket(demImage(4, RasterDEMEncoding::Ostrel, [](int, int) { return 0.0; }),
                           RasterDEMEncoding::Ostrel);
    EXPECT_TRUE(bucket.sharedVertices->empty());
    // At zoom 1 a part spans half the tile's 8192 units each way, so these two cover 0 to 4096 and
    // 4096 to 8192. They touch at one corner, but the quads share no vertices: that corner appears
    // twice, making 8 vertices.
    bucket.setMask({CanonicalTileID{1, 0, 0}, CanonicalTileID{1, 1, 1}});
    ASSERT_EQ(bucket.segments.size(), 1u);
    EXPECT_EQ(bucket.segments[0].vertexLength, 8u);
    EXPECT_EQ(bucket.segments[0].indexLength, 12u);
    const std::vector<HillshadeVertex> expected{{0, 0, 0, 0},
                                                {4096, 0, 4096, 0},
                                                {0, 4096, 0, 4096},
                                                {4096, 4096, 4096, 4096},
                                                {4096, 4096, 4096, 4096},
                                                {8192, 4096, 8192, 4096},
                                                {4096, 8192, 4096, 8192},
                                                {8192, 8192, 8192, 8192}};
    EXPECT_EQ(bucket.sharedVertices->vector(), expected);
    const std::vector<std::uint16_t> indices{0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7};
    EXPECT_EQ(bucket.sharedIndices->vector(), indices);

    // The same mask again changes nothing, not even the uploaded flag.
    bucket.uploaded = true;
    bucket.setMask({CanonicalTileID{1, 0, 0}, CanonicalTileID{1, 1, 1}});
    EXPECT_TRUE(bucket.uploaded);
    EXPECT_EQ(bucket.sharedVertices->elements(), 8u);

    // The root tile as mask stands for the whole tile, for which the bucket keeps no geometry of
    // its own. The mask differs from the last one, so the uploaded flag has to fall as well.
    bucket.setMask({CanonicalTileID{0, 0, 0}});
    EXPECT_FALSE(bucket.uploaded);
    EXPECT_TRUE(bucket.sharedVertices->empty());
    EXPECT_TRUE(bucket.segments.empty());
}

class HillshadeLayerFrames : public vdr::test::LayerFrameFixture {
protected:
    // Centres the camera on tile 2/1/1. Its middle lies at (1 + 0.5) / 4 = 0.375 of the world both
    // ways; the inverse Mercator formula makes that about 41 degrees north, and the longitude is
    // -45.
    static TransformState overTile() {
        const double y = 0.375;
        const double lat = std::atan(std::sinh(std::numbers::pi * (1 - 2 * y))) * 180 / std::numbers::pi;
        return camera(lat, 0.375 * 360 - 180, 1);
    }
    static constexpr OverscaledTileID tileID{2, 0, {2, 1, 1}};

    // Buckets hold GL objects through their targets: they go while the context lives.
    void TearDown() override {
        source.clear();
        LayerFrameFixture::TearDown();
    }

    // The source and the caller share the bucket, so a test can read the render target and flags
    // that frame() leaves on it. Every bucket goes under the same tileID, so a test that wants
    // another one clears the source first.
    std::shared_ptr<HillshadeBucket> addDem(RenderHillshadeLayer& render, const PremultipliedRgbaImage& image,
                                            RasterDEMEncoding encoding) {
        auto bucket = std::make_shared<HillshadeBucket>(image, encoding);
        source.addImageTile(tileID, bucket);
        return bucket;
    }
    // The group must really be a TileLayerGroup, as the cast is unchecked. The pointers are
    // borrowed from the group, so collect them again after another frame.
    static std::vector<gfx::Drawable*> drawables(LayerGroupBase& group) {
        std::vector<gfx::Drawable*> out;
        static_cast<TileLayerGroup&>(group).visitDrawables([&](gfx::Drawable& d) { out.push_back(&d); });
        return out;
    }

    vdr::test::BucketTilesSource source;
};

// A cone in the middle of the tile, 1500 m higher per elevation pixel towards its top.
double cone(int x, int y) {
    // 31.5 is the middle of pixels 0 to 63. The cone's foot has a radius of 28 pixels, which
    // leaves the tile's corners flat; the four middle pixels, at r = 0.71, reach about 40900 m,
    // still well within the 24 bits of the encoding.
    const double r = std::hypot(x - 31.5, y - 31.5);
    return std::max(0.0, 1500.0 * (28 - r));
}

TEST_F(HillshadeLayerFrames, PreparesEachBucketOnceIntoATargetOfItsSize) {
    HillshadeLayer layer("h", "dem");
    RenderHillshadeLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    auto bucket = addDem(render, demImage(64, RasterDEMEncoding::Ostrel, cone), RasterDEMEncoding::Ostrel);
    scene->layers = {&render};
    frame(render, overTile(), 0, &source);

    ASSERT_TRUE(bucket->prepared);
    ASSERT_NE(bucket->renderTarget, nullptr);
    EXPECT_EQ(bucket->renderTarget->getOffscreenSurface().getSize(), (Size{64, 64}));
    ASSERT_NE(bucket->renderTarget->getTexture(), nullptr);
    EXPECT_EQ(bucket->renderTarget->getTexture()->getSize(), (Size{64, 64}));
    ASSERT_EQ(render.getActiveRenderTargets().size(), 1u);
    auto prepareGroup = bucket->renderTarget->getLayerGroup(0);
    ASSERT_NE(prepareGroup, nullptr);
    const auto prepared = drawables(*prepareGroup);
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0]->getName(), "hillshadePrepare");
    const auto* data = dynamic_cast<const HillshadePrepareDrawableData*>(prepared[0]->getData());
    ASSERT_NE(data, nullptr);
    // Two more than the image's side, 64 + 2, although the target itself stays at 64; the 8-pixel
    // image further down gives 10 in the same way.
    EXPECT_EQ(data->dimension, 66);
    EXPECT_EQ(data->maxZoom, 15);

    const auto shading = drawables(*render.getLayerGroup());
    ASSERT_EQ(shading.size(), 1u);
    EXPECT_EQ(shading[0]->getName(), "hillshade");
    // This ties the two steps together: the shading must sample the very texture that the prepare
    // drawable renders into.
    EXPECT_EQ(shading[0]->getTexture(0), bucket->renderTarget->getTexture());
    EXPECT_EQ(shading[0]->getColorMode(), gfx::ColorMode::alphaBlended());

    // The scene's next will-render call takes the target out; the bucket keeps it and is not prepared again.
    const auto target = bucket->renderTarget;
    frame(render, overTile(), 1, &source);
    EXPECT_TRUE(render.getActiveRenderTargets().empty());
    EXPECT_EQ(bucket->renderTarget, target);
    EXPECT_EQ(drawables(*render.getLayerGroup()).size(), 1u);
}

struct UnpackCase {
    RasterDEMEncoding encoding;
    double metres;
};

// The prepare block's unpack vector turns the encoded bytes back into the height.
TEST_F(HillshadeLayerFrames, PrepareBlocksDecodeBothEncodings) {
    // Both encodings get a height above zero and one below, so a wrong offset shows as well as a
    // wrong byte weight.
    for (const auto& c :
         {UnpackCase{RasterDEMEncoding::Ostrel, 1234.5}, UnpackCase{RasterDEMEncoding::Terrarium, -321.25},
          UnpackCase{RasterDEMEncoding::Ostrel, -9000.0}, UnpackCase{RasterDEMEncoding::Terrarium, 8848.0}}) {
        source.clear();
        HillshadeLayer layer("h", "dem");
        RenderHillshadeLayer render(layer.impl());
        render.evaluate(style::PropertyEvaluationParameters(1));
        const auto image = demImage(8, c.encoding, [&](int, int) { return c.metres; });
        auto bucket = addDem(render, image, c.encoding);
        scene->layers = {&render};
        frame(render, overTile(), 0, &source);
        ASSERT_NE(bucket->renderTarget, nullptr);
        const auto prepared = drawables(*bucket->renderTarget->getLayerGroup(0));
        ASSERT_EQ(prepared.size(), 1u);
        const auto block = readBlock<HillshadePrepareTilePropsUBO>(
            prepared[0]->getUniformBuffers().get(HillshadePrepareLayerTweaker::tilePropsSlot));
        ASSERT_TRUE(block);
        const std::uint8_t* p = image.data.get();
        // The first pixel is enough, because the whole image has one height. For 1234.5 m the
        // bytes 1, 182, 217 add up to 11234.5, and taking off the offset of 10000 gives the height
        // back. The tolerance is half the coarser encoding's step of 0.1 m.
        const double decoded = p[0] * double(block->unpack[0]) + p[1] * double(block->unpack[1]) +
                               p[2] * double(block->unpack[2]) - double(block->unpack[3]);
        EXPECT_NEAR(decoded, c.metres, 0.05) << int(c.encoding);
        EXPECT_EQ(block->unpack, unpackVector(c.encoding));
        EXPECT_EQ(block->dimension[0], 10.0f);
        // The scene holds a plain pointer to this round's layer, which dies at the end of the loop
        // body.
        scene->layers.clear();
    }
}

// Mean grey level of an area, alpha left out of account. The area must not be empty and must lie
// inside the image; QRect's bottom() and right() are the last row and column, hence the inclusive
// loops.
double luminance(const QImage& image, const QRect& area) {
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += qGray(image.pixel(x, y));
    return sum / double(area.width() * area.height());
}

// The default light comes from 335 degrees (north-north-west): the cone's north-west flank is lit,
// its south-east flank in shadow, the flat ground around it all but untouched.
TEST_F(HillshadeLayerFrames, ASyntheticConeIsLitFromTheNorthWest) {
    HillshadeLayer layer("h", "dem");
    RenderHillshadeLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    addDem(render, demImage(64, RasterDEMEncoding::Ostrel, cone), RasterDEMEncoding::Ostrel);
    scene->layers = {&render};
    frame(render, overTile(), 0, &source);
    frame(render, overTile(), 1, &source);
    const QImage image = readFrame();

    // The tile fills the 256-pixel frame: 4 frame pixels per elevation pixel.
    const QRect northWest(64, 64, 24, 24);
    const QRect southEast(168, 168, 24, 24);
    const QRect flat(4, 4, 12, 12);
    const double lit = luminance(image, northWest);
    const double shaded = luminance(image, southEast);
    EXPECT_GT(lit, shaded + 60) << lit << " " << shaded;
    // A low luminance alone would also fit a flank where nothing was drawn, so the shadow has to
    // show in the alpha too.
    EXPECT_GT(qAlpha(image.pixel(180, 180)), 60);
    // Flat ground shades next to nothing: 0.5 is not exact in the 8-bit slope target.
    EXPECT_LT(qAlpha(image.pixel(8, 8)), 8);
    EXPECT_LT(luminance(image, flat), 8);
}

}  // namespace
