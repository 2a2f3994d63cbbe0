/*
 * Tests the raster layer at four depths: drawable bookkeeping over a recording GL table, real
 * pixels in a framebuffer, still frames with an image source, and the quads a bucket builds from
 * its mask. In the first two, buckets are wrapped in tiles, turned into prepared draw items and
 * laid into a source, which the layer receives through prepare and turns into drawables in update.
 * Evaluate comes before prepare and update in each frame, and transition has to run once before
 * the first evaluate. Pixel results are checked against the same colour formulas computed on the
 * CPU, within a small tolerance.
 */
#include "support/fake_gl_backend.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/scene_frame.hpp"
#include "support/small_render_tree.hpp"

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_group.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_drawable.hpp>
#include <vdr/gl/gl_shader_group.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/renderer/buckets/raster_bucket.hpp>
#include <vdr/renderer/layer_group.hpp>
#include <vdr/renderer/layers/render_raster_layer.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/source_prepare_parameters.hpp>
#include <vdr/renderer/sources/image_source_render_data.hpp>
#include <vdr/renderer/sources/tiled_render_source.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/raster_layer_tweaker.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/style/layers/generated/background_layer.hpp>
#include <vdr/style/layers/generated/raster_layer.hpp>
#include <vdr/style/property_evaluation_parameters.hpp>
#include <vdr/style/sources/image_source.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <QColor>
#include <QImage>
#include <QOpenGLContext>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace {

using namespace vdr;

// A tile whose snapshot hands out one raster bucket for every layer.
class BucketTile final : public Tile {
public:
    // The tile counts as loaded and renderable from birth, so no parsing or worker has to run
    // before it can be drawn.
    BucketTile(const OverscaledTileID& id, std::shared_ptr<RasterBucket> bucket_)
        : Tile(Kind::Raster, id, "tiles", nullptr), bucket(std::move(bucket_)) {
        renderable = loaded = true;
    }
    // The snapshot copies the shared pointer held at this moment. Assigning another bucket to the
    // tile later does not reach snapshots already taken, so a test that swaps a bucket must build
    // and prepare new draw items.
    std::unique_ptr<TileDrawData> createRenderSnapshot() override { return std::make_unique<Snapshot>(bucket); }
    void cancel() override {}
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return true; }

    std::shared_ptr<RasterBucket> bucket;

private:
    class Snapshot final : public TileDrawData {
    public:
        explicit Snapshot(std::shared_ptr<RasterBucket> bucket_) : bucket(std::move(bucket_)) {}
        // The layer is ignored, and the raw pointer stays valid only as long as some owner, such
        // as this snapshot, holds the bucket.
        Bucket* getBucket(const style::Layer::Impl&) const override { return bucket.get(); }

    private:
        std::shared_ptr<RasterBucket> bucket;
    };
};

class PlainSourceImpl final : public style::Source::Impl {
public:
    PlainSourceImpl() : Impl(style::SourceType::Raster, "tiles") {}
    std::optional<std::string> getAttribution() const override { return std::nullopt; }
};

// Render tiles laid down by the test, as a prepare would leave them.
class FixedTileSource final : public TiledRenderSource {
public:
    explicit FixedTileSource(TaggedScheduler scheduler)
        : TiledRenderSource(makeMutable<PlainSourceImpl>(), std::move(scheduler)) {}
    void update(Immutable<style::Source::Impl>, const Layers&, bool, bool, const TileCreateParams&) override {}
    // Swaps in a whole new list and drops both caches with the old one, so that nothing computed
    // from earlier tiles survives into the next frame.
    void setTiles(std::vector<TileDrawItem> items) {
        renderTiles = std::make_shared<std::vector<TileDrawItem>>(std::move(items));
        filteredCache = nullptr;
        sortedCache = nullptr;
    }
};

// Converts to premultiplied RGBA bytes first, then copies row by row through constScanLine, so the
// result does not depend on how the source image pads its rows. In a 256-pixel-wide image, row 2
// lands at byte 2 * 256 * 4 = 2048.
PremultipliedRgbaImage imageOf(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    PremultipliedRgbaImage out({std::uint32_t(image.width()), std::uint32_t(image.height())});
    for (int y = 0; y < image.height(); ++y)
        std::copy_n(image.constScanLine(y), image.width() * 4, out.data.get() + std::size_t(y) * image.width() * 4);
    return out;
}

// Builds layer settings while they are still mutable. The optional callback runs last, so it can
// add properties and can also override the opacity and resampling set from the arguments.
Immutable<style::RasterLayer::Impl> rasterImpl(
    float opacity, style::RasterResamplingType resampling = style::RasterResamplingType::Nearest,
    const std::function<void(style::RasterPaintProperties&)>& more = {}) {
    auto impl = makeMutable<style::RasterLayer::Impl>("raster", "tiles");
    impl->paint.rasterOpacity.value = opacity;
    impl->paint.rasterResampling.value = resampling;
    if (more)
        more(impl->paint);
    return impl;
}

