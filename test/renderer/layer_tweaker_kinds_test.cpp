/*
 * Runs the raster, line, hillshade, hillshade prepare and collision tweakers over layer groups on
 * a fake GL backend and reads back the uniform blocks they leave. A shared fixture holds the
 * camera, the frame matrices and the frame context; a test builds properties, puts drawables in a
 * group, calls execute and compares floats. Blocks for the whole layer are read from the group,
 * those for one tile or image from the drawable. Expected matrices are computed from the fixture's
 * state, so a test that alters the camera rebuilds the frame before it executes again.
 */
#include "support/fake_gl_backend.hpp"
#include "support/log_capture.hpp"
#include "support/uniform_blocks.hpp"

#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gl/gl_drawable.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/gl_uniform_buffer.hpp>
#include <vdr/renderer/buckets/line_bucket.hpp>
#include <vdr/renderer/dash_pattern_atlas.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/collision_layer_tweaker.hpp>
#include <vdr/renderer/tweakers/hillshade_layer_tweaker.hpp>
#include <vdr/renderer/tweakers/hillshade_prepare_layer_tweaker.hpp>
#include <vdr/renderer/tweakers/line_layer_tweaker.hpp>
#include <vdr/renderer/tweakers/raster_layer_tweaker.hpp>
#include <vdr/style/layers/generated/hillshade_layer_properties.hpp>
#include <vdr/style/layers/generated/line_layer_properties.hpp>
#include <vdr/style/layers/generated/raster_layer_properties.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/util/tile_projection.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

namespace {

using namespace vdr;
using vdr::test::FakeGlBackend;
using vdr::test::FakeGlFunctions;
using vdr::test::LogCapture;

// A tile that loads nothing, with trivial bodies for the virtual calls, so that a TileDrawItem has
// a tile to refer to. Its snapshot is an empty TileDrawData and a property update reports false.
class BareTile final : public Tile {
public:
    explicit BareTile(const OverscaledTileID& id) : Tile(Kind::Geometry, id, "source", nullptr) {}
    std::unique_ptr<TileDrawData> createRenderSnapshot() override { return std::make_unique<TileDrawData>(); }
    void cancel() override {}
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return false; }
};

using vdr::test::floatsOf;

// Narrows the doubles to floats, the form in which blocks are read back. It overloads the floatsOf
// brought in by the using declaration above; the argument's type picks between them.
std::vector<float> floatsOf(const mat4& matrix) {
    std::vector<float> out;
    for (double value : matrix)
        out.push_back(float(value));
    return out;
}

void expectNear(const std::vector<float>& actual, std::size_t from, const std::vector<float>& expected,
                float tolerance = 1e-5f) {
    // The fatal check leaves this helper before a short block could be read past its end, but it
    // does not stop the calling test. Comparing 8 floats from index 16 needs at least 24. A
    // tolerance of 0 demands equal values, which suits numbers copied into a block rather than
    // computed.
    ASSERT_GE(actual.size(), from + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[from + i], expected[i], tolerance) << "at float " << from + i;
}

