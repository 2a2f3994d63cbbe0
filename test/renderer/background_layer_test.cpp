/*
 * Checks the background layer on two levels. The plain tests evaluate a render layer directly and
 * compare its pass mask, solid colour, crossfade and colour transition with hand-computed values.
 * The fixture tests draw real frames through a scene, then look at the drawables in the layer's
 * tile group, at the uniform blocks read back from the buffers, and at the pixels. A render layer
 * works from the impl it was last given, so a test that changes a property after creating one
 * passes the new impl through transitionWithImpl before evaluating or drawing again.
 */
#include "support/render_layer_frame.hpp"

#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/fill_pattern_atlas.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/layers/crossfade.hpp>
#include <vdr/renderer/layers/layer_makers_a.hpp>
#include <vdr/renderer/layers/render_background_layer.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/background_layer_tweaker.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/layers/generated/background_layer.hpp>
#include <vdr/style/layers/generated/background_layer_properties.hpp>
#include <vdr/util/premultiplied_image.hpp>
#include <vdr/util/tile_cover.hpp>

#include <QColor>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using namespace vdr;
using style::BackgroundLayer;

std::unique_ptr<RenderBackgroundLayer> makeLayer(const BackgroundLayer& layer) {
    return std::make_unique<RenderBackgroundLayer>(layer.impl());
}

// The cast is unchecked and the pointer is dereferenced straight away, so the layer must be a
// background layer that has already been evaluated.
const style::BackgroundLayerProperties& evaluated(const RenderLayer& layer) {
    return static_cast<const style::BackgroundLayerProperties&>(*layer.getEvaluatedProperties());
}

// Registration has to come before createRenderLayer, which looks the maker up by the impl's layer
// type. The pointer comparison at the end shows that the render layer shares the style layer's
// impl instead of holding a copy.
TEST(BackgroundLayer, TheRegistryMakesItsRenderLayer) {
    registerLayerMakersA();
    BackgroundLayer layer("bg");
    auto made = style::LayerRegistry::get().createRenderLayer(layer.impl());
    ASSERT_NE(dynamic_cast<RenderBackgroundLayer*>(made.get()), nullptr);
    EXPECT_EQ(made->baseImpl.get(), layer.impl().get());
}

// One row of inputs with the expected result. The pass mask is made of bits: 0 draws nowhere, 2 is
// the translucent pass alone, and 3 adds the opaque pass. An empty solid means that the background
// cannot be expressed as a single colour, either because it is invisible or because it has a
// pattern.
struct PassCase {
    Color color;
    float opacity;
    const char* pattern;
    std::uint8_t passes;
    std::optional<Color> solid;
};

TEST(BackgroundLayer, PassMaskAndSolidColourFollowColourOpacityAndPattern) {
    // Colours count as already multiplied by their alpha, so opacity scales all four components:
    // red at 0.5 becomes {0.5, 0, 0, 0.5}, while {0, 0, 1, 0.5} at opacity 1 stays as it is.
    // Either kind of transparency, or a pattern, takes away the opaque pass.
    const PassCase cases[] = {
        {{1, 0, 0, 1}, 0, nullptr, 0, std::nullopt},
        {{1, 0, 0, 1}, 1, nullptr, 3, Color{1, 0, 0, 1}},
        {{1, 0, 0, 1}, 0.5f, nullptr, 2, Color{0.5f, 0, 0, 0.5f}},
        {{0, 0, 1, 0.5f}, 1, nullptr, 2, Color{0, 0, 1, 0.5f}},
        {{1, 0, 0, 1}, 1, "stripes", 2, std::nullopt},
    };
    for (const auto& c : cases) {
        BackgroundLayer layer("bg");
        layer.setBackgroundColor(c.color);
        layer.setBackgroundOpacity(c.opacity);
        if (c.pattern)
            layer.setBackgroundPattern(style::ResolvedImage(c.pattern));
        auto render = makeLayer(layer);
        render->evaluate(style::PropertyEvaluationParameters(4));
        EXPECT_EQ(std::uint8_t(render->getPasses()), c.passes) << c.opacity;
        EXPECT_EQ(evaluated(*render).renderPasses, c.passes);
        EXPECT_EQ(render->solidBackgroundColor(), c.solid) << c.opacity;
    }
}

