/*
 * Renders tile layer groups on a fake GL backend and reads back how a group chooses between
 * clipping masks, a fresh stencil id and no stencil at all. The fixture prepares a frame with two
 * tiles and an open render pass; a test then adds drawables, selects the frame's pass where it
 * matters and calls render. Results come from the frame's clip ids and next stencil id, the fake's
 * call log, and a tweaker shared by the drawables that counts how many took part.
 */
#include "support/fake_gl_backend.hpp"
#include "support/small_render_tree.hpp"
#include "support/tile_mask_support.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/render_pass.hpp>
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gfx/vertex_buffer_resource.hpp>
#include <vdr/gl/clipping_mask_program.hpp>
#include <vdr/gl/gl_drawable.hpp>
#include <vdr/renderer/clipping_mask_geometry.hpp>
#include <vdr/renderer/drawable_tweaker.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace vdr;
using vdr::test::FakeGlBackend;
using vdr::test::FakeGlFunctions;

constexpr std::uint32_t glNotEqual = 0x0205;

class GlTileLayerGroups : public ::testing::Test {
protected:
    GlTileLayerGroups() {
        // Registration has to come first: the lookup below finds the program by name, and its
        // result is dereferenced at once.
        gl::registerClippingMaskProgram(registry, gfx::ShaderBuildParameters(1.0f, false));
        auto& mask =
            static_cast<gl::ClippingMaskProgram&>(*registry.embeddedGroup().findVariant("ClippingMaskProgram"));
        auto instance = std::make_unique<gl::ClippingMaskProgramInstance>();
        instance->program = gl::UniqueProgram(context, 77);
        mask.getInstances().emplace(std::uint8_t{1}, std::move(instance));

        for (std::uint32_t x = 0; x < 2; ++x) {
            const OverscaledTileID id{2, 0, {2, x, 1}};
            tiles.push_back(std::make_unique<vdr::test::BareTile>(id));
            items.emplace_back(WorldTileID{0, id.canonical}, *tiles.back());
        }
        // Pointers into items are collected in a second loop, after the vector has stopped
        // growing. Taken during the first loop, they could dangle when a later emplace moves the
        // elements.
        auto list = std::make_shared<TileLayerGroup::RenderTiles>();
        for (const auto& item : items)
            list->push_back(&item);
        stencilTiles = list;

        TransformState state;
        state.setSize({64, 48});
        matrices.emplace(state);
        FrameDrawContext::Resources resources;
        resources.shaders = &registry;
        resources.clippingMasks = &square.geometry;
        frame.emplace(context, 1.0f, backend, MapMode::Continuous, 0, 0, *matrices, resources, 0,
                      std::array<double, 3>{});
        frame->renderPass =
            frame->encoder->createRenderPass("main buffer", {backend.defaultSurface(), std::nullopt, 1.0f, 0});
    }

    // The priority matters to tests that read the last recorded GL call: they expect the drawable
    // with priority 1 to be drawn after the one with 0.
    std::unique_ptr<gfx::Drawable> drawable(RenderPass passes, bool is3D, bool stencil, std::int64_t priority) {
        auto made = std::make_unique<gl::GlDrawable>(context, "d");
        made->setRenderPass(static_cast<std::uint8_t>(passes));
        made->setIs3D(is3D);
        made->setEnableStencil(stencil);
        made->setDrawPriority(priority);
        made->addTweaker(tweaker);
        return made;
    }
    // Attaches both tiles as stencil tiles. The test for a group without them calls the factory
    // directly.
    std::shared_ptr<TileLayerGroup> group() {
        auto made = makeTileLayerGroup(context, 0, 4, "extrusions");
        made->setStencilTiles(stencilTiles);
        return made;
    }

    // Declaration order matters in this block: the backend is built on the fake, the context
    // reference comes from the backend, and the tile square needs both.
    FakeGlFunctions fake;
    FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    gfx::ShaderRegistry registry;
    vdr::test::UploadedTileSquare square{context, backend.defaultSurface()};
    std::vector<std::unique_ptr<vdr::test::BareTile>> tiles;
    std::vector<TileDrawItem> items;
    std::shared_ptr<const TileLayerGroup::RenderTiles> stencilTiles;
    std::shared_ptr<vdr::test::CountingDrawableTweaker> tweaker =
        std::make_shared<vdr::test::CountingDrawableTweaker>();
    // These are optional because they are built in the constructor body, once the view size and
    // resources are known. The frame is given the matrices, so it is declared after them and
    // destroyed first.
    std::optional<FrameMatrices> matrices;
    std::optional<FrameDrawContext> frame;
    vdr::test::SmallScene scene;
};

