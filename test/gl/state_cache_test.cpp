/*
 * Checks which GL calls the state cache lets through and how the context turns its draw, clear and
 * mode settings into them. The backend runs on a fake function table that logs calls by name with
 * their arguments as doubles. Many tests mark the state dirty, empty the log, apply a setting and
 * then read the log; without the dirty mark a value that is already cached would produce no call
 * to look at. Resetting the log between steps matters because the counts add up.
 */
#include "support/fake_gl_backend.hpp"

#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/cull_face_mode.hpp>
#include <vdr/gfx/depth_mode.hpp>
#include <vdr/gfx/draw_mode.hpp>
#include <vdr/gfx/stencil_mode.hpp>
#include <vdr/gl/enums.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace vdr;
using vdr::test::FakeGlBackend;
using vdr::test::FakeGlFunctions;

class StateCache : public ::testing::Test {
protected:
    // Order matters: the backend is built on the fake, and the two references below are taken from
    // the backend.
    FakeGlFunctions fake;
    FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    gl::GlStateCache& state = context.state();

    // Drops whatever was logged while the members were being constructed, so a test counts only
    // its own calls.
    void SetUp() override { fake.clearCalls(); }
};

struct Row {
    const char* value;
    std::function<void(gl::GlStateCache&)> set;
    const char* call;
    // True if markStateDirty makes the cache forget this value. The framebuffer, renderbuffer,
    // viewport and scissor test keep theirs, so setting the same value again stays silent.
    bool reissuedWhenMarkedDirty;
};

