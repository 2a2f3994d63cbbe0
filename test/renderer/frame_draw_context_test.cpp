/*
 * Checks the rules a frame's draw context applies to depth ranges, colour modes, pixel units and
 * stencil ids, using a fake GL backend that records calls. Clipping masks and 3D draws take their
 * stencil ids from one shared counter, so many tests follow that counter across calls, up to the
 * point where the stencil is cleared and numbering restarts at 1. For a mask to be drawn, a test
 * calls make, then openPass, and gives the mask program an instance.
 */
#include "support/fake_gl_backend.hpp"
#include "support/log_capture.hpp"
#include "support/tile_mask_support.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/render_pass.hpp>
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gfx/vertex_buffer_resource.hpp>
#include <vdr/gl/clipping_mask_program.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/renderer/clipping_mask_geometry.hpp>
#include <vdr/renderer/frame_draw_context.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace vdr;
using vdr::test::FakeGlBackend;
using vdr::test::FakeGlFunctions;

// The unit in which the expected depths are written; as a power of two it is exact in a float.
constexpr float step = 1.0f / 65536.0f;

TransformState viewAtZoomOne(ViewportMode mode = ViewportMode::Default) {
    TransformState state(ConstrainMode::HeightOnly, mode);
    state.setSize({64, 48});
    state.setCenterZoom(GeoPoint(0, 0), 1);
    return state;
}

// Distinct tiles along one row. Lists made with different zooms share no tile, so masks of one
// list cannot be mistaken for those of another.
std::vector<WorldTileID> tiles(std::uint32_t count, std::uint8_t z = 8) {
    std::vector<WorldTileID> ids;
    for (std::uint32_t i = 0; i < count; ++i)
        ids.push_back({0, {z, i, 0}});
    return ids;
}

class FrameDrawContextRules : public ::testing::Test {
protected:
    FrameDrawContextRules() { gl::registerClippingMaskProgram(registry, gfx::ShaderBuildParameters(1.0f, false)); }

    // Builds the context anew from the members of the fixture. It replaces the matrices first, so
    // a test that calls it twice drops the earlier frame before the second call.
    FrameDrawContext& make(ViewportMode mode = ViewportMode::Default) {
        matrices.emplace(viewAtZoomOne(mode));
        FrameDrawContext::Resources resources;
        resources.shaders = &registry;
        resources.clippingMasks = &square.geometry;
        frame.emplace(context, 1.0f, backend, MapMode::Continuous, 0, 0, *matrices, resources, 0,
                      std::array<double, 3>{});
        return *frame;
    }
    void openPass() {
        // Uses the frame's encoder, so make has to come first.
        frame->renderPass =
            frame->encoder->createRenderPass("main buffer", {backend.defaultSurface(), std::nullopt, 1.0f, 0});
    }
    // The fake table compiles nothing: give the program an instance as a real compile would.
    void giveProgramAnInstance() {
        // Puts a ready instance with made-up handles into the program's table. Without it the
        // first mask draw tries to compile, which the fake table reports as failed.
        auto found = registry.embeddedGroup().findVariant("ClippingMaskProgram");
        auto& mask = static_cast<gl::ClippingMaskProgram&>(*found);
        auto instance = std::make_unique<gl::ClippingMaskProgramInstance>();
        instance->program = gl::UniqueProgram(context, 77);
        instance->matrixLocation = 3;
        mask.getInstances().emplace(std::uint8_t{1}, std::move(instance));
    }
    // Clears the frame asks for, not those of opening the pass.
    std::int32_t stencilClears() const { return context.renderingStats().stencilBufferClears; }

    // The order of these members matters. The backend takes the function table, the context comes
    // from the backend and the square is uploaded through the context. The frame is last, so it is
    // destroyed before the registry, square and matrices it was given.
    FakeGlFunctions fake;
    FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    gfx::ShaderRegistry registry;
    vdr::test::UploadedTileSquare square{context, backend.defaultSurface()};
    std::optional<FrameMatrices> matrices;
    std::optional<FrameDrawContext> frame;
};