class Tweakers : public ::testing::Test {
protected:
    // The zoom of 3.5 separates the fractional scale from the integer one: on a z3 tile they
    // differ by a factor of 2^0.5. The bearing of 0.3 radians separates a light anchored to the
    // map from one anchored to the viewport.
    Tweakers() {
        state.setSize({256, 256});
        state.setCenterZoom(GeoPoint(0, 0), 3.5);
        state.setBearing(0.3);
        reframe();
    }
    // Builds matrices and frame again from the current state. The frame is constructed over the
    // matrices, so it is dropped before they are replaced. A test that changes state must call
    // this before the next execute, or the tweaker still works with the earlier camera.
    void reframe() {
        frame.reset();
        matrices.emplace(state);
        FrameDrawContext::Resources resources;
        resources.dashPatternAtlas = &dashes;
        frame.emplace(context, 2.0f, backend, MapMode::Continuous, 0, 0, *matrices, resources, 0,
                      std::array<double, 3>{});
    }
    // The id is optional because raster images are placed by a matrix in their data instead of by
    // a tile. The kind matters to the line tweaker, which branches on it. The shader wraps an
    // empty program with no attributes: the tests inspect uniform blocks and nothing is drawn.
    std::unique_ptr<gl::GlDrawable> drawable(std::optional<OverscaledTileID> id, std::int32_t kind = 0) {
        auto made = std::make_unique<gl::GlDrawable>(context, "d");
        made->setTileID(id);
        made->setKind(kind);
        made->setShader(std::make_shared<gl::GlShaderProgram>(gl::UniqueProgram(), gfx::VertexAttributeArray(),
                                                              std::array<gl::GLenum, 11>{},
                                                              std::array<std::optional<gl::GLint>, 2>{}));
        return made;
    }
    // Projection times tile matrix, the product expected in a block when no translation applies.
    // The tile is placed by wrap and canonical id alone, so tiles that differ just in overscaled
    // zoom share a matrix.
    mat4 expectedTileMatrix(const OverscaledTileID& id, const mat4& projection) const {
        mat4 tile;
        state.matrixFor(tile, {id.wrap, id.canonical});
        mat4 out;
        multiplyMat4(out, projection, tile);
        return out;
    }

    // Declaration order carries the lifetimes: the backend is built on fake and the context
    // reference comes from the backend. The frame, which is given the matrices and a pointer to
    // dashes, is declared after them and so is destroyed first.
    FakeGlFunctions fake;
    FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    TransformState state;
    DashPatternAtlas dashes;
    std::optional<FrameMatrices> matrices;
    std::optional<FrameDrawContext> frame;
    const OverscaledTileID tileID{3, 0, {3, 2, 5}};
};

using RasterTweakers = Tweakers;

std::shared_ptr<const style::RasterLayerProperties> rasterProperties(float hue, float saturation, float contrast,
                                                                     float opacity = 0.75f) {
    Immutable<style::RasterLayer::Impl> impl = makeMutable<style::RasterLayer::Impl>("raster", "source");
    style::RasterEvaluatedPaint paint;
    paint.rasterBrightnessMax = 0.9f;
    paint.rasterBrightnessMin = 0.1f;
    paint.rasterContrast = contrast;
    paint.rasterHueRotate = hue;
    paint.rasterOpacity = opacity;
    paint.rasterSaturation = saturation;
    return std::make_shared<style::RasterLayerProperties>(impl, paint);
}

TEST_F(RasterTweakers, WeightsAndFactorsFollowHueSaturationAndContrast) {
    struct Case {
        float hue, saturation, contrast;
        std::vector<float> spin;
        float saturationFactor, contrastFactor;
    };
    // The rows cover both signs of the two adjustments. Saturation s gives -s at or below zero and
    // 1 - 1 / (1.001 - s) above, so -0.5 becomes 0.5 and 0.25 becomes about -0.33; the 1.001 keeps
    // s = 1 finite, at about -999. Contrast c gives 1 + c at or below zero and 1 / (1 - c) above:
    // -0.5 becomes 0.5 and 0.5 becomes 2. Hue turns of 120 and 240 degrees move the full weight to
    // another of the three floats.
    const Case cases[] = {
        {0, 0, 0, {1, 0, 0}, 0, 1},
        {120, -0.5f, 0.5f, {0, 0, 1}, 0.5f, 2},
        {240, 1.0f, -0.5f, {0, 1, 0}, 1 - 1 / 0.001f, 0.5f},
        {90, 0.25f, 0.25f, {1 / 3.0f, (-1.7320508f + 1) / 3, (1.7320508f + 1) / 3}, 1 - 1 / 0.751f, 1 / 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hue);
        auto group = makeTileLayerGroup(context, 0, 4, "raster");
        group->addDrawable(RenderPass::Translucent, tileID, drawable(tileID));
        RasterLayerTweaker tweaker("raster", rasterProperties(c.hue, c.saturation, c.contrast));
        tweaker.execute(*group, *frame);
        const auto block = floatsOf(group->getUniformBuffers().get(RasterLayerTweaker::evaluatedSlot));
        ASSERT_EQ(block.size(), 16u);
        expectNear(block, 0, c.spin, 2e-4f);
        // Floats 9 to 11 are opacity, lowest and highest brightness, copied from the paint, hence
        // the zero tolerance.
        expectNear(block, 3, {0, 0, 0, 1, 1, 1, 0.75f, 0.1f, 0.9f}, 0);
        // The tolerance grows with the value: at saturation 1 the divisor is the small difference
        // 1.001 - 1, so float rounding there is magnified in a result near -999.
        EXPECT_NEAR(block[12], c.saturationFactor, std::abs(c.saturationFactor) * 1e-3f + 1e-6f);
        EXPECT_NEAR(block[13], c.contrastFactor, 1e-5f);
        expectNear(block, 14, {0, 0}, 0);
        EXPECT_FALSE(tweaker.getPropertiesChanged());
    }
}