TEST_F(StateCache, IssuesEachValueOnceAndAgainOnlyWhenMarkedDirty) {
    // All rows run against one cache. A row whose value survives the dirty mark needs a value the
    // cache does not already hold, or its first set would issue nothing.
    const Row rows[] = {
        {"active texture", [](auto& s) { s.setActiveTexture(3); }, "glActiveTexture", true},
        {"framebuffer", [](auto& s) { s.bindFramebuffer(7); }, "glBindFramebuffer", false},
        {"viewport",
         [](auto& s) {
             s.setViewport({0, 0, 64, 48});
         },
         "glViewport", false},
        {"scissor test", [](auto& s) { s.setScissorTest(true); }, "glEnable", false},
        {"program", [](auto& s) { s.useProgram(5); }, "glUseProgram", true},
        {"array buffer", [](auto& s) { s.bindArrayBuffer(4); }, "glBindBuffer", true},
        {"vertex array", [](auto& s) { s.bindVertexArray(2); }, "glBindVertexArray", true},
        {"element buffer", [](auto& s) { s.bindElementBuffer(9); }, "glBindBuffer", true},
        {"pack alignment", [](auto& s) { s.setPackAlignment(1); }, "glPixelStorei", true},
        {"unpack alignment", [](auto& s) { s.setUnpackAlignment(1); }, "glPixelStorei", true},
        {"stencil function",
         [](auto& s) {
             s.setStencilFunc({gfx::CompareFunction::Equal, 3, 0xFF});
         },
         "glStencilFunc", true},
        {"stencil mask", [](auto& s) { s.setStencilMask(0xFF); }, "glStencilMask", true},
        {"stencil test", [](auto& s) { s.setStencilTest(true); }, "glEnable", true},
        {"stencil ops",
         [](auto& s) {
             s.setStencilOps({gfx::StencilOpType::Zero, gfx::StencilOpType::Keep, gfx::StencilOpType::Replace});
         },
         "glStencilOp", true},
        {"depth range",
         [](auto& s) {
             s.setDepthRange({0.25f, 0.75f});
         },
         "glDepthRangef", true},
        {"depth mask", [](auto& s) { s.setDepthMask(false); }, "glDepthMask", true},
        {"depth test", [](auto& s) { s.setDepthTest(true); }, "glEnable", true},
        {"depth function", [](auto& s) { s.setDepthFunc(gfx::CompareFunction::LessEqual); }, "glDepthFunc", true},
        {"blending", [](auto& s) { s.setBlend(false); }, "glDisable", true},
        {"blend equation", [](auto& s) { s.setBlendEquation(gfx::BlendEquation::Subtract); }, "glBlendEquation", true},
        {"blend function",
         [](auto& s) {
             s.setBlendFunc({gfx::BlendFactor::SrcAlpha, gfx::BlendFactor::OneMinusSrcAlpha});
         },
         "glBlendFunc", true},
        {"blend colour",
         [](auto& s) {
             s.setBlendColor({0.1f, 0.2f, 0.3f, 0.4f});
         },
         "glBlendColor", true},
        {"colour mask",
         [](auto& s) {
             s.setColorMask({true, false, true, false});
         },
         "glColorMask", true},
        {"clear depth", [](auto& s) { s.setClearDepth(0.5f); }, "glClearDepthf", true},
        {"clear colour",
         [](auto& s) {
             s.setClearColor({1, 0, 0, 1});
         },
         "glClearColor", true},
        {"clear stencil", [](auto& s) { s.setClearStencil(2); }, "glClearStencil", true},
        {"line width", [](auto& s) { s.setLineWidth(2); }, "glLineWidth", true},
        {"renderbuffer", [](auto& s) { s.bindRenderbuffer(6); }, "glBindRenderbuffer", false},
        {"face culling", [](auto& s) { s.setCullFace(true); }, "glEnable", true},
        {"cull side", [](auto& s) { s.setCullFaceSide(gfx::CullFaceSideType::Front); }, "glCullFace", true},
        {"front face", [](auto& s) { s.setFrontFace(gfx::CullFaceWindingType::Clockwise); }, "glFrontFace", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        fake.clearCalls();
        row.set(state);
        EXPECT_EQ(fake.count(row.call), 1u);
        // The total is checked as well as the named call, so a setter that also issues some other
        // call fails.
        EXPECT_EQ(fake.callCount(), 1u);
        row.set(state);
        EXPECT_EQ(fake.callCount(), 1u) << "a second set of the same value reached GL";
        context.markStateDirty();
        row.set(state);
        // The log is not cleared after the dirty mark, so this is a running total: 1 from the
        // first set, plus 1 if the mark made the cache forget the value.
        EXPECT_EQ(fake.count(row.call), row.reissuedWhenMarkedDirty ? 2u : 1u);
    }
}

// The cache remembers a texture for each unit, so returning to a unit does not bind its texture
// again. A dirty mark discards these bindings too.
TEST_F(StateCache, TextureBindingsAreKeptPerUnit) {
    state.bindTexture(0, 11);
    state.bindTexture(1, 12);
    fake.clearCalls();
    state.bindTexture(0, 11);
    state.bindTexture(1, 12);
    EXPECT_EQ(fake.count("glBindTexture"), 0u);
    // Unit 1 is active at this point, so the repeated calls switch to 0 and back to 1. The unit is
    // selected even when the bind itself is skipped.
    EXPECT_EQ(fake.count("glActiveTexture"), 2u);
    context.markStateDirty();
    fake.clearCalls();
    state.bindTexture(1, 12);
    EXPECT_EQ(fake.count("glBindTexture"), 1u);
}

TEST_F(StateCache, AFramebufferRecordedAsUnknownIsBoundAgain) {
    // Recording tells the cache what is bound without calling GL, so the bind that follows finds
    // nothing to do.
    backend.recordFramebufferBinding(7);
    backend.bindFramebuffer(7);
    EXPECT_EQ(fake.count("glBindFramebuffer"), 0u);
    // Recording this value makes the cache forget framebuffer 7, and the same bind now reaches GL.
    backend.recordFramebufferBinding(0xFFFFFFFF);
    backend.bindFramebuffer(7);
    ASSERT_EQ(fake.count("glBindFramebuffer"), 1u);
    EXPECT_EQ(fake.callsTo("glBindFramebuffer")[0].args, (std::vector<double>{GL_FRAMEBUFFER, 7}));
}

TEST_F(StateCache, AnAssumedViewportIsSetAgainEvenAtTheSameSize) {
    backend.applyViewport(0, 0, {64, 48});
    // A dirty mark alone would not do, as the viewport survives it. This call is what makes the
    // cache give up its value.
    backend.updateAssumedState();
    fake.clearCalls();
    backend.applyViewport(0, 0, {64, 48});
    EXPECT_EQ(fake.count("glViewport"), 1u);
}

TEST_F(StateCache, DepthModeRows) {
    struct Case {
        gfx::DepthMode mode;
        const char* capabilityCall;
    };
    // The depth test is switched off only when the function always passes and nothing is written.
    // The second row has to keep it on, because GL writes no depth while the test is disabled.
    const Case cases[] = {
        {{gfx::CompareFunction::Always, false, 0, 1}, "glDisable"},
        {{gfx::CompareFunction::Always, true, 0, 1}, "glEnable"},
        {{gfx::CompareFunction::LessEqual, false, 0.2f, 0.8f}, "glEnable"},
    };
    for (const auto& c : cases) {
        context.markStateDirty();
        fake.clearCalls();
        context.applyDepthMode(c.mode);
        ASSERT_EQ(fake.count(c.capabilityCall), 1u);
        EXPECT_EQ(fake.callsTo(c.capabilityCall)[0].args[0], GL_DEPTH_TEST);
        // Function, mask and range are sent in all three cases, including the one that disables
        // the test.
        ASSERT_EQ(fake.count("glDepthFunc"), 1u);
        // GL's comparison constants are consecutive and the enum follows their order, so
        // LessEqual, with value 3, maps to GL_NEVER + 3.
        EXPECT_EQ(fake.callsTo("glDepthFunc")[0].args[0], GL_NEVER + static_cast<int>(c.mode.func));
        EXPECT_EQ(fake.callsTo("glDepthMask")[0].args[0], c.mode.mask ? 1 : 0);
        EXPECT_EQ(fake.callsTo("glDepthRangef")[0].args, (std::vector<double>{c.mode.rangeNear, c.mode.rangeFar}));
    }
}

TEST_F(StateCache, StencilModeRows) {
    using Test = gfx::StencilMode::Test;
    context.markStateDirty();
    // A test that always passes and writes nothing needs no stencil at all, so disabling it is the
    // only call.
    context.applyStencilMode({Test::Always, 0, 0, 0});
    EXPECT_EQ(fake.callCount(), 1u);
    EXPECT_EQ(fake.callsTo("glDisable")[0].args[0], GL_STENCIL_TEST);

    struct Case {
        Test test;
        double function;
        double mask;
    };
    // The mask passed in is 0x0F throughout, but Always and Never expect 0 because they do not use
    // one. Always keeps the stencil test enabled here, since this time the write mask is not zero.
    const Case cases[] = {
        {Test::Always, GL_NEVER + 7, 0},       {Test::GreaterEqual, GL_NEVER + 6, 0x0F},
        {Test::NotEqual, GL_NEVER + 5, 0x0F},  {Test::Greater, GL_NEVER + 4, 0x0F},
        {Test::LessEqual, GL_NEVER + 3, 0x0F}, {Test::Equal, GL_NEVER + 2, 0x0F},
        {Test::Less, GL_NEVER + 1, 0x0F},      {Test::Never, GL_NEVER, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.test));
        context.markStateDirty();
        fake.clearCalls();
        context.applyStencilMode(
            {c.test, 0x0F, 3, 0xFF, gfx::StencilOpType::Keep, gfx::StencilOpType::Keep, gfx::StencilOpType::Replace});
        EXPECT_EQ(fake.callsTo("glEnable")[0].args[0], GL_STENCIL_TEST);
        EXPECT_EQ(fake.callsTo("glStencilMask")[0].args[0], 0xFF);
        // The order is stencil fail, depth fail, pass, so only a fragment that passes both tests
        // replaces the stored value.
        EXPECT_EQ(fake.callsTo("glStencilOp")[0].args, (std::vector<double>{GL_KEEP, GL_KEEP, GL_REPLACE}));
        EXPECT_EQ(fake.callsTo("glStencilFunc")[0].args, (std::vector<double>{c.function, 3, c.mask}));
    }
}