// A group that answers every variant with one program the recording table needs no GLSL for.
class FixedShaderGroup final : public gfx::ShaderGroup {
public:
    std::shared_ptr<gfx::CompiledShader> variantFor(gfx::Context&, const gfx::UniformPropertySet&,
                                                    std::string_view) override {
        // The requested properties are not looked at: each request shares the one program below,
        // which is built around an empty GL handle with no attributes and zeroed or absent
        // locations.
        return program;
    }
    std::shared_ptr<gfx::CompiledShader> program =
        std::make_shared<gl::GlShaderProgram>(gl::UniqueProgram(), gfx::VertexAttributeArray(),
                                              std::array<gl::GLenum, 11>{}, std::array<std::optional<gl::GLint>, 2>{});
};

// Drives one raster layer as the render scene does, over the recording GL table.
class RasterLayerFrames : public ::testing::Test {
protected:
    // The view is centred on the origin at zoom 1, matching the zoom 1 tiles that setTiles
    // creates. The shader group has to be in the registry before the first update, which is handed
    // that registry.
    RasterLayerFrames() {
        state.setSize({256, 256});
        state.setCenterZoom(GeoPoint(0, 0), 1);
        registry.addGroup(std::make_shared<FixedShaderGroup>(), "RasterShader");
    }
    // Waits for the work queued under the tag while the members still exist, since they are
    // destroyed only after this body ends.
    ~RasterLayerFrames() override { pool->waitForEmpty(tag); }

    // Each call makes a separate bucket with its own 2×2 image. All 16 bytes are 200, a valid
    // premultiplied colour because no channel exceeds the alpha.
    std::shared_ptr<RasterBucket> bucket() {
        PremultipliedRgbaImage image({2, 2});
        std::fill_n(image.data.get(), image.bytes(), std::uint8_t(200));
        return std::make_shared<RasterBucket>(std::move(image));
    }
    // Lays the buckets over the zoom 1 grid by index: 0 goes to x 0, y 0, then 1 to x 1, y 0, and
    // 2 to x 0, y 1. Four is the limit, as a fifth would get y 2, outside the grid. The tiles are
    // appended to those of earlier calls, which stay alive until a test erases them.
    void setTiles(const std::vector<std::shared_ptr<RasterBucket>>& buckets) {
        std::vector<TileDrawItem> items;
        for (std::size_t i = 0; i < buckets.size(); ++i) {
            const OverscaledTileID id{1, 0, {1, std::uint32_t(i % 2), std::uint32_t(i / 2)}};
            // Each tile sits behind its own pointer, so growth of the vector does not move a tile
            // that an item was built from.
            tiles.push_back(std::make_unique<BucketTile>(id, buckets[i]));
            items.emplace_back(WorldTileID{0, id.canonical}, *tiles.back());
        }
        // The items are prepared against the current view before the source takes them, because
        // the source only stores what it is given.
        const FrameMatrices matrices(state);
        for (auto& item : items)
            item.prepare({matrices, 0, nullptr, ""});
        source.setTiles(std::move(items));
    }
    // Runs one frame in the order the layer needs: evaluated properties first, then the source and
    // view through prepare, then the drawables. Scene changes pile up in the shared list, which is
    // not emptied between frames.
    void frame(RenderRasterLayer& layer, RenderSource* from) {
        layer.evaluate(style::PropertyEvaluationParameters(1));
        LayerPrepareParameters prepare;
        prepare.source = from;
        prepare.state = &state;
        layer.prepare(prepare);
        layer.update(registry, context, state, std::make_shared<UpdateParameters>(), tree, changes);
    }

    vdr::test::FakeGlFunctions fake;
    // Declaration order matters here: the backend is built over the recording table, and the
    // context is a reference into the backend.
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    gfx::ShaderRegistry registry;
    TransformState state;
    vdr::test::SmallRenderTree tree{RenderTreeParameters{}};
    UniqueChangeRequestVec changes;
    // The pool and the tag come before the source because its scheduler is made from both.
    std::shared_ptr<WorkerPoolScheduler> pool = std::make_shared<WorkerPoolScheduler>(1);
    const std::uint64_t tag = 4907;
    FixedTileSource source{{tag, pool}};
    std::vector<std::unique_ptr<BucketTile>> tiles;
};

// Evaluation alone settles the pass, so no source, tile or frame is needed: opacity 0 leaves the
// layer out of every pass, while 0.5 puts it in the translucent one.
TEST_F(RasterLayerFrames, OpacityDecidesThePass) {
    RenderRasterLayer hidden(rasterImpl(0));
    hidden.transition({});
    hidden.evaluate(style::PropertyEvaluationParameters(1));
    EXPECT_EQ(hidden.getPasses(), RenderPass::None);
    RenderRasterLayer shown(rasterImpl(0.5f));
    shown.transition({});
    shown.evaluate(style::PropertyEvaluationParameters(1));
    EXPECT_EQ(shown.getPasses(), RenderPass::Translucent);
    // The evaluated properties carry the pass as a plain number, the same 2 that the drawables
    // report in the next test.
    EXPECT_EQ(shown.getEvaluatedProperties()->renderPasses, 2);
}