// Above the last whole zoom the pattern fades from scale 2, below it from scale 0.5, and in both
// cases towards 1. With a fade duration of 0 the first case is already complete, so t is 1.
TEST(BackgroundLayer, CrossfadeFollowsTheZoomHistory) {
    style::ZoomHistory up;
    up.lastIntegerZoom = 3;
    up.lastIntegerZoomTime = 0;
    const auto in = crossfadeFor(style::PropertyEvaluationParameters(3.25f, 1000, up, 0));
    EXPECT_EQ(in.fromScale, 2);
    EXPECT_EQ(in.toScale, 1);
    EXPECT_FLOAT_EQ(in.t, 1);

    style::ZoomHistory down;
    down.lastIntegerZoom = 4;
    down.lastIntegerZoomTime = 0;
    // Halfway through the fade, 150 of 300 ms, at a zoom fraction of 0.25, t is 1 - (1 - 0.5) *
    // 0.25 = 0.875.
    const auto out = crossfadeFor(style::PropertyEvaluationParameters(3.25f, 150, down, 300));
    EXPECT_EQ(out.fromScale, 0.5f);
    EXPECT_EQ(out.toScale, 1);
    EXPECT_FLOAT_EQ(out.t, 0.875f);
}

TEST(BackgroundLayer, ATransitionBlendsTheColourUntilItEnds) {
    BackgroundLayer layer("bg");
    layer.setBackgroundColor(Color{0, 0, 0, 1});
    // Created while the colour is still black, since that impl supplies the start of the blend;
    // white arrives later with transitionWithImpl.
    auto render = makeLayer(layer);
    layer.setBackgroundColor(Color{1, 1, 1, 1});
    layer.setBackgroundColorTransition(style::TransitionTiming(1000));
    style::TransitionParameters parameters;
    render->transitionWithImpl(layer.impl().shared(), parameters);
    EXPECT_TRUE(render->isTransitioning());
    render->evaluate(style::PropertyEvaluationParameters(4, 500));
    const float mid = evaluated(*render).evaluated.backgroundColor.r;
    // The bounds are wide enough for an eased curve, whose middle value need not be 0.5. Only the
    // end of the transition is checked exactly.
    EXPECT_GT(mid, 0.05f);
    EXPECT_LT(mid, 0.99f);
    render->evaluate(style::PropertyEvaluationParameters(4, 1000));
    EXPECT_EQ(evaluated(*render).evaluated.backgroundColor.r, 1);
    EXPECT_FALSE(render->isTransitioning());
}

class BackgroundLayerFrames : public vdr::test::LayerFrameFixture {
protected:
    // Valid only after a frame has given the layer its group, as the pointer is dereferenced
    // without a check.
    TileLayerGroup& group(RenderLayer& layer) { return static_cast<TileLayerGroup&>(*layer.getLayerGroup()); }
    // A set hides two drawables on the same tile, so callers that need one per tile must compare
    // the drawable count as well.
    std::set<OverscaledTileID> drawnTiles(RenderLayer& layer) {
        std::set<OverscaledTileID> tiles;
        group(layer).visitDrawables([&](gfx::Drawable& d) { tiles.insert(*d.getTileID()); });
        return tiles;
    }
};

QImage filled(QColor color) {
    QImage image(256, 256, QImage::Format_RGBA8888_Premultiplied);
    image.fill(color);
    return image;
}

