/*
 * Checks the pattern helpers tweakers share, then runs fill, circle, fill extrusion and atlas
 * tweakers on the render fixture's backend. Layer properties come from a render layer or are built
 * directly, and go into a tweaker and, where paint binders are needed, a bucket; drawables with
 * these join a group, and execute turns them into uniform blocks that are read back as structs.
 * The atlas tweaker works differently: init binds textures to a drawable and execute picks their
 * filtering for the view.
 */
#include "support/render_layer_frame.hpp"
#include "support/thread_allocations.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/shader_group.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gfx/uniform_property_set.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gl/gl_texture.hpp>
#include <vdr/renderer/buckets/circle_bucket.hpp>
#include <vdr/renderer/buckets/fill_extrusion_bucket.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/layers/render_circle_layer.hpp>
#include <vdr/renderer/layers/render_fill_layer.hpp>
#include <vdr/renderer/shelf_packed_texture.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/circle_layer_tweaker.hpp>
#include <vdr/renderer/tweakers/drawable_atlases_tweaker.hpp>
#include <vdr/renderer/tweakers/fill_extrusion_layer_tweaker.hpp>
#include <vdr/renderer/tweakers/fill_layer_tweaker.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/style/layers/generated/circle_layer.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer_properties.hpp>
#include <vdr/style/layers/generated/fill_layer.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace vdr;