TEST_F(RasterLayerFrames, EachTileWithAnImageGetsOneTexturedTranslucentDrawable) {
    RenderRasterLayer layer(rasterImpl(1, style::RasterResamplingType::Linear));
    layer.transition({});
    // The layer is marked as rendering before it has a group, so the group created during the
    // frame is announced in the change list checked at the end.
    layer.setWillRender(true, changes);
    auto first = bucket();
    auto second = bucket();
    auto empty = bucket();
    // The third tile still has a bucket but no image to make a texture from, so three tiles yield
    // two drawables.
    empty->image.reset();
    setTiles({first, second, empty});
    frame(layer, &source);

    ASSERT_TRUE(layer.getLayerGroup());
    auto& group = static_cast<TileLayerGroup&>(*layer.getLayerGroup());
    EXPECT_EQ(group.getDrawableCount(), 2u);
    EXPECT_EQ(layer.addedDrawableCount, 2);
    // One tweaker serves the whole group rather than one for each drawable.
    EXPECT_EQ(group.getTweakerCount(), 1u);
    group.visitDrawables([&](gfx::Drawable& drawable) {
        EXPECT_EQ(drawable.getName(), "raster");
        EXPECT_EQ(drawable.getRenderPass(), 2);
        EXPECT_TRUE(drawable.getTileID());
        EXPECT_TRUE(drawable.getLayerTweaker());
        ASSERT_TRUE(drawable.getTexture(0));
        // With nothing to fade between, both texture slots hold the tile's single texture.
        EXPECT_EQ(drawable.getTexture(0), drawable.getTexture(1));
        EXPECT_EQ(drawable.getTexture(0)->getSize(), (Size{2, 2}));
    });
    // Removal takes the drawables out of the group, so this check has to follow the count and the
    // visit. Tile 1/0/0 came from the first bucket, and its drawable must share the texture the
    // bucket itself holds.
    EXPECT_EQ(first->texture, group.removeDrawables(RenderPass::Translucent, {1, 0, {1, 0, 0}})[0]->getTexture(0));
    ASSERT_EQ(changes.size(), 1u) << "the new group is added to the scene";
}

// Drawable ids show whether a drawable was kept or rebuilt, which the count alone cannot, since it
// is 2 before and after the swap.
TEST_F(RasterLayerFrames, UnchangedBucketsKeepTheirDrawablesAndNewOnesRebuild) {
    RenderRasterLayer layer(rasterImpl(1));
    layer.transition({});
    auto kept = bucket();
    auto replaced = bucket();
    setTiles({kept, replaced});
    frame(layer, &source);
    std::vector<std::uint64_t> before;
    static_cast<TileLayerGroup&>(*layer.getLayerGroup()).visitDrawables([&](gfx::Drawable& d) {
        before.push_back(d.getID());
    });
    ASSERT_EQ(before.size(), 2u);

    // The tile keeps its id and only its bucket changes, so a rebuild here can only come from
    // comparing buckets, not from a tile entering or leaving.
    tiles[1]->bucket = bucket();
    tiles.erase(tiles.begin() + 0, tiles.begin() + 0);
    std::vector<TileDrawItem> items;
    const FrameMatrices matrices(state);
    // New items are built around the same tiles, because the earlier snapshots still hold the old
    // bucket.
    for (const auto& tile : tiles) {
        items.emplace_back(WorldTileID{0, tile->id.canonical}, *tile);
        items.back().prepare({matrices, 0, nullptr, ""});
    }
    source.setTiles(std::move(items));
    frame(layer, &source);
    std::vector<std::uint64_t> after;
    static_cast<TileLayerGroup&>(*layer.getLayerGroup()).visitDrawables([&](gfx::Drawable& d) {
        after.push_back(d.getID());
    });
    ASSERT_EQ(after.size(), 2u);
    // The visiting order is not relied on: whichever of the two old ids survived, exactly one of
    // them may appear among the new ones.
    EXPECT_EQ(std::count(after.begin(), after.end(), before[0]) + std::count(after.begin(), after.end(), before[1]), 1)
        << "one tile kept its drawable, the other was rebuilt";
    // The counters run across frames: two drawables from the first frame plus one replacement make
    // three added, and the replaced one is the single removal.
    EXPECT_EQ(layer.addedDrawableCount, 3);
    EXPECT_EQ(layer.removedDrawableCount, 1);

    // A tile that leaves the frame loses its drawable; no tiles at all clear the group.
    setTiles({kept});
    // The source has already let go of the older items, so all tiles but the newest can be
    // destroyed. That one holds the kept bucket at 1/0/0 again.
    tiles.erase(tiles.begin(), tiles.end() - 1);
    frame(layer, &source);
    EXPECT_EQ(layer.getLayerGroup()->getDrawableCount(), 1u);
    // An empty list empties the group but leaves it in place, which is why it can still be asked
    // for its count.
    source.setTiles({});
    frame(layer, &source);
    EXPECT_EQ(layer.getLayerGroup()->getDrawableCount(), 0u);
}