TEST_F(StateCache, ColorModeRows) {
    context.markStateDirty();
    context.applyColorMode(gfx::ColorMode::unblended());
    EXPECT_EQ(fake.callsTo("glDisable")[0].args[0], GL_BLEND);
    // With blending off the factors and the constant colour have no effect and are not sent. The
    // colour mask still applies and is.
    EXPECT_EQ(fake.count("glBlendFunc"), 0u);
    EXPECT_EQ(fake.count("glBlendColor"), 0u);
    EXPECT_EQ(fake.count("glColorMask"), 1u);

    struct Case {
        gfx::ColorMode::Blend blend;
        double equation;
    };
    const Case cases[] = {{gfx::ColorMode::Blend::Add, GL_FUNC_ADD},
                          {gfx::ColorMode::Blend::Subtract, GL_FUNC_SUBTRACT},
                          {gfx::ColorMode::Blend::ReverseSubtract, GL_FUNC_REVERSE_SUBTRACT}};
    for (const auto& c : cases) {
        context.markStateDirty();
        fake.clearCalls();
        gfx::ColorMode mode;
        mode.blend = c.blend;
        mode.srcFactor = gfx::BlendFactor::ConstantAlpha;
        mode.dstFactor = gfx::BlendFactor::OneMinusSrcAlpha;
        // These components are exact in binary, so the floats passed in equal the double literals
        // expected below. A value such as 0.1f would not.
        mode.blendColor = {0.5f, 0, 0, 1};
        context.applyColorMode(mode);
        EXPECT_EQ(fake.callsTo("glEnable")[0].args[0], GL_BLEND);
        EXPECT_EQ(fake.callsTo("glBlendEquation")[0].args[0], c.equation);
        // The literals are GL's values for constant alpha and one minus source alpha, the factors
        // set above.
        EXPECT_EQ(fake.callsTo("glBlendFunc")[0].args, (std::vector<double>{0x8003, 0x0303}));
        EXPECT_EQ(fake.callsTo("glBlendColor")[0].args, (std::vector<double>{0.5, 0, 0, 1}));
    }
}