TEST_F(RasterTweakers, RewritesItsBlockOnlyForNewProperties) {
    auto group = makeTileLayerGroup(context, 0, 4, "raster");
    RasterLayerTweaker tweaker("raster", rasterProperties(0, 0, 0));
    tweaker.execute(*group, *frame);
    // With no drawables the tweaker writes nothing, and the changed flag stays set so that the
    // first run with a drawable still produces the block.
    EXPECT_FALSE(group->getUniformBuffers().get(3)) << "an empty group is left alone";
    EXPECT_TRUE(tweaker.getPropertiesChanged());

    group->addDrawable(RenderPass::Translucent, tileID, drawable(tileID));
    tweaker.execute(*group, *frame);
    const auto first = group->getUniformBuffers().get(3);
    ASSERT_TRUE(first);
    tweaker.execute(*group, *frame);
    EXPECT_EQ(group->getUniformBuffers().get(3), first);
    EXPECT_FLOAT_EQ(floatsOf(first)[9], 0.75f);

    tweaker.updateProperties(rasterProperties(0, 0, 0, 0.25f));
    tweaker.execute(*group, *frame);
    EXPECT_FLOAT_EQ(floatsOf(group->getUniformBuffers().get(3))[9], 0.25f);

    // Render layers hold their tweaker as a LayerTweaker: properties given through it count as well.
    LayerTweaker& held = tweaker;
    held.updateProperties(rasterProperties(0, 0, 0, 0.5f));
    tweaker.execute(*group, *frame);
    EXPECT_FLOAT_EQ(floatsOf(group->getUniformBuffers().get(3))[9], 0.5f);
}