// A child arriving beside a parent that stands in for it shrinks the parent's mask: the parent's drawable is
// made again over the parts left, while an unchanged mask keeps it.
TEST_F(RasterLayerFrames, AChangedMaskRebuildsTheTilesDrawableAndAnUnchangedOneKeepsIt) {
    // The same tile and bucket object stay in the source throughout. Only the bucket's mask
    // changes between frames, so the layer has to notice it through the bucket.
    RenderRasterLayer layer(rasterImpl(1));
    layer.transition({});
    auto parent = bucket();
    setTiles({parent});
    frame(layer, &source);
    // Returns the id and vertex count of the one drawable expected. If there is none, the
    // expectation fails and a pair of zeros is returned, which avoids reading past an empty list.
    const auto drawableOf = [&] {
        std::vector<std::pair<std::uint64_t, std::size_t>> found;
        static_cast<TileLayerGroup&>(*layer.getLayerGroup()).visitDrawables([&](gfx::Drawable& d) {
            found.emplace_back(d.getID(), static_cast<const gl::GlDrawable&>(d).getVertexCount());
        });
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? std::pair<std::uint64_t, std::size_t>{} : found[0];
    };
    const auto whole = drawableOf();
    EXPECT_EQ(whole.second, 4u) << "the layer's own quad";

    // Mask ids are relative to the tile, so 1/0/0 means its upper left quarter although the tile
    // itself is at zoom 1. Leaving out 1/1/1 gives three quads of four vertices, hence 12.
    const std::set<CanonicalTileID> threeQuarters{CanonicalTileID{1, 0, 0}, CanonicalTileID{1, 1, 0},
                                                  CanonicalTileID{1, 0, 1}};
    parent->setMask(std::set<CanonicalTileID>(threeQuarters));
    frame(layer, &source);
    const auto masked = drawableOf();
    EXPECT_NE(masked.first, whole.first);
    EXPECT_EQ(masked.second, 12u) << "a quad for each of three parts";

    // This is an equal set in a new object, so the drawable survives only if masks are compared by
    // content.
    parent->setMask(std::set<CanonicalTileID>(threeQuarters));
    frame(layer, &source);
    EXPECT_EQ(drawableOf(), masked);

    // A single quarter has four vertices, just like the whole tile, so the id has to prove the
    // rebuild as well as the count.
    parent->setMask({CanonicalTileID{1, 0, 0}});
    frame(layer, &source);
    const auto quarter = drawableOf();
    EXPECT_NE(quarter.first, masked.first);
    EXPECT_EQ(quarter.second, 4u);

    // The id 0/0/0 stands for the whole tile and brings the layer's own quad back.
    parent->setMask({CanonicalTileID{0, 0, 0}});
    frame(layer, &source);
    EXPECT_NE(drawableOf().first, quarter.first);
    // The whole tile, three quarters, one quarter and the whole again make four additions. Each of
    // the last three replaced a drawable, and the repeated mask added none.
    EXPECT_EQ(layer.addedDrawableCount, 4);
    EXPECT_EQ(layer.removedDrawableCount, 3);
}

// An image source's render data in place of tiles.
class ImageOnlySource final : public TiledRenderSource {
public:
    ImageOnlySource(TaggedScheduler scheduler, std::unique_ptr<ImageSourceRenderData> data_)
        : TiledRenderSource(makeMutable<PlainSourceImpl>(), std::move(scheduler)), data(std::move(data_)) {}
    void update(Immutable<style::Source::Impl>, const Layers&, bool, bool, const TileCreateParams&) override {}
    // Null, rather than an empty list, marks the absence of tiles. The layer then draws from the
    // image data and creates no tile group.
    RenderTiles getRenderTiles() const override { return nullptr; }
    const ImageSourceRenderData* getImageRenderData() const override { return data.get(); }
    std::unique_ptr<ImageSourceRenderData> data;
};

TEST_F(RasterLayerFrames, AnImageSourceGetsOneDrawablePerCoveredTileRebuiltEachFrame) {
    auto image = bucket();
    // The quad spans the full tile extent of 8192 units, with corners in the order upper left,
    // upper right, lower left, lower right.
    image->setQuad({TilePoint{0, 0}, TilePoint{8192, 0}, TilePoint{0, 8192}, TilePoint{8192, 8192}});
    mat4 a;
    identityMat4(a);
    mat4 b;
    // The second matrix is the identity scaled by 2, so its first element tells the two drawables
    // apart: 1 against 2.
    scaleMat4(b, a, 2, 2, 1);
    ImageOnlySource images({tag, pool}, std::make_unique<ImageSourceRenderData>(image, std::vector<mat4>{a, b}, "img"));
    RenderRasterLayer layer(rasterImpl(1));
    layer.transition({});
    layer.setWillRender(true, changes);
    frame(layer, &images);
    ASSERT_TRUE(layer.getImageLayerGroup());
    EXPECT_FALSE(layer.getLayerGroup());
    auto& group = static_cast<LayerGroup&>(*layer.getImageLayerGroup());
    ASSERT_EQ(group.getDrawableCount(), 2u);
    std::vector<double> scales;
    group.visitDrawables([&](gfx::Drawable& drawable) {
        const auto* data = dynamic_cast<const RasterImageDrawableData*>(drawable.getData());
        ASSERT_NE(data, nullptr);
        // The values are collected and sorted afterwards, so the test does not depend on the order
        // in which the group visits its drawables.
        scales.push_back(data->matrix[0]);
        EXPECT_FALSE(drawable.getTileID());
    });
    std::sort(scales.begin(), scales.end());
    EXPECT_EQ(scales, (std::vector<double>{1, 2}));
    frame(layer, &images);
    EXPECT_EQ(group.getDrawableCount(), 2u);
    // Unlike tiles, image drawables are not kept: the second frame removes both and adds two more,
    // giving four added and two removed. The group itself is the same object in both frames.
    EXPECT_EQ(layer.addedDrawableCount, 4);
    EXPECT_EQ(layer.removedDrawableCount, 2);
}