TEST_F(FrameDrawContextRules, SublayerDepthFollowsTheLayerDrawnAndTheOpaqueCutoff) {
    struct Case {
        std::int32_t currentLayer;
        std::uint8_t sublayer;
        std::uint32_t cutoff;
        bool writeMask;
        gfx::DepthMode expected;
    };
    const float range = FrameDrawContext::depthRangeFor(4);
    // The depth is range + ((layer + 1) * 3 + sublayer) * step, with near equal to far so that a
    // sublayer lies at a single depth. Layer 3, sublayer 1 gives 4 * 3 + 1 = 13 steps. A layer
    // equal to the cutoff still gets the test; only smaller indices lose it.
    const std::vector<Case> cases = {
        {0, 0, 0, true, {gfx::CompareFunction::LessEqual, true, range + 3 * step, range + 3 * step}},
        {0, 2, 0, false, {gfx::CompareFunction::LessEqual, false, range + 5 * step, range + 5 * step}},
        {3, 1, 0, true, {gfx::CompareFunction::LessEqual, true, range + 13 * step, range + 13 * step}},
        {2, 1, 2, true, {gfx::CompareFunction::LessEqual, true, range + 10 * step, range + 10 * step}},
        // Below the cutoff the test is off whatever was asked for.
        {1, 0, 2, true, {gfx::CompareFunction::Always, false, 0, 1}},
        {0, 2, 1, false, {gfx::CompareFunction::Always, false, 0, 1}},
    };
    auto& f = make();
    f.depthRangeSize = range;
    for (const auto& c : cases) {
        f.currentLayer = c.currentLayer;
        f.opaquePassCutoff = c.cutoff;
        const gfx::DepthMode mode = f.depthModeForSublayer(c.sublayer, c.writeMask);
        EXPECT_EQ(mode.func, c.expected.func) << c.currentLayer << "/" << int(c.sublayer);
        EXPECT_EQ(mode.mask, c.expected.mask) << c.currentLayer << "/" << int(c.sublayer);
        EXPECT_FLOAT_EQ(mode.rangeNear, c.expected.rangeNear) << c.currentLayer << "/" << int(c.sublayer);
        EXPECT_FLOAT_EQ(mode.rangeFar, c.expected.rangeFar) << c.currentLayer << "/" << int(c.sublayer);
    }
    // The largest depth of the last layer stays below 1.
    f.opaquePassCutoff = 0;
    f.currentLayer = 3;
    // For four layers the range is 1 minus 18 steps. Layer 3, sublayer 2 adds 14, which leaves the
    // 4 steps below 1 expected here.
    EXPECT_LT(f.depthModeForSublayer(2, true).rangeFar, 1.0f);
    EXPECT_FLOAT_EQ(f.depthModeForSublayer(2, true).rangeFar, 1.0f - 4 * step);
}

TEST_F(FrameDrawContextRules, The3DDepthRangeIsSoundBeforeAnyPassSetsIt) {
    auto& f = make();
    // Read before anything assigns depthRangeSize, so this checks its initial value, which matches
    // a frame without layers: (0 + 2) * 3 = 6 steps below 1. Ten layers below give (10 + 2) * 3 =
    // 36.
    const gfx::DepthMode early = f.depthModeFor3D();
    EXPECT_EQ(early.func, gfx::CompareFunction::LessEqual);
    EXPECT_TRUE(early.mask);
    EXPECT_FLOAT_EQ(early.rangeNear, 0.0f);
    EXPECT_FLOAT_EQ(early.rangeFar, 1.0f - 6 * step);
    f.depthRangeSize = FrameDrawContext::depthRangeFor(10);
    EXPECT_FLOAT_EQ(f.depthModeFor3D().rangeFar, 1.0f - 36 * step);
}

TEST_F(FrameDrawContextRules, ColourModeByOverdrawBitAndPass) {
    auto& f = make();
    f.pass = RenderPass::Opaque;
    EXPECT_EQ(f.colorModeForRenderPass(), gfx::ColorMode::unblended());
    f.pass = RenderPass::Translucent;
    EXPECT_EQ(f.colorModeForRenderPass(), gfx::ColorMode::alphaBlended());
    // The debug bit overrides the pass, so both passes must give the same additive mode. Each draw
    // adds an eighth to the colour channels, and eight overlapping draws reach full brightness.
    f.debugOptions = FrameDrawContext::overdrawInspector;
    for (RenderPass pass : {RenderPass::Opaque, RenderPass::Translucent}) {
        f.pass = pass;
        const gfx::ColorMode mode = f.colorModeForRenderPass();
        EXPECT_EQ(mode.blend, gfx::ColorMode::Blend::Add);
        EXPECT_EQ(mode.srcFactor, gfx::BlendFactor::ConstantColor);
        EXPECT_EQ(mode.dstFactor, gfx::BlendFactor::One);
        EXPECT_EQ(mode.blendColor, (std::array<float, 4>{0.125f, 0.125f, 0.125f, 0.0f}));
        EXPECT_EQ(mode.mask, (std::array<bool, 4>{true, true, true, true}));
    }
}