TEST_F(RasterTweakers, PlacesTilesAlignedWhileStillAndImagesByTheirMatrix) {
    LogCapture log;
    auto tiles = makeTileLayerGroup(context, 0, 4, "raster");
    tiles->addDrawable(RenderPass::Translucent, tileID, drawable(tileID));
    auto tweaker = std::make_shared<RasterLayerTweaker>("raster", rasterProperties(0, 0, 0));
    tweaker->execute(*tiles, *frame);
    gfx::Drawable* tile = nullptr;
    tiles->visitDrawables([&](gfx::Drawable& d) { tile = &d; });
    // With no gesture in progress the tile takes the aligned projection. Once one starts, below,
    // the plain projection is expected, and slot 1 of the same drawable must be overwritten with
    // it.
    expectNear(floatsOf(tile->getUniformBuffers().get(1)), 0,
               floatsOf(expectedTileMatrix(tileID, matrices->alignedProjMatrix)), 1e-4f);

    state.setGestureInProgress(true);
    reframe();
    tweaker->execute(*tiles, *frame);
    expectNear(floatsOf(tile->getUniformBuffers().get(1)), 0,
               floatsOf(expectedTileMatrix(tileID, matrices->projMatrix)), 1e-4f);

    auto images = makeLayerGroup(context, 0, 4, "raster image");
    mat4 placed;
    identityMat4(placed);
    scaleMat4(placed, mat4(placed), 3, 4, 1);
    auto image = drawable(std::nullopt);
    image->setData(std::make_unique<RasterImageDrawableData>(placed));
    auto* imagePtr = image.get();
    images->addDrawable(std::move(image));
    auto invalid = drawable(std::nullopt);
    auto* invalidPtr = invalid.get();
    images->addDrawable(std::move(invalid));
    auto foreign = drawable(std::nullopt);
    foreign->setData(std::make_unique<RasterImageDrawableData>(placed));
    // This drawable has usable image data, so the lack of a block comes from its belonging to a
    // different tweaker. Drawables with no tweaker set, like the valid image above, are still
    // handled.
    foreign->setLayerTweaker(std::make_shared<RasterLayerTweaker>("other", rasterProperties(0, 0, 0)));
    auto* foreignPtr = foreign.get();
    images->addDrawable(std::move(foreign));
    tweaker->execute(*images, *frame);

    mat4 expected;
    // The gesture is still on, yet an image keeps the aligned projection, unlike the tile checked
    // just before.
    multiplyMat4(expected, matrices->alignedProjMatrix, placed);
    expectNear(floatsOf(imagePtr->getUniformBuffers().get(1)), 0, floatsOf(expected), 1e-4f);
    EXPECT_FALSE(invalidPtr->getUniformBuffers().get(1));
    EXPECT_FALSE(foreignPtr->getUniformBuffers().get(1)) << "another layer's drawable";
    // Logged once for the one invalid drawable (the context may log its own set-up too).
    ASSERT_TRUE(log.waitFor("Invalid raster layer drawable: neither tile id nor image data is set.", "ERROR"));
    const auto lines = log.all();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("Invalid raster layer") != std::string::npos; }),
        1);
}

class LineTweakers : public Tweakers {
protected:
    LineTweakers() {
        binders.lineBlur = makePaintValueBinder(style::PossiblyEvaluatedValue<float>(0.5f), 0, 3);
        binders.lineColor = makePaintValueBinder(style::PossiblyEvaluatedValue<Color>(Color{1, 0, 0, 1}), {}, 3);
        binders.lineWidth = makePaintValueBinder(style::PossiblyEvaluatedValue<float>(4.0f), 1, 3);
        tile.emplace(WorldTileID{tileID.wrap, tileID.canonical}, bare);
        tileList = std::make_shared<gfx::Drawable::RenderTiles>(gfx::Drawable::RenderTiles{&*tile});
    }
    std::shared_ptr<const style::LineLayerProperties> properties(style::LineEvaluatedPaint paint,
                                                                 CrossfadeParameters crossfade = {1, 1, 1}) {
        Immutable<style::LineLayer::Impl> impl = makeMutable<style::LineLayer::Impl>("line", "source");
        return std::make_shared<style::LineLayerProperties>(impl, crossfade, std::move(paint));
    }
    // Gives the drawable binders, a render tile and line data before the group takes it over. The
    // bucket is null; just a plain pointer to the fixture's binders is handed in. The returned
    // reference stays good while the group owns the drawable.
    gfx::Drawable& add(TileLayerGroup& group, std::int32_t kind, bool roundCap = false) {
        auto made = drawable(tileID, kind);
        made->setBucket(std::shared_ptr<Bucket>(), &binders);
        made->setRenderTile(tileList, &*tile);
        made->setData(std::make_unique<LineDrawableData>(roundCap));
        gfx::Drawable& ref = *made;
        group.addDrawable(RenderPass::Translucent, tileID, std::move(made));
        return ref;
    }

    LineBinders binders;
    BareTile bare{OverscaledTileID{3, 0, {3, 2, 5}}};
    std::optional<TileDrawItem> tile;
    std::shared_ptr<gfx::Drawable::RenderTiles> tileList;
};