TEST_F(GlTileLayerGroups, A3DGroupWithNo3DDrawableInThePassDrawsClippingMasks) {
    auto g = group();
    g->addDrawable(RenderPass::Pass3D, {2, 0, {2, 0, 1}}, drawable(RenderPass::Pass3D, true, true, 0));
    g->addDrawable(RenderPass::Translucent, {2, 0, {2, 0, 1}}, drawable(RenderPass::Translucent, false, true, 1));
    // The group contains a 3D drawable, but not in this pass, so the 3D stencil path must not be
    // chosen.
    frame->pass = RenderPass::Translucent;
    g->render(scene, *frame);
    EXPECT_EQ(frame->clipIDs.size(), 2u);
    EXPECT_EQ(fake.count("glDrawElements"), 2u) << "one mask per tile";
    EXPECT_EQ(tweaker->executed, 1) << "only the translucent drawable takes part";
    // Ids start at 1 and follow tile order, so the second tile's mask has 2.
    EXPECT_EQ(frame->stencilModeForClipping(items[1].id).ref, 2);
}

TEST_F(GlTileLayerGroups, A3DDrawableWithStencilGetsAFreshIdAndTheOthersNoStencil) {
    auto g = group();
    const OverscaledTileID tile{2, 0, {2, 0, 1}};
    g->addDrawable(RenderPass::Pass3D, tile, drawable(RenderPass::Pass3D, true, true, 0));
    g->addDrawable(RenderPass::Pass3D, tile, drawable(RenderPass::Pass3D, true, false, 1));
    // One mask takes id 1, the 3D drawable then takes 2, and the counter ends at 3.
    frame->renderTileClippingMasks(std::vector<WorldTileID>{items[0].id});
    // Removes the mask's own draw from the log, so the zero below speaks only for the group's
    // render.
    fake.clearCalls();
    frame->pass = RenderPass::Pass3D;
    g->render(scene, *frame);
    EXPECT_EQ(fake.count("glDrawElements"), 0u) << "no masks in 3D mode";
    EXPECT_TRUE(frame->clipIDs.empty()) << "the 3D id overwrote the masks";
    EXPECT_EQ(frame->nextStencilID, 3);
    const auto funcs = fake.callsTo("glStencilFunc");
    ASSERT_FALSE(funcs.empty());
    // Fragments pass only where the stencil value is not yet 2, the id just taken; 255 compares
    // all eight bits.
    EXPECT_EQ(funcs.back().args, (std::vector<double>{glNotEqual, 2, 255}));
    // The second drawable turns the stencil test off.
    const auto disables = fake.callsTo("glDisable");
    ASSERT_FALSE(disables.empty());
    EXPECT_EQ(disables.back().args.at(0), double(0x0B90));
    EXPECT_EQ(tweaker->executed, 2);
}

TEST_F(GlTileLayerGroups, A3DPassWithoutStencilled3DDrawablesTakesNoId) {
    auto g = group();
    g->addDrawable(RenderPass::Pass3D, {2, 0, {2, 0, 1}}, drawable(RenderPass::Pass3D, true, false, 0));
    frame->pass = RenderPass::Pass3D;
    g->render(scene, *frame);
    // The counter is still at its starting value, so a 3D pass spends an id only if some drawable
    // in it uses the stencil.
    EXPECT_EQ(frame->nextStencilID, 1);
    EXPECT_EQ(fake.count("glDrawElements"), 0u);
}

TEST_F(GlTileLayerGroups, AGroupWithoutStencilTilesDrawsNoMasks) {
    auto g = makeTileLayerGroup(context, 0, 1, "plain");
    // The drawable has its stencil enabled, so the absence of masks comes from the missing stencil
    // tiles alone.
    g->addDrawable(RenderPass::Opaque, {2, 0, {2, 0, 1}}, drawable(RenderPass::Opaque, false, true, 0));
    g->render(scene, *frame);
    EXPECT_TRUE(frame->clipIDs.empty());
    EXPECT_EQ(tweaker->executed, 1);
    g->setEnabled(false);
    g->render(scene, *frame);
    // The count is cumulative: staying at 1 means the disabled group ran no drawable.
    EXPECT_EQ(tweaker->executed, 1);
}

}  // namespace