TEST_F(BackgroundLayerFrames, ARedBackgroundClearsRedWithOneOpaqueDrawablePerCoverTile) {
    BackgroundLayer layer("bg");
    layer.setBackgroundColor(Color{1, 0, 0, 1});
    auto render = makeLayer(layer);
    scene->layers = {render.get()};
    const TransformState state = camera(10, 20, 3.4);
    frame(*render, state);

    const auto cover = util::coveringTiles(util::TileCoverParameters{state}, state.getIntegerZoom());
    ASSERT_FALSE(cover.empty());
    ASSERT_NE(render->getLayerGroup(), nullptr);
    // The count and the set are both needed: equal sets show that the right tiles are covered, and
    // the equal count rules out a second drawable on one of them.
    EXPECT_EQ(group(*render).getDrawableCount(), cover.size());
    EXPECT_EQ(std::set<OverscaledTileID>(cover.begin(), cover.end()), drawnTiles(*render));
    group(*render).visitDrawables([&](gfx::Drawable& d) {
        EXPECT_EQ(d.getRenderPass(), 3);
        EXPECT_EQ(d.getName(), "background");
        EXPECT_EQ(d.getDepthType(), 1);
        EXPECT_EQ(d.getColorMode(), gfx::ColorMode::unblended());
    });

    const QImage pixels = readFrame();
    save(pixels, "veldra_background_red");
    EXPECT_EQ(largestDifference(pixels, filled(QColor(255, 0, 0))), 0);

    // The tweaker's blocks, read back from the buffers.
    const auto props = readBlock<BackgroundPropsUBO>(group(*render).getUniformBuffers().get(3));
    ASSERT_TRUE(props);
    EXPECT_EQ(props->color, (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(props->opacity, 1);
    const FrameMatrices matrices(state);
    // Colour and opacity sit in one block shared by the group, while each drawable carries its own
    // matrix. The expected matrix is projection times tile, multiplied in double and narrowed to
    // float only for the comparison.
    group(*render).visitDrawables([&](gfx::Drawable& d) {
        const auto block = readBlock<BackgroundDrawableUBO>(d.getUniformBuffers().get(1));
        ASSERT_TRUE(block);
        mat4 tile;
        state.matrixFor(tile, {d.getTileID()->wrap, d.getTileID()->canonical});
        mat4 expected;
        multiplyMat4(expected, matrices.projMatrix, tile);
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(block->matrix[i], float(expected[i])) << i;
    });
}

TEST_F(BackgroundLayerFrames, AHalfOpaqueBackgroundBlendsOverTheClearColourAsQPainterDoes) {
    BackgroundLayer layer("bg");
    layer.setBackgroundColor(Color{0.2f, 0.4f, 1, 1});
    layer.setBackgroundOpacity(0.5f);
    auto render = makeLayer(layer);
    scene->layers = {render.get()};
    scene->parameters.backgroundColor = {0, 1, 0, 1};
    frame(*render, camera(0, 0, 2));
    group(*render).visitDrawables([&](gfx::Drawable& d) {
        EXPECT_EQ(d.getRenderPass(), 2);
        EXPECT_EQ(d.getColorMode(), gfx::ColorMode::alphaBlended());
    });
    QImage expected = filled(QColor(0, 255, 0));
    {
        // The scope ends the painter before the image is compared, so that all its drawing has
        // reached the image.
        QPainter painter(&expected);
        painter.setOpacity(0.5);
        painter.fillRect(expected.rect(), QColor::fromRgbF(0.2f, 0.4f, 1));
    }
    const QImage pixels = readFrame();
    save(pixels, "veldra_background_translucent");
    // Half of {0.2, 0.4, 1} over green gives about {0.1, 0.7, 0.5}, or 25.5, 178.5 and 127.5 in
    // bytes. The tolerance of 2 absorbs different rounding of such halves.
    EXPECT_LE(largestDifference(pixels, expected), 2);
}

TEST_F(BackgroundLayerFrames, PanningReplacesOnlyTheTilesThatLeftTheCover) {
    BackgroundLayer layer("bg");
    layer.setBackgroundColor(Color{1, 1, 1, 1});
    auto render = makeLayer(layer);
    scene->layers = {render.get()};
    const TransformState first = camera(0, 0, 4.5);
    frame(*render, first);
    const auto before = drawnTiles(*render);
    std::map<OverscaledTileID, const gfx::Drawable*> kept;
    // Addresses are kept only to compare identity after the pan; those of tiles that have left the
    // cover are not dereferenced.
    group(*render).visitDrawables([&](gfx::Drawable& d) { kept[*d.getTileID()] = &d; });

    // A tile at zoom 4 spans 22.5 degrees of longitude, so moving 12 degrees shifts the view by
    // about half a tile: some tiles change and others remain.
    const TransformState second = camera(0, 12, 4.5);
    frame(*render, second);
    const auto cover = util::coveringTiles(util::TileCoverParameters{second}, second.getIntegerZoom());
    const std::set<OverscaledTileID> after(cover.begin(), cover.end());
    EXPECT_EQ(drawnTiles(*render), after);
    ASSERT_NE(before, after);
    std::size_t stayed = 0;
    group(*render).visitDrawables([&](gfx::Drawable& d) {
        if (before.contains(*d.getTileID())) {
            ++stayed;
            EXPECT_EQ(kept[*d.getTileID()], &d);
        }
    });
    // Without a tile common to both covers, the identity check above would pass without comparing
    // anything.
    EXPECT_GT(stayed, 0u);
}

TEST_F(BackgroundLayerFrames, ZeroOpacityRemovesEveryDrawable) {
    BackgroundLayer layer("bg");
    auto render = makeLayer(layer);
    scene->layers = {render.get()};
    frame(*render, camera(0, 0, 2));
    // Drawables must exist first, or the zero count after the opacity change would prove nothing.
    ASSERT_GT(group(*render).getDrawableCount(), 0u);
    layer.setBackgroundOpacity(0.0f);
    render->transitionWithImpl(layer.impl().shared(), {});
    frame(*render, camera(0, 0, 2));
    EXPECT_EQ(group(*render).getDrawableCount(), 0u);
    EXPECT_EQ(render->getPasses(), RenderPass::None);
}

TEST_F(BackgroundLayerFrames, APatternMissingFromTheAtlasDisablesTheGroup) {
    BackgroundLayer layer("bg");
    layer.setBackgroundPattern(style::ResolvedImage("missing"));
    auto render = makeLayer(layer);
    scene->layers = {render.get()};
    const TransformState state = camera(0, 0, 2);
    frame(*render, state);
    FillPatternAtlas atlas;
    LayerPrepareParameters prepare;
    prepare.fillPatternAtlas = &atlas;
    render->prepare(prepare);
    EXPECT_FALSE(atlas.getPattern("missing"));
    // The pattern rules out a solid colour even when the atlas cannot supply its image.
    EXPECT_FALSE(render->solidBackgroundColor());

    // The renderer hands no atlas to its frames yet: run the tweaker as the pass would, with one.
    const FrameMatrices matrices(state);
    FrameDrawContext::Resources resources;
    resources.fillPatternAtlas = &atlas;
    auto& context = backend->getGlContext();
    FrameDrawContext frameContext(context, 1, *backend, MapMode::Continuous, 0, 0, matrices, resources, 0, {});
    // Enabled by hand so that the disabled state checked below can only come from the tweaker's
    // run.
    group(*render).setEnabled(true);
    BackgroundLayerTweaker tweaker("bg", render->getEvaluatedProperties());
    tweaker.execute(*render->getLayerGroup(), frameContext);
    EXPECT_FALSE(render->getLayerGroup()->getEnabled());
    EXPECT_TRUE(tweaker.getPropertiesChanged());
}

}  // namespace