TEST_F(LineTweakers, TheEvaluatedBlockTakesConstantsAndTheDefaultsOtherwise) {
    style::LineEvaluatedPaint paint;
    paint.lineColor = Color{0.5f, 0.25f, 0, 0.5f};
    paint.lineBlur = 1.5f;
    paint.lineOpacity = 0.8f;
    paint.lineGapWidth = 2;
    paint.lineOffset = -3;
    paint.lineWidth = 6;
    paint.lineFloorwidth = 1;
    auto group = makeTileLayerGroup(context, 0, 4, "line");
    add(*group, LineLayerTweaker::Simple);
    LineLayerTweaker tweaker("line", properties(paint));
    tweaker.execute(*group, *frame);
    const auto block = floatsOf(group->getUniformBuffers().get(LineLayerTweaker::evaluatedSlot));
    ASSERT_EQ(block.size(), 12u);
    // Colour in floats 0 to 3, then blur, opacity, gap width, offset, width and floor width; the
    // last two floats are zero. Blur 1.5 and width 6 come from the paint although the fixture's
    // binders say 0.5 and 4.
    expectNear(block, 0, {0.5f, 0.25f, 0, 0.5f, 1.5f, 0.8f, 2, -3, 6, 1, 0, 0}, 0);
}

TEST_F(LineTweakers, APlainLineGetsItsMatrixRatioAndFactors) {
    style::LineEvaluatedPaint paint;
    paint.lineTranslate = {10, 0};
    paint.lineTranslateAnchor = style::TranslateAnchorType::Map;
    auto group = makeTileLayerGroup(context, 0, 4, "line");
    gfx::Drawable& line = add(*group, LineLayerTweaker::Simple);
    gfx::Drawable& gradient = add(*group, LineLayerTweaker::Gradient);
    LineLayerTweaker tweaker("line", properties(paint));
    tweaker.execute(*group, *frame);

    // Lines use projMatrix although the camera is still, unlike raster tiles. The translation of
    // 10 pixels is applied on top of the finished tile matrix.
    const mat4 moved =
        TileDrawItem::translatedMatrix({tileID.wrap, tileID.canonical},
                                       expectedTileMatrix(tileID, matrices->projMatrix), {10, 0}, false, state, false);
    // Tile units per pixel at zoom 3.5 for a z3 tile: 8192 / (512 * 2^0.5).
    const float ratio = 512.0f * std::sqrt(2.0f) / 8192.0f;
    const auto plain = floatsOf(line.getUniformBuffers().get(1));
    ASSERT_EQ(plain.size(), 24u);
    expectNear(plain, 0, floatsOf(moved), 1e-4f);
    // Here ratio is pixels per tile unit, 724.1 / 8192 or about 0.0884. The seven floats after it
    // stay 0 with the fixture's constant binders.
    expectNear(plain, 16, {ratio, 0, 0, 0, 0, 0, 0, 0});
    const auto graded = floatsOf(gradient.getUniformBuffers().get(1));
    ASSERT_EQ(graded.size(), 24u);
    expectNear(graded, 0, floatsOf(moved), 1e-4f);
    EXPECT_NEAR(graded[16], ratio, 1e-6f);
    EXPECT_FALSE(line.getUniformBuffers().get(2));
}

TEST_F(LineTweakers, AnUnknownKindIsLoggedAndSkipped) {
    LogCapture log;
    auto group = makeTileLayerGroup(context, 0, 4, "line");
    gfx::Drawable& odd = add(*group, 7);
    LineLayerTweaker tweaker("line", properties({}));
    tweaker.execute(*group, *frame);
    EXPECT_FALSE(odd.getUniformBuffers().get(1));
    // Exactly one record of the unknown kind (the context may log its own set-up too).
    ASSERT_TRUE(log.waitFor("LineLayerTweaker: unknown line type: 7"));
    const auto lines = log.all();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("unknown line type") != std::string::npos; }),
        1);
    EXPECT_TRUE(log.contains("unknown line type", "ERROR"));
}