// What the raster shader does to one straight colour, by the formulas of the layer's uniforms.
QColor adjusted(QColor in, float hue, float saturation, float contrast, float low, float high, float opacity) {
    // The three hue weights add up to 1 for any angle, so greys do not change. At 0 degrees they
    // are 1, 0, 0 and the colour passes through. At 120 degrees they are 0, 0, 1, which moves red
    // into green, green into blue and blue into red.
    const float h = hue * 3.1415927f / 180;
    const float s = std::sin(h), c = std::cos(h);
    const float w[3] = {(2 * c + 1) / 3, (-1.7320508f * s - c + 1) / 3, (1.7320508f * s - c + 1) / 3};
    const float rgb[3] = {float(in.redF()), float(in.greenF()), float(in.blueF())};
    float out[3] = {rgb[0] * w[0] + rgb[1] * w[1] + rgb[2] * w[2], rgb[0] * w[2] + rgb[1] * w[0] + rgb[2] * w[1],
                    rgb[0] * w[1] + rgb[1] * w[2] + rgb[2] * w[0]};
    // The average can be taken from the unrotated colour because the rotation preserves the sum of
    // the channels.
    const float average = (rgb[0] + rgb[1] + rgb[2]) / 3;
    // A negative saturation pulls towards the average: -0.5 gives 0.5, half the way. A positive
    // one gives a negative factor and pushes away, and the 1.001 keeps the division finite at
    // saturation 1.
    const float saturationFactor = saturation > 0 ? 1 - 1 / (1.001f - saturation) : -saturation;
    // A contrast of 0.3 gives 1 / 0.7, about 1.43, and -0.3 gives 0.7. Contrast has to stay below
    // 1, where the divisor would reach zero.
    const float contrastFactor = contrast > 0 ? 1 / (1 - contrast) : 1 + contrast;
    // The order counts: saturation, then contrast around the middle grey, then the brightness
    // range. With the adjusted case below, a channel of 0.8 and an average of 0.5 become 0.65,
    // then about 0.714, then 0.1 + 0.8 * 0.714, about 0.671.
    for (float& v : out) {
        v += (average - v) * saturationFactor;
        v = (v - 0.5f) * contrastFactor + 0.5f;
        v = std::clamp(low + (high - low) * v, 0.0f, 1.0f);
    }
    // Clamping comes before the multiplication, so no channel can exceed the alpha. The result is
    // premultiplied, as the framebuffer stores it.
    const float a = float(in.alphaF()) * opacity;
    return QColor::fromRgbF(out[0] * a, out[1] * a, out[2] * a, a);
}

// The whole frame on Mesa: a 256×256 framebuffer of our own, one z0 tile filling it.
class RasterLayerPixels : public vdr::test::GlContextFixture {
protected:
    static constexpr int side = 256;