TEST(LayerTweaker, PatternRectanglesSitInsideTheOnePixelPadding) {
    ImagePosition position;
    position.paddedX = 10;
    position.paddedY = 20;
    position.paddedWidth = 34;
    position.paddedHeight = 34;
    // The padding pixel comes off both ends: 10 + 1 and 10 + 34 - 1 give 11 and 43, 20 + 1 and 20
    // + 34 - 1 give 21 and 53. That leaves the 32 pixel image as left, top, right and bottom. A
    // missing position gives an empty rectangle instead of an error.
    EXPECT_EQ(LayerTweaker::patternRectangle(position), (std::array<float, 4>{11, 21, 43, 53}));
    EXPECT_EQ(LayerTweaker::patternRectangle(std::nullopt), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(LayerTweaker, PatternPixelCoordinatesSplitIntoSixteenBitHalves) {
    // Tile 10/1000/300 at integer zoom 12: 2048 pixels a tile.
    const auto coords = LayerTweaker::patternPixelCoords({10, 0, {10, 1000, 300}}, 12);
    // A float holds whole numbers exactly up to 2^24, so a large pixel origin is split into two
    // 16-bit halves. x is 1000 * 2048 = 2048000, or 31 * 65536 + 16384; y is 614400, or 9 * 65536
    // + 24576.
    EXPECT_EQ(coords.upper, (std::array<float, 2>{float((1000 * 2048) >> 16), float((300 * 2048) >> 16)}));
    EXPECT_EQ(coords.lower, (std::array<float, 2>{float((1000 * 2048) & 0xFFFF), float((300 * 2048) & 0xFFFF)}));
    // The wrap moves the origin by a world.
    const auto wrapped = LayerTweaker::patternPixelCoords({1, 1, {1, 0, 0}}, 1);
    // At zoom 1 the world is two tiles of 512 pixels across, so wrap 1 puts x = 0 at 1024.
    EXPECT_EQ(wrapped.lower, (std::array<float, 2>{1024, 0}));
}

class LayerTweakerFrames : public vdr::test::LayerFrameFixture {
protected:
    void SetUp() override {
        LayerFrameFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be tested here before backend is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        state = camera(0, 0, 14.3);
        matrices.emplace(state);
        context = &backend->getGlContext();
        frameContext.emplace(*context, 1, *backend, MapMode::Continuous, 0, 0, *matrices, FrameDrawContext::Resources{},
                             0, std::array<double, 3>{});
    }
    void TearDown() override {
        // The frame context was built on the backend and its GL context, so it goes before the
        // base fixture takes those down. After an early return from SetUp it is empty and the
        // reset does nothing.
        frameContext.reset();
        LayerFrameFixture::TearDown();
    }
    // A bare drawable of the tile.
    std::unique_ptr<gfx::Drawable> drawable(const OverscaledTileID& id) {
        // One triangle with a single segment over its three vertices and indices, enough for the
        // builder to yield a drawable. It is flushed before the result is taken, and at(0) throws
        // if nothing was built. Shader, bucket and tweaker are left to the tests.
        auto builder = context->makeDrawableBuilder("d");
        builder->addVertices({{0, 0}, {1, 0}, {0, 1}}, 0, 3);
        const gfx::SegmentVector segments{{0, 0, 3, 3, 0}};
        builder->setSegmentsFromIndexVector({}, {0, 1, 2}, segments.data(), segments.size());
        builder->flush(*context);
        auto made = std::move(builder->takeDrawables().at(0));
        made->setTileID(id);
        return made;
    }

    TransformState state;
    std::optional<FrameMatrices> matrices;
    gl::GlContext* context = nullptr;
    std::optional<FrameDrawContext> frameContext;
};

TEST_F(LayerTweakerFrames, AnEmptyGroupLeavesTheTweakerAsItWas) {
    style::FillLayer layer("f", "tiles");
    RenderFillLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(3));
    FillLayerTweaker tweaker("f", render.getEvaluatedProperties());
    auto group = makeTileLayerGroup(*context, 0, 4, "f");
    tweaker.execute(*group, *frameContext);
    // The flag stays set, so the pending properties are not lost while the group has no drawable.
    EXPECT_TRUE(tweaker.getPropertiesChanged());
    EXPECT_EQ(group->getUniformBuffers().get(4), nullptr);
}

TEST_F(LayerTweakerFrames, CircleBlocksFollowConstantsAndSkipOtherTweakersDrawables) {
    struct Case {
        std::optional<float> radius;
        float written;
    };
    // With no radius set, the style's default of 5 pixels must reach the block.
    for (const Case c : {Case{12.0f, 12}, Case{std::nullopt, 5}}) {
        style::CircleLayer layer("c", "tiles");
        if (c.radius)
            layer.setCircleRadius(*c.radius);
        layer.setCircleTranslate(std::array<float, 2>{10, 0});
        RenderCircleLayer render(layer.impl());
        render.evaluate(style::PropertyEvaluationParameters(14.3f));
        auto tweaker = std::make_shared<CircleLayerTweaker>("c", render.getEvaluatedProperties());
        // Same layer id and properties, but another object: whether a drawable is handled depends
        // on the tweaker it holds, not on the layer's name.
        auto other = std::make_shared<CircleLayerTweaker>("c", render.getEvaluatedProperties());
        const CircleBucket bucket(LayerPropertiesByID{{"c", render.getEvaluatedProperties()}}, MapMode::Continuous, 14);
        const OverscaledTileID id{14, 0, {14, 8192, 8192}};
        auto group = makeTileLayerGroup(*context, 0, 4, "c");
        auto mine = drawable(id);
        mine->setLayerTweaker(tweaker);
        mine->setBucket(nullptr, &bucket.paintBinders.at("c"));
        auto theirs = drawable(id);
        theirs->setLayerTweaker(other);
        theirs->setBucket(nullptr, &bucket.paintBinders.at("c"));
        gfx::Drawable* minePtr = mine.get();
        gfx::Drawable* theirsPtr = theirs.get();
        group->addDrawable(RenderPass::Translucent, id, std::move(mine));
        group->addDrawable(RenderPass::Translucent, id, std::move(theirs));

        tweaker->execute(*group, *frameContext);
        EXPECT_FALSE(tweaker->getPropertiesChanged());
        const auto props = readBlock<CircleEvaluatedPropsUBO>(group->getUniformBuffers().get(3));
        ASSERT_TRUE(props);
        EXPECT_EQ(props->radius, c.written);
        EXPECT_EQ(theirsPtr->getUniformBuffers().get(1), nullptr);
        const auto block = readBlock<CircleDrawableUBO>(minePtr->getUniformBuffers().get(1));
        ASSERT_TRUE(block);
        // Translated by 10 pixels in x: the matrix moved by 10 pixels' worth of tile units.
        mat4 tile;
        state.matrixFor(tile, {0, {14, 8192, 8192}});
        mat4 projected;
        multiplyMat4(projected, matrices->projMatrix, tile);
        const mat4 expected =
            TileDrawItem::translatedMatrix({0, {14, 8192, 8192}}, projected, {10, 0}, false, state, false);
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(block->matrix[i], float(expected[i])) << i;
        EXPECT_EQ(block->extrudeScale, frameContext->pixelsToGLUnits);
    }
}

// Tweakers run before every draw of every frame: over drawables whose blocks are unchanged they allocate nothing.
TEST_F(LayerTweakerFrames, ASecondRunOverUnchangedDrawablesAllocatesNothing) {
    style::CircleLayer layer("c", "tiles");
    RenderCircleLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(14.3f));
    const CircleBucket bucket(LayerPropertiesByID{{"c", render.getEvaluatedProperties()}}, MapMode::Continuous, 14);
    const OverscaledTileID id{14, 0, {14, 8192, 8192}};
    auto tweaker = std::make_shared<CircleLayerTweaker>("c", render.getEvaluatedProperties());
    auto group = makeTileLayerGroup(*context, 0, 4, "c");
    for (int i = 0; i < 3; ++i) {
        auto made = drawable(id);
        made->setLayerTweaker(tweaker);
        made->setBucket(nullptr, &bucket.paintBinders.at("c"));
        group->addDrawable(RenderPass::Translucent, id, std::move(made));
    }
    // The first run creates the blocks and may allocate, so it comes before the first reading of
    // the counter. The second run has the same frame, properties and drawables, and is the one
    // measured.
    tweaker->execute(*group, *frameContext);
    const std::uint64_t before = vdr::test::threadAllocations();
    tweaker->execute(*group, *frameContext);
    EXPECT_EQ(vdr::test::threadAllocations() - before, 0u);
}