TEST_F(LineTweakers, ADashedLineWaitsForItsTextureAndScalesByTheDashWidths) {
    style::LineEvaluatedPaint paint;
    paint.lineDasharray = {{2, 1}, {4, 2}};
    const CrossfadeParameters crossfade{1, 0.5f, 0.25f};
    auto group = makeTileLayerGroup(context, 0, 4, "line");
    gfx::Drawable& dashed = add(*group, LineLayerTweaker::SDF, true);
    LineLayerTweaker tweaker("line", properties(paint, crossfade));
    tweaker.execute(*group, *frame);
    EXPECT_FALSE(dashed.getEnabled()) << "the atlas has not uploaded the pattern yet";

    // Asking for the same pair of dash lists with the round cap returns the entry the tweaker
    // already requested, which is why one pattern is pending and not two.
    const DashPatternEntry& entry = dashes.getDashPattern({2, 1}, {4, 2}, 1);
    EXPECT_EQ(dashes.pendingCount(), 1u);
    // Integer zoom 3 on a z3 tile: 16 tile units per pixel.
    const auto block = floatsOf(dashed.getUniformBuffers().get(1));
    // The blocks are filled even though the drawable was disabled, so they can be checked before
    // an upload. The first 16 floats are the matrix; the dash scales and positions follow it.
    ASSERT_EQ(block.size(), 32u);
    expectNear(block, 16,
               {1.0f / (entry.from.width * 1 * 16), -entry.from.height / 2, 1.0f / (entry.to.width * 0.5f * 16),
                -entry.to.height / 2, entry.from.y, entry.to.y});
    const float widthA = entry.from.width;
    const float widthB = entry.to.width * 0.5f;
    const auto tileProps = floatsOf(dashed.getUniformBuffers().get(2));
    ASSERT_EQ(tileProps.size(), 4u);
    EXPECT_NEAR(tileProps[0], float(entry.getSize().width) / (std::min(widthA, widthB) * 256 * 2) / 2, 1e-6f);
    EXPECT_FLOAT_EQ(tileProps[1], 0.25f);
}

TEST_F(LineTweakers, APatternLineWritesItsScalesAndTextureSize) {
    style::LineEvaluatedPaint paint;
    paint.linePattern = style::CrossFaded<style::ResolvedImage>{"a", "b"};
    const CrossfadeParameters crossfade{2, 1, 0.75f};
    auto group = makeTileLayerGroup(context, 0, 4, "line");
    gfx::Drawable& patterned = add(*group, LineLayerTweaker::Pattern);
    LineLayerTweaker tweaker("line", properties(paint, crossfade));
    tweaker.execute(*group, *frame);
    const auto tileProps = floatsOf(patterned.getUniformBuffers().get(2));
    // Float 9 is 1/16, the 512 pixels of a z3 tile at integer zoom 3 over its 8192 units, not the
    // fractional ratio a plain line gets. Floats 10 and 11 are the crossfade scales 2 and 1, and
    // float 14 is its mix of 0.75.
    ASSERT_EQ(tileProps.size(), 16u);
    // Images the tile does not hold give empty rectangles; no texture gives size 0.
    expectNear(tileProps, 0, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1.0f / 16, 2, 1, 0, 0, 0.75f, 0});
}

using HillshadeTweakers = Tweakers;

std::shared_ptr<const style::HillshadeLayerProperties> hillshadeProperties(
    style::HillshadeIlluminationAnchorType anchor) {
    Immutable<style::HillshadeLayer::Impl> impl = makeMutable<style::HillshadeLayer::Impl>("hills", "dem");
    style::HillshadeEvaluatedPaint paint;
    paint.hillshadeHighlightColor = {1, 1, 1, 1};
    paint.hillshadeShadowColor = {0, 0, 0, 1};
    paint.hillshadeAccentColor = {0.5f, 0, 0, 0.5f};
    paint.hillshadeExaggeration = 0.5f;
    paint.hillshadeIlluminationDirection = 90;
    paint.hillshadeIlluminationAnchor = anchor;
    return std::make_shared<style::HillshadeLayerProperties>(impl, paint);
}