    void SetUp() override {
        // A skip in the base fixture only returns from its own SetUp, so it has to be checked here
        // before any GL call is made.
        GlContextFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(context().isOpenGLES());
        const auto& f = gl();
        f.glGenFramebuffers(1, &fbo);
        f.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        f.glGenRenderbuffers(2, buffers);
        f.glBindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
        f.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, side, side);
        f.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
        // The second renderbuffer provides depth and stencil together, so the frame can use both
        // while only the colour buffer is read back.
        f.glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
        f.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, side, side);
        f.glFramebufferRenderbuffer(GL_FRAMEBUFFER, 0x821A /* GL_DEPTH_STENCIL_ATTACHMENT */, GL_RENDERBUFFER,
                                    buffers[1]);
        ASSERT_EQ(f.glCheckFramebufferStatus(GL_FRAMEBUFFER), GL_FRAMEBUFFER_COMPLETE);
    }
    void TearDown() override {
        // After a skipped or early failed setup the framebuffer name is still 0 and GL is left
        // alone. Otherwise the objects are deleted before the base fixture tears down.
        if (fbo) {
            gl().glDeleteFramebuffers(1, &fbo);
            gl().glDeleteRenderbuffers(2, buffers);
        }
        GlContextFixture::TearDown();
    }
    QImage pixels() {
        QImage image(side, side, QImage::Format_RGBA8888_Premultiplied);
        // The framebuffer is bound again because the renderer may have left another one bound. GL
        // returns the bottom row first and QImage expects the top one, hence the mirroring.
        gl().glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl().glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        return image.mirrored();
    }

    // Renders the fixture tile through one raster layer.
    QImage render(const Immutable<style::RasterLayer::Impl>& impl) {
        // A minimal scene that hands the renderer a small tree and passes the layer update on to a
        // callback. Both the parameters and the callback must be set before rendering, since
        // calling an empty std::function throws.
        class Scene final : public RenderTreeSource {
        public:
            std::unique_ptr<RenderTree> createRenderTree(const std::shared_ptr<UpdateParameters>&,
                                                         const std::shared_ptr<PackedTextureAtlas>&) override {
                return std::make_unique<vdr::test::SmallRenderTree>(parameters);
            }
            void updateLayers(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState&,
                              const std::shared_ptr<UpdateParameters>&, const RenderTree& tree) override {
                onUpdate(shaders, context, tree);
            }
            RenderTreeParameters parameters;
            std::function<void(gfx::ShaderRegistry&, gfx::Context&, const RenderTree&)> onUpdate;
        };

        // Outlives the layer and the bucket, whose drawables and texture belong to its context.
        gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
        const QImage png(QString(VELDRA_FIXTURES) + "/renderer/raster_tile.png");
        EXPECT_EQ(png.size(), QSize(side, side));
        auto bucket = std::make_shared<RasterBucket>(imageOf(png));
        TransformState state;
        state.setSize({side, side});
        state.setCenterZoom(GeoPoint(0, 0), 0);
        auto pool = std::make_shared<WorkerPoolScheduler>(1);
        FixedTileSource source({4908, pool});
        BucketTile tile({0, 0, {0, 0, 0}}, bucket);
        std::vector<TileDrawItem> items;
        items.emplace_back(WorldTileID{0, {0, 0, 0}}, tile);
        const FrameMatrices matrices(state);
        items.back().prepare({matrices, 0, nullptr, ""});
        source.setTiles(std::move(items));

        RenderRasterLayer layer(impl);
        layer.transition({});
        auto owned = std::make_unique<Scene>();
        // Ownership moves into the renderer below, so this pointer is good only while the renderer
        // lives. The callback uses it during the render call, within that time.
        Scene* scene = owned.get();
        scene->parameters.transformState = state;
        // A fully transparent background leaves the layer's own premultiplied colour and alpha in
        // the framebuffer, so they can be compared directly.
        scene->parameters.backgroundColor = {0, 0, 0, 0};
        // This follows the same sequence as frame() in the other fixture, at zoom 0. The collected
        // changes are handed to the scene at the end, since the list is local and the new layer
        // group would otherwise never reach it.
        scene->onUpdate = [&](gfx::ShaderRegistry& registry, gfx::Context& context, const RenderTree& tree) {
            UniqueChangeRequestVec changes;
            layer.evaluate(style::PropertyEvaluationParameters(0));
            LayerPrepareParameters prepare;
            prepare.source = &source;
            prepare.state = &state;
            layer.prepare(prepare);
            layer.setWillRender(true, changes);
            layer.update(registry, context, state, std::make_shared<UpdateParameters>(), tree, changes);
            scene->addChanges(changes);
        };
        {
            // The block destroys the renderer before the layer, source and bucket it drew from.
            // The picture remains, because the framebuffer belongs to the fixture.
            Renderer renderer(backend, 1.0f, std::move(owned));
            backend.updateRenderer({side, side}, fbo);
            renderer.render(std::make_shared<UpdateParameters>());
        }
        QImage out = pixels();
        // Pending pool work is finished before the source and the other locals go out of scope.
        pool->waitForEmpty(4908);
        return out;
    }

    gl::GLuint fbo = 0;
    gl::GLuint buffers[2] = {0, 0};
};

// Takes its bounds from the first image, so the second must be at least as large. Alpha counts
// like the colours, and one bad pixel is enough to set the result.
int largestChannelDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