TEST_F(LayerTweakerFrames, FillExtrusionAtZoomFourteenGetsHeightFactorMinusFour) {
    style::FillExtrusionLayer layer("e", "tiles");
    layer.setFillExtrusionHeight(30.0f);
    // The evaluated paint is filled in by position instead of through a render layer, which lets
    // the test choose the crossfade of 2, 1 and 0.5 as well. Height 30, opacity 0.8 and the
    // vertical gradient flag are looked at again below, the flag as the number 1.
    const auto properties = std::make_shared<style::FillExtrusionLayerProperties>(
        staticImmutableCast<style::FillExtrusionLayer::Impl>(layer.impl()), CrossfadeParameters{2, 1, 0.5f},
        style::FillExtrusionEvaluatedPaint{0.0f, Color{1, 0, 0, 1}, 30.0f, 0.8f, {}, {0, 0}, {}, true});
    auto tweaker = std::make_shared<FillExtrusionLayerTweaker>("e", properties);
    const FillExtrusionBucket bucket(LayerPropertiesByID{{"e", properties}}, 14);
    const OverscaledTileID id{14, 0, {14, 8192, 8192}};
    // The render tile refers to this tile and the drawable points to the render tile, so both are
    // declared before the group that holds the drawable and outlive it.
    vdr::test::BucketTile bareTile(id);
    TileDrawItem renderTile(WorldTileID{0, id.canonical}, bareTile);
    auto group = makeTileLayerGroup(*context, 0, 4, "e");
    auto made = drawable(id);
    made->setLayerTweaker(tweaker);
    made->setBucket(nullptr, &bucket.paintBinders.at("e"));
    made->setRenderTile(nullptr, &renderTile);
    gfx::Drawable* ptr = made.get();
    group->addDrawable(RenderPass::Pass3D, id, std::move(made));
    tweaker->execute(*group, *frameContext);

    const auto props = readBlock<FillExtrusionPropsUBO>(group->getUniformBuffers().get(4));
    ASSERT_TRUE(props);
    EXPECT_EQ(props->height, 30);
    EXPECT_EQ(props->verticalGradient, 1);
    EXPECT_FLOAT_EQ(props->opacity, 0.8f);
    EXPECT_EQ(props->fromScale, 2);
    EXPECT_EQ(props->fade, 0.5f);
    const auto block = readBlock<FillExtrusionDrawableUBO>(ptr->getUniformBuffers().get(1));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->heightFactor, -4);
    // Taken at the integer zoom 14, not the camera's 14.3: 8192 units over 512 pixels give 16
    // units per pixel and a ratio of 1/16.
    EXPECT_FLOAT_EQ(block->tileRatio, float(1.0 / LayerTweaker::pixelsToTileUnits(14, 14)));
    // The near-clipped projection.
    mat4 tile;
    state.matrixFor(tile, {0, id.canonical});
    mat4 expected;
    multiplyMat4(expected, matrices->nearClippedProjMatrix, tile);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(block->matrix[i], float(expected[i])) << i;
    EXPECT_TRUE(readBlock<FillExtrusionTilePropsUBO>(ptr->getUniformBuffers().get(3)));
}

// One view and setting of the atlases tweaker with its outcome. The pitch is in degrees; second
// asks for a separate texture index; icon is the filter expected on the icon texture after
// execute, even where slot 0 holds the glyphs; what labels a failure.
struct AtlasCase {
    const char* what;
    bool isText;
    bool alwaysLinear;
    bool crispText;
    double pitch;
    bool second;
    gfx::TextureFilterType icon;
    bool iconInSlot0;
};