TEST_F(HillshadeTweakers, TheLightTurnsWithTheCameraOnlyForAViewportAnchor) {
    struct Case {
        style::HillshadeIlluminationAnchorType anchor;
        float direction;
    };
    // The style gives degrees and the block holds radians. A viewport light is turned by the
    // camera's bearing of 0.3, so 1.5708 becomes 1.2708; a map light stays at 1.5708.
    const float east = 90 * 3.1415927f / 180;
    const Case cases[] = {{style::HillshadeIlluminationAnchorType::Map, east},
                          {style::HillshadeIlluminationAnchorType::Viewport, east - 0.3f}};
    for (const Case& c : cases) {
        auto group = makeTileLayerGroup(context, 0, 4, "hills");
        auto made = drawable(tileID);
        gfx::Drawable& hill = *made;
        group->addDrawable(RenderPass::Translucent, tileID, std::move(made));
        HillshadeLayerTweaker tweaker("hills", hillshadeProperties(c.anchor));
        tweaker.execute(*group, *frame);
        expectNear(floatsOf(group->getUniformBuffers().get(3)), 0, {1, 1, 1, 1, 0, 0, 0, 1, 0.5f, 0, 0, 0.5f}, 0);
        expectNear(floatsOf(hill.getUniformBuffers().get(1)), 0,
                   floatsOf(expectedTileMatrix(tileID, matrices->alignedProjMatrix)), 1e-4f);
        const auto tileProps = floatsOf(hill.getUniformBuffers().get(2));
        // A tile's south edge is the north edge of the row below it, so row 6 is asked for as
        // well. For 3/2/5 the range runs from about -40.98 down to -66.51 degrees.
        const float north = float(tileToLatLng({0, {3, 2, 5}}).latitude());
        const float south = float(tileToLatLng({0, {3, 2, 6}}).latitude());
        expectNear(tileProps, 0, {north, south, 0.5f, c.direction}, 1e-5f);
        EXPECT_GT(north, south);
    }
}

TEST_F(HillshadeTweakers, EveryRowReachesItsSouthEdgeTheLastOneTheWorldsEdge) {
    // Web Mercator's latitude of the top of row y of zoom z, in degrees.
    const auto rowLatitude = [](int z, double y) {
        // Here y is a double and may be one past the last row: for row 8 at zoom 3 the bracket is
        // -1, which gives -85.0511, the southern edge of the square world.
        return std::atan(std::sinh(std::numbers::pi * (1 - 2 * y / std::pow(2.0, z)))) * 180 / std::numbers::pi;
    };
    const CanonicalTileID ids[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {3, 2, 6}, {3, 2, 7}};
    for (const CanonicalTileID& id : ids) {
        const auto range = HillshadeLayerTweaker::latitudeRange(id);
        EXPECT_NEAR(range[0], rowLatitude(id.z, id.y), 1e-4) << int(id.z) << "/" << id.y;
        EXPECT_NEAR(range[1], rowLatitude(id.z, id.y + 1.0), 1e-4) << int(id.z) << "/" << id.y;
    }
    EXPECT_NEAR(HillshadeLayerTweaker::latitudeRange({0, 0, 0})[1], -85.0511, 1e-4);
    // Exact equality, since adjoining rows must agree on their shared edge to the last bit.
    EXPECT_EQ(HillshadeLayerTweaker::latitudeRange({3, 2, 6})[1], HillshadeLayerTweaker::latitudeRange({3, 2, 7})[0]);
}