TEST_F(StateCache, CullFaceAndLineWidthFollowTheirModes) {
    context.applyCullFaceMode({true, gfx::CullFaceSideType::FrontAndBack, gfx::CullFaceWindingType::Clockwise});
    EXPECT_EQ(fake.callsTo("glEnable")[0].args[0], GL_CULL_FACE);
    EXPECT_EQ(fake.callsTo("glCullFace")[0].args[0], GL_FRONT_AND_BACK);
    EXPECT_EQ(fake.callsTo("glFrontFace")[0].args[0], GL_CW);

    context.drawElements({gfx::PrimitiveType::Triangles, 3}, 4, 6);
    // The draw mode carries a size of 3, but it becomes a line width only for line primitives, as
    // the strip below shows.
    EXPECT_EQ(fake.count("glLineWidth"), 0u);
    EXPECT_EQ(fake.callsTo("glDrawElements")[0].args, (std::vector<double>{GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, 0}));
    context.drawElements({gfx::PrimitiveType::LineStrip, 3}, 0, 2);
    EXPECT_EQ(fake.callsTo("glLineWidth")[0].args[0], 3);
    EXPECT_EQ(context.renderingStats().drawCalls, 2);
}

TEST_F(StateCache, ClearWithNothingStillClearsAndCountsAFrame) {
    context.clear(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(fake.count("glClear"), 1u);
    // With nothing to clear the bit mask is 0, yet the call is still made and counts as a frame.
    EXPECT_EQ(fake.callsTo("glClear")[0].args[0], 0);
    context.drawElements({}, 0, 3);
    context.drawElements({}, 0, 3);
    // Clearing marks the frame boundary: the two draws leave the per-frame count, which returns to
    // 0, and remain in the running total of 2. This is the second clear, hence a frame count of 2.
    context.clear(std::array<float, 4>{1, 0, 0, 1}, 1.0f, 0);
    EXPECT_EQ(fake.callsTo("glClear")[1].args[0], GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    EXPECT_EQ(context.renderingStats().frameCount, 2);
    EXPECT_EQ(context.renderingStats().drawCalls, 0);
    EXPECT_EQ(context.renderingStats().totalDrawCalls, 2);
}

TEST_F(StateCache, RestoringTheDefaultStateTurnsStencilAndCullingOff) {
    // Moves the state away from the defaults first; otherwise the restore would have nothing to
    // change and the checks could pass without it.
    state.bindVertexArray(3);
    state.setStencilTest(true);
    state.setCullFace(true);
    fake.clearCalls();
    context.restoreDefaultState(gfx::DepthMode::disabled(), gfx::ColorMode::unblended());
    EXPECT_EQ(fake.callsTo("glBindVertexArray")[0].args[0], 0);
    // These read the values held by the cache, not the logged calls.
    EXPECT_FALSE(state.stencilTest.get());
    EXPECT_FALSE(state.cullFace.get());
    EXPECT_FALSE(state.depthTest.get());
}

}  // namespace

namespace {

vdr::gl::GLuint hostDefaultFramebuffer() {
    // Any non-zero name other than 7 would do, as long as the test can tell it from both names it
    // binds.
    return 42;
}

TEST_F(StateCache, FramebufferZeroBindsTheHostsDefaultFramebuffer) {
    // A copy, so the hook set below does not affect the table the backend was built on.
    gl::GlFunctions table = fake.table();
    table.defaultFramebufferObject = &hostDefaultFramebuffer;
    // This goes through the table's wrapper, which replaces 0 with the host's name before calling
    // glBindFramebuffer: 0 arrives as 42, while 7 passes unchanged.
    table.bindFramebuffer(GL_FRAMEBUFFER, 0);
    table.bindFramebuffer(GL_FRAMEBUFFER, 7);
    const auto binds = fake.callsTo("glBindFramebuffer");
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_EQ(binds[0].args[1], 42);
    EXPECT_EQ(binds[1].args[1], 7);
}

}  // namespace