TEST_F(LayerTweakerFrames, TheAtlasesTweakerPicksFilteringAndSlotsForTheView) {
    auto atlases = std::make_shared<TileAtlasTexturePair>();
    auto glyph = std::make_shared<ShelfPackedTexture>(*context, 8, 8, gfx::TexturePixelType::Alpha);
    auto icon = std::make_shared<ShelfPackedTexture>(*context, 8, 8, gfx::TexturePixelType::RGBA);
    {
        // The tweaker needs textures to bind, so both atlases are uploaded first. Leaving the
        // scope ends the pass and then its recorder before the textures are used.
        auto recorder = context->makeCommandRecorder();
        auto upload = recorder->createUploadPass("upload", backend->defaultSurface());
        glyph->uploadPendingImages(*upload);
        icon->uploadPendingImages(*upload);
    }
    ASSERT_TRUE(glyph->getTexture());
    ASSERT_TRUE(icon->getTexture());
    atlases->glyph = glyph;
    atlases->icon = icon;
    const auto filterOf = [](const std::shared_ptr<gfx::Texture2D>& texture) {
        return static_cast<const gl::GlTexture&>(*texture).getSamplerConfiguration().filter;
    };
    // The circle program has no sampler, so a second index falls back to one texture.
    const auto circleShader = context->findGroupShader(registry, "CircleShader");
    const auto symbolGroup = registry.findGroup("SymbolTextAndIconShader");
    ASSERT_TRUE(circleShader);
    ASSERT_TRUE(symbolGroup);
    const auto symbolShader = symbolGroup->variantFor(*context, gfx::UniformPropertySet{}, "a_pos_offset");
    ASSERT_TRUE(symbolShader);
    // In these rows Nearest is expected where the view is flat and alwaysLinear is off, and for
    // text just when crispText is on as well. Icons take slot 0 when isText is false, glyphs when
    // it is true.
    const AtlasCase cases[] = {
        {"pitched icon", false, false, false, 30, false, gfx::TextureFilterType::Linear, true},
        {"still flat icon", false, false, false, 0, false, gfx::TextureFilterType::Nearest, true},
        {"crisp text", true, false, true, 0, false, gfx::TextureFilterType::Nearest, false},
        {"pitched crisp text", true, false, true, 30, false, gfx::TextureFilterType::Linear, false},
        {"always linear icon", false, true, false, 0, false, gfx::TextureFilterType::Linear, true},
        {"no second sampler", true, false, false, 0, true, gfx::TextureFilterType::Linear, false},
    };
    for (const auto& c : cases) {
        TransformState view = camera(0, 0, 3);
        // The camera takes radians: 30 degrees become about 0.5236.
        view.setPitch(c.pitch * 3.14159265358979 / 180);
        const FrameMatrices viewMatrices(view);
        FrameDrawContext viewFrame(*context, 1, *backend, MapMode::Continuous, 0, 0, viewMatrices,
                                   FrameDrawContext::Resources{}, 0, std::array<double, 3>{});
        DrawableAtlasesTweaker tweaker(atlases, c.second ? std::optional<std::int32_t>(1) : std::nullopt, 0, c.isText,
                                       c.alwaysLinear, true, false, c.crispText);
        auto made = drawable({3, 0, {3, 0, 0}});
        made->setShader(circleShader);
        tweaker.init(*made);
        // The cases share both textures, so this also shows that init puts Linear back after a
        // case that left Nearest behind. What execute may then change is the icon texture's
        // filter; the glyph texture stays Linear in all the rows.
        EXPECT_EQ(filterOf(icon->getTexture()), gfx::TextureFilterType::Linear) << c.what;
        tweaker.execute(*made, viewFrame);
        EXPECT_EQ(filterOf(icon->getTexture()), c.icon) << c.what;
        EXPECT_EQ(filterOf(glyph->getTexture()), gfx::TextureFilterType::Linear) << c.what;
        EXPECT_EQ(made->getTexture(0), c.iconInSlot0 ? icon->getTexture() : glyph->getTexture()) << c.what;
        EXPECT_EQ(made->getTexture(1), nullptr) << c.what;
    }
    // A program with both samplers takes the glyphs in the first slot and the icons in the second.
    DrawableAtlasesTweaker both(atlases, 1, 0, true, false, true, false, false);
    auto made = drawable({3, 0, {3, 0, 0}});
    made->setShader(symbolShader);
    // The slots are filled by init, so no frame or execute is needed to check them.
    both.init(*made);
    EXPECT_EQ(made->getTexture(0), glyph->getTexture());
    EXPECT_EQ(made->getTexture(1), icon->getTexture());
}

}  // namespace