TEST_F(HillshadeTweakers, PrepareUnpacksByTheEncoding) {
    struct Case {
        std::uint8_t encoding;
        std::vector<float> unpack;
    };
    // In both rows the first factor is 256 times the second and the second 256 times the third,
    // the weights of successive bytes in one number.
    const Case cases[] = {{0, {6553.6f, 25.6f, 0.1f, 10000.0f}}, {1, {256.0f, 1.0f, 0.00390625f, 32768.0f}}};
    for (const Case& c : cases) {
        auto group = makeTileLayerGroup(context, 0, 4, "prepare");
        auto made = drawable(tileID);
        made->setData(std::make_unique<HillshadePrepareDrawableData>(514, c.encoding, 12));
        gfx::Drawable& dem = *made;
        group->addDrawable(RenderPass::Translucent, tileID, std::move(made));
        auto bare = drawable(tileID);
        gfx::Drawable& dataless = *bare;
        group->addDrawable(RenderPass::Translucent, tileID, std::move(bare));
        HillshadePrepareLayerTweaker tweaker("hills", hillshadeProperties({}));
        tweaker.execute(*group, *frame);
        auto expected = c.unpack;
        expected.insert(expected.end(), {514, 514, 3, 12});
        expectNear(floatsOf(dem.getUniformBuffers().get(3)), 0, expected, 0);
        // The tile fills the render target with its first row at the texture's first row (clip y -1).
        const auto matrix = floatsOf(dem.getUniformBuffers().get(1));
        ASSERT_EQ(matrix.size(), 16u);
        // Multiplies a tile point by the column-major matrix with z 0 and w 1, so floats 12 and 13
        // are the offset. Clip -1 to 1 over 8192 units means a scale of 2 / 8192, which binary
        // floats hold exactly; hence the exact comparisons.
        const auto clip = [&](float x, float y) {
            return std::array<float, 2>{matrix[0] * x + matrix[4] * y + matrix[12],
                                        matrix[1] * x + matrix[5] * y + matrix[13]};
        };
        EXPECT_EQ(clip(0, 0), (std::array<float, 2>{-1, -1}));
        EXPECT_EQ(clip(8192, 8192), (std::array<float, 2>{1, 1}));
        EXPECT_FALSE(dataless.getUniformBuffers().get(1)) << "no data, no blocks";
    }
}

using CollisionTweakers = Tweakers;

TEST_F(CollisionTweakers, OverscaleAndExtrudeFollowTheTileZooms) {
    struct Case {
        OverscaledTileID id;
        float overscale;
    };
    // The factor is 2 to the power of overscaled minus canonical zoom: 16 over 14 gives 4. For 46
    // over 14 it would be 2^32, one more than a 32-bit unsigned value can hold, and 0 is expected.
    const Case cases[] = {{{16, 0, {14, 3, 3}}, 4}, {{14, 0, {14, 3, 3}}, 1}, {{46, 0, {14, 3, 3}}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.id.overscaledZ));
        auto group = makeTileLayerGroup(context, 0, 4, "collision");
        auto made = drawable(c.id);
        made->setData(std::make_unique<CollisionDrawableData>(std::array<float, 2>{0, 0}, 0));
        gfx::Drawable& boxes = *made;
        group->addDrawable(RenderPass::Translucent, c.id, std::move(made));
        CollisionLayerTweaker tweaker("symbols", nullptr);
        tweaker.execute(*group, *frame);
        // The camera zoom cancels out: m is 16 * 2^(14 - overscaledZ), so 4 for the first case and
        // 16 for the second. A more overscaled tile thus gets a larger extrude scale.
        const double m = std::exp2(3.5 - c.id.overscaledZ) * (8192.0 / (512.0 * std::exp2(3.5 - 14)));
        expectNear(floatsOf(boxes.getUniformBuffers().get(3)), 0,
                   {float(frame->pixelsToGLUnits[0] / m), float(frame->pixelsToGLUnits[1] / m), c.overscale, 0}, 1e-6f);
        expectNear(floatsOf(boxes.getUniformBuffers().get(1)), 0,
                   floatsOf(expectedTileMatrix(c.id, matrices->projMatrix)), 1e-3f);
    }
}

}  // namespace