TEST_F(RasterLayerPixels, ATileShowsItsPngPixelsWithTheLayersAdjustments) {
    struct Case {
        const char* name;
        float hue, saturation, contrast, low, high, opacity;
    };
    // The first case uses neutral values, for which the formulas return the input, so it isolates
    // sampling and placement. The second moves every adjustment at once.
    const Case cases[] = {
        {"plain", 0, 0, 0, 0, 1, 1},
        {"adjusted", 120, -0.5f, 0.3f, 0.1f, 0.9f, 0.8f},
    };
    // The reference starts from straight alpha, because the formulas work on straight colours and
    // premultiply only at the end.
    const QImage png =
        QImage(QString(VELDRA_FIXTURES) + "/renderer/raster_tile.png").convertToFormat(QImage::Format_RGBA8888);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage rendered = render(
            rasterImpl(c.opacity, style::RasterResamplingType::Nearest, [&](style::RasterPaintProperties& paint) {
                paint.rasterHueRotate.value = c.hue;
                paint.rasterSaturation.value = c.saturation;
                paint.rasterContrast.value = c.contrast;
                paint.rasterBrightnessMin.value = c.low;
                paint.rasterBrightnessMax.value = c.high;
            }));
        save(rendered, std::string("veldra_raster_layer_") + c.name);
        QImage expected(png.size(), QImage::Format_RGBA8888_Premultiplied);
        // Only the middle 128 texels in each direction are visible. Pixels 0 and 1 give 64.25 and
        // 64.75 and both read texel 64, while pixel 255 gives 191.75 and reads texel 191. The half
        // in 128.5 samples at pixel centres.
        for (int y = 0; y < png.height(); ++y)
            for (int x = 0; x < png.width(); ++x) {
                // A z0 tile is 512 pixels wide: the view shows its middle, each texel on two pixels.
                const QColor color = adjusted(png.pixelColor(int((x + 128.5) / 2), int((y + 128.5) / 2)), c.hue,
                                              c.saturation, c.contrast, c.low, c.high, c.opacity);
                // The colour is already premultiplied by adjusted(), so it is written as it is
                // into the premultiplied image.
                expected.setPixel(x, y,
                                  qRgba(qRound(color.redF() * 255), qRound(color.greenF() * 255),
                                        qRound(color.blueF() * 255), qRound(color.alphaF() * 255)));
            }
        save(expected, std::string("veldra_raster_layer_expected_") + c.name);
        // Two steps out of 255 leave room for rounding in the 8-bit texture, the shader and the
        // framebuffer.
        EXPECT_LE(largestChannelDifference(rendered, expected), 2);
    }
}

// A still waits until every source is loaded; an image source with nothing to draw has nothing to wait for.
using ImageSourceStill = vdr::test::SceneFrameFixture;

TEST_F(ImageSourceStill, AStillIsDrawnWhetherTheImageIsShownOrNot) {
    // The frame reaches 22.5 degrees to each side of its centre, so an image from -10 to 10 covers
    // the middle. Centred on longitude 150 the view starts at 127.5 and misses it. A layer limit
    // of 1 excludes zoom 2, and 0.2 degrees come to about 1.1 pixels.
    struct Case {
        const char* name;
        double west, south, east, north;  // the image's corners
        GeoPoint centre;
        float layerMaxZoom;
        bool shown;
    };
    // At zoom 2 the 256-pixel frame spans 45 degrees of longitude.
    const Case cases[] = {
        {"in view", -10, -10, 10, 10, {0, 0}, 24, true},
        {"off screen", -10, -10, 10, 10, {0, 150}, 24, false},
        {"below the layer's zoom range", -10, -10, 10, 10, {0, 0}, 1, false},
        {"two pixels or less", 0, 0, 0.2, 0.2, {0, 0}, 24, false},
    };
    mode = MapMode::Static;
    PremultipliedRgbaImage pixels({4, 4});
    // Sets the red and alpha bytes of each pixel, so the image can be told from the blue
    // background by two channels.
    for (std::size_t i = 0; i < pixels.bytes(); i += 4) {
        pixels.data[i] = 255;
        pixels.data[i + 3] = 255;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh renderer for each case keeps sources and layers loaded by the previous one from
        // satisfying the wait.
        renderer.reset();
        renderer.emplace(*backend, 1.0f);
        renderer->setObserver(&observer);
        // The corners run clockwise from the north-west, with latitude first in each point. This
        // differs from the row order used for a bucket's quad.
        const style::ImageSource::Impl placed("picture", {GeoPoint(c.north, c.west), GeoPoint(c.north, c.east),
                                                          GeoPoint(c.south, c.east), GeoPoint(c.south, c.west)});
        const Immutable<style::Source::Impl> source =
            makeMutable<style::ImageSource::Impl>(placed, PremultipliedRgbaImage(pixels));
        style::BackgroundLayer background("ground");
        background.setBackgroundColor(Color{0, 0, 1, 1});
        style::RasterLayer raster("r", "picture");
        raster.setMaxZoom(c.layerMaxZoom);
        // The observer is shared by all cases, so its flag is cleared to make sure that this frame
        // sets it.
        observer.full = false;
        styleFrame({background.impl(), raster.impl()}, {source}, {}, c.centre, 2);
        EXPECT_TRUE(observer.full) << "the frame waited for an image it does not draw";
        const QRgb middle = readFrame().pixel(128, 128);
        // The raster layer sits above the background, so the centre pixel is red where the image
        // is drawn and blue where it is not.
        EXPECT_EQ(qRed(middle), c.shown ? 255 : 0);
        EXPECT_EQ(qBlue(middle), c.shown ? 0 : 255);
    }
}