TEST_F(FrameDrawContextRules, PixelsToGLUnitsFlipWithTheViewport) {
    // Clip space is 2 units across, so one pixel of a 64 wide view is 2 / 64. The y value is
    // negative because pixels count downwards while clip y points up.
    EXPECT_FLOAT_EQ(make().pixelsToGLUnits[0], 2.0f / 64.0f);
    EXPECT_FLOAT_EQ(frame->pixelsToGLUnits[1], -2.0f / 48.0f);
    // Drops the frame before make replaces the matrices it was built with.
    frame.reset();
    EXPECT_FLOAT_EQ(make(ViewportMode::FlippedY).pixelsToGLUnits[1], 2.0f / 48.0f);
}

TEST_F(FrameDrawContextRules, MasksGiveIdsInListOrderAndATileWithoutOneComparesAgainstZero) {
    auto& f = make();
    openPass();
    giveProgramAnInstance();
    const auto ids = tiles(3);
    f.renderTileClippingMasks(ids);
    for (std::int32_t k = 0; k < 3; ++k) {
        const gfx::StencilMode mode = f.stencilModeForClipping(ids[k]);
        // Ids start at 1 because 0 is left for tiles without a mask. The mode only tests: its
        // write mask is 0, so drawing a tile leaves the clip ids intact.
        EXPECT_EQ(mode.ref, k + 1);
        EXPECT_EQ(mode.test, gfx::StencilMode::Test::Equal);
        EXPECT_EQ(mode.testMask, 0xFFu);
        EXPECT_EQ(mode.mask, 0u);
        EXPECT_EQ(mode.pass, gfx::StencilOpType::Replace);
    }
    EXPECT_EQ(f.stencilModeForClipping({0, {8, 9, 9}}).ref, 0);
    EXPECT_EQ(f.stencilModeForClipping({1, {8, 0, 0}}).ref, 0) << "another world copy is another tile";
    EXPECT_EQ(fake.count("glDrawElements"), 3u);
    // Counted once per list, not once per tile.
    EXPECT_EQ(context.renderingStats().stencilUpdates, 1);
}

TEST_F(FrameDrawContextRules, MasksAreReusedOnlyForTheSameTileList) {
    auto& f = make();
    openPass();
    giveProgramAnInstance();
    f.renderTileClippingMasks(tiles(4));
    f.renderTileClippingMasks(tiles(4));
    EXPECT_EQ(fake.count("glDrawElements"), 4u);
    EXPECT_EQ(context.renderingStats().stencilUpdates, 1);
    // The first list used ids 1 to 4, and the repeated call took none.
    EXPECT_EQ(f.nextStencilID, 5);

    // Another list, and the same tiles in another order, draw again with fresh ids.
    auto reversed = tiles(4);
    std::reverse(reversed.begin(), reversed.end());
    f.renderTileClippingMasks(reversed);
    EXPECT_EQ(fake.count("glDrawElements"), 8u);
    EXPECT_EQ(f.stencilModeForClipping(reversed[0]).ref, 5);
    // These tiles are part of the earlier list, but a list that differs in any way is drawn again:
    // 4 + 4 + 3 = 11 draws. The ids have reached only 11, so nothing needs clearing.
    f.renderTileClippingMasks(tiles(3));
    EXPECT_EQ(fake.count("glDrawElements"), 11u);
    EXPECT_EQ(context.renderingStats().stencilUpdates, 3);
    EXPECT_EQ(stencilClears(), 0);
}

TEST_F(FrameDrawContextRules, TilesBeyondTheLastIdClearTheStencilAndStartAtOne) {
    auto& f = make();
    openPass();
    giveProgramAnInstance();
    f.renderTileClippingMasks(tiles(100, 7));
    EXPECT_EQ(stencilClears(), 0);
    const auto many = tiles(200, 9);
    // The counter stands at 101 and 101 + 200 would pass 255, so the stencil is cleared and the
    // list gets ids 1 to 200.
    f.renderTileClippingMasks(many);
    EXPECT_EQ(stencilClears(), 1);
    for (std::int32_t k = 0; k < 200; ++k)
        ASSERT_EQ(f.stencilModeForClipping(many[k]).ref, k + 1);
    EXPECT_EQ(f.stencilModeForClipping(tiles(1, 7)[0]).ref, 0) << "the earlier masks are gone";
    // The counter plus the list may reach 255, not pass it.
    f.renderTileClippingMasks(tiles(54, 10));
    EXPECT_EQ(stencilClears(), 1);
    // 201 + 54 is exactly 255, which is still allowed; one more tile makes 256 and forces the
    // second clear.
    EXPECT_EQ(f.nextStencilID, 255);
    f.renderTileClippingMasks(tiles(1, 11));
    EXPECT_EQ(stencilClears(), 2);
    EXPECT_EQ(f.stencilModeForClipping(tiles(1, 11)[0]).ref, 1);
}