// A tile drawn under the children that stand beside it draws only its masked parts: one quad each, texture
// positions equal to the positions, 16-bit segments; the whole tile is its layer's own quad.
TEST(RasterBucketMask, EachMaskedPartIsOneQuad) {
    RasterBucket bucket(PremultipliedRgbaImage(Size{2, 2}));
    using Quad = std::array<std::array<int, 2>, 4>;
    // Reads four consecutive vertices as one quad and checks on the way that each texture position
    // equals its position.
    const auto quadAt = [&](std::size_t first) {
        Quad quad;
        for (std::size_t i = 0; i < 4; ++i) {
            const RasterLayoutVertex& v = bucket.vertices->at(first + i);
            EXPECT_EQ(v.position[0], v.texturePosition[0]);
            EXPECT_EQ(v.position[1], v.texturePosition[1]);
            quad[i] = {v.position[0], v.position[1]};
        }
        return quad;
    };

    bucket.setMask(
        {CanonicalTileID{1, 0, 0}, CanonicalTileID{1, 1, 0}, CanonicalTileID{1, 0, 1}, CanonicalTileID{1, 1, 1}});
    // Four parts give 4 * 4 vertices and 4 * 6 indices. At zoom 1 a part is 8192 / 2 = 4096 units
    // wide.
    ASSERT_EQ(bucket.vertices->elements(), 16u);
    ASSERT_EQ(bucket.indices->elements(), 24u);
    EXPECT_EQ(bucket.segments, (gfx::SegmentVector{{0, 0, 16, 24, 0}}));
    EXPECT_EQ(quadAt(0), (Quad{{{0, 0}, {4096, 0}, {0, 4096}, {4096, 4096}}}));               // (1, 0, 0)
    // The set is ordered, so 1/1/1 comes last whatever order it was written in, and its vertices
    // start at 3 * 4 = 12.
    EXPECT_EQ(quadAt(12), (Quad{{{4096, 4096}, {8192, 4096}, {4096, 8192}, {8192, 8192}}}));  // (1, 1, 1)
    // Each quad is two triangles sharing the edge between its second and third corner. The next
    // quad repeats the pattern with 4 added.
    EXPECT_EQ(std::vector<std::uint16_t>(bucket.indices->vector().begin(), bucket.indices->vector().begin() + 12),
              (std::vector<std::uint16_t>{0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7}));

    // The same mask again leaves geometry, stamp and upload alone.
    bucket.uploaded = true;
    // Nothing uploads in this test, so the flag was set by hand: if it stays true, the repeated
    // mask did not ask for another upload.
    const double stamped = bucket.vertices->getLastModified();
    bucket.setMask(
        {CanonicalTileID{1, 0, 0}, CanonicalTileID{1, 1, 0}, CanonicalTileID{1, 0, 1}, CanonicalTileID{1, 1, 1}});
    EXPECT_TRUE(bucket.uploaded);
    EXPECT_EQ(bucket.vertices->getLastModified(), stamped);
    EXPECT_EQ(bucket.vertices->elements(), 16u);

    // A mixed mask; parts past 16-bit indices start a segment of their own.
    bucket.setMask({CanonicalTileID{1, 1, 0}, CanonicalTileID{2, 0, 3}});
    EXPECT_FALSE(bucket.uploaded);
    EXPECT_GT(bucket.vertices->getLastModified(), stamped);
    EXPECT_EQ(quadAt(0), (Quad{{{4096, 0}, {8192, 0}, {4096, 4096}, {8192, 4096}}}));
    // At zoom 2 a part is 8192 / 4 = 2048 units wide, so row 3 starts at 6144 and ends at the
    // tile's edge.
    EXPECT_EQ(quadAt(4), (Quad{{{0, 6144}, {2048, 6144}, {0, 8192}, {2048, 8192}}}));
    std::set<CanonicalTileID> many;
    for (std::uint32_t x = 0; x < 128; ++x)
        for (std::uint32_t y = 0; y < 128; ++y)
            many.insert(CanonicalTileID{7, x, y});
    bucket.setMask(std::move(many));
    // 128 * 128 parts need 65536 vertices. The first segment takes 16383 quads, which is 65532
    // vertices and 98298 indices, because one more quad would exceed the limit of 65535. The last
    // quad forms the second segment.
    EXPECT_EQ(bucket.segments, (gfx::SegmentVector{{0, 0, 65532, 98298, 0}, {65532, 98298, 4, 6, 0}}));
    // Indices count from the start of their segment, so the final quad uses 0 to 3 again instead
    // of values beyond 16 bits.
    EXPECT_EQ(bucket.indices->vector().back(), 3);

    // Back to the whole tile: no geometry of its own, stamped so drawables take the layer's quad again.
    const double before = bucket.vertices->getLastModified();
    bucket.setMask({CanonicalTileID{0, 0, 0}});
    EXPECT_EQ(bucket.vertices->elements(), 0u);
    EXPECT_EQ(bucket.indices->elements(), 0u);
    EXPECT_TRUE(bucket.segments.empty());
    // The stamp has to advance even though the geometry is now empty, or a layer comparing stamps
    // would keep the drawable made for the old mask.
    EXPECT_GT(bucket.vertices->getLastModified(), before);
}

}  // namespace