TEST_F(FrameDrawContextRules, ThreeDDrawsClearOncePast254AndForgetTheMasks) {
    auto& f = make();
    openPass();
    giveProgramAnInstance();
    const auto ids = tiles(2);
    f.renderTileClippingMasks(ids);
    const gfx::StencilMode first = f.stencilModeFor3D();
    // The masks took 1 and 2. Testing for a different value and then writing the id lets each
    // pixel be drawn once per 3D draw, but it also overwrites clip ids, so the masks are
    // forgotten.
    EXPECT_EQ(first.ref, 3);
    EXPECT_EQ(first.test, gfx::StencilMode::Test::NotEqual);
    EXPECT_EQ(first.testMask, 0xFFu);
    EXPECT_EQ(first.mask, 0xFFu);
    EXPECT_EQ(first.pass, gfx::StencilOpType::Replace);
    EXPECT_EQ(f.stencilModeForClipping(ids[0]).ref, 0);
    // The same list must be drawn again after a 3D draw.
    f.renderTileClippingMasks(ids);
    EXPECT_EQ(fake.count("glDrawElements"), 4u);

    // Uses up the ids through 254. Only the call made with the counter at 255 clears, and it hands
    // out 1.
    while (f.nextStencilID <= 254)
        f.stencilModeFor3D();
    EXPECT_EQ(stencilClears(), 0);
    EXPECT_EQ(f.nextStencilID, 255);
    EXPECT_EQ(f.stencilModeFor3D().ref, 1);
    EXPECT_EQ(stencilClears(), 1);
    EXPECT_EQ(f.stencilModeFor3D().ref, 2);
}

TEST_F(FrameDrawContextRules, WithoutAPassAProgramOrTheSquareNoMaskIsDrawn) {
    auto& f = make();
    f.renderTileClippingMasks(tiles(2));
    EXPECT_TRUE(f.clipIDs.empty());
    EXPECT_EQ(fake.count("glDrawElements"), 0u);

    openPass();
    gfx::ShaderRegistry empty;
    // An empty registry stands in for a missing program while the pass is open and the square
    // present, so only this one condition fails.
    f.shaders = &empty;
    f.renderTileClippingMasks(tiles(2));
    EXPECT_TRUE(f.clipIDs.empty()) << "the ids stay forgotten";
    EXPECT_EQ(f.stencilModeForClipping(tiles(2)[0]).ref, 0);
    EXPECT_EQ(fake.count("glDrawElements"), 0u);

    // Nor without the tile square to draw.
    f.shaders = &registry;
    f.clippingMasks = nullptr;
    f.renderTileClippingMasks(tiles(2));
    EXPECT_TRUE(f.clipIDs.empty());
    EXPECT_EQ(fake.count("glDrawElements"), 0u);
    EXPECT_EQ(context.renderingStats().stencilUpdates, 0);
}

TEST_F(FrameDrawContextRules, AMaskProgramThatDoesNotCompileIsLoggedAndDrawsNothing) {
    vdr::test::LogCapture log;
    auto& f = make();
    openPass();
    // The recording table reports every compile as failed.
    f.renderTileClippingMasks(tiles(2));
    // Unlike the case of a program that is not registered, the ids are still assigned although
    // nothing is drawn.
    EXPECT_EQ(f.stencilModeForClipping(tiles(2)[1]).ref, 2);
    EXPECT_EQ(fake.count("glDrawElements"), 0u);
    EXPECT_TRUE(log.contains("[OpenGL]", "ERROR"));
}

TEST_F(FrameDrawContextRules, AMaskDrawWritesOnlyTheStencilAndSetsTheMatrixWhenItChanges) {
    auto& f = make();
    openPass();
    giveProgramAnInstance();
    f.renderTileClippingMasks(tiles(2));
    const auto masks = fake.callsTo("glColorMask");
    ASSERT_FALSE(masks.empty());
    // All four colour channels are switched off, so a mask leaves the picture untouched.
    EXPECT_EQ(masks.back().args, (std::vector<double>{0, 0, 0, 0}));
    const auto stencil = fake.callsTo("glStencilFunc");
    ASSERT_FALSE(stencil.empty());
    // GL_ALWAYS with the id as reference.
    EXPECT_EQ(stencil.back().args, (std::vector<double>{0x0207, 2, 0}));
    EXPECT_EQ(fake.count("glUniformMatrix4fv"), 2u);
    // Two tiles at one matrix: the second sets nothing.
    const std::vector<WorldTileID> twice{{0, {8, 1, 1}}, {0, {8, 1, 1}}};
    // The first tile needs a new matrix and the second has the same one, so the count rises by
    // one, from 2 to 3.
    f.renderTileClippingMasks(twice);
    EXPECT_EQ(fake.count("glUniformMatrix4fv"), 3u);
}

}  // namespace
