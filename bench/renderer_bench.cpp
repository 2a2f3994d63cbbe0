// CPU time of one frame of Renderer::render over the recording GL table, and
// the GL calls an unchanged frame makes. The peer is the same frame with every
// layer group setting its state straight through the table, as without a cache.
#include "support/fake_gl_backend.hpp"
#include "support/small_render_tree.hpp"

#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/cull_face_mode.hpp>
#include <vdr/gfx/depth_mode.hpp>
#include <vdr/gfx/stencil_mode.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/render_tree.hpp>
#include <vdr/renderer/render_tree_source.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/update_parameters.hpp>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace vdr;

// What one layer group sets before it draws: its depth, stencil, colour and cull modes.
class ModeGroup final : public LayerGroupBase {
public:
    ModeGroup(std::int32_t index, bool cached_) : LayerGroupBase(Kind::Plain, index, "bench"), cached(cached_) {}

    std::size_t getDrawableCount() const override { return 0; }
    std::size_t clearDrawables() override { return 0; }
    gfx::UniformBufferArray& getUniformBuffers() override { return uniforms; }
    const gfx::UniformBufferArray& getUniformBuffers() const override { return uniforms; }

    void render(RenderTreeSource&, FrameDrawContext& frame) override {
        auto& context = static_cast<gl::GlContext&>(frame.context);
        const gfx::DepthMode depth{gfx::CompareFunction::LessEqual, frame.pass == RenderPass::Opaque,
                                   frame.depthRangeSize, 1};
        const gfx::ColorMode color =
            frame.pass == RenderPass::Opaque ? gfx::ColorMode::unblended() : gfx::ColorMode::alphaBlended();
        if (cached) {
            context.applyDepthMode(depth);
            context.applyStencilMode(gfx::StencilMode::disabled());
            context.applyColorMode(color);
            context.applyCullFaceMode(gfx::CullFaceMode::disabled());
            return;
        }
        const auto& gl = context.functions();
        gl.glEnable(GL_DEPTH_TEST);
        gl.glDepthFunc(GL_NEVER + 3);
        gl.glDepthMask(depth.mask);
        gl.glDepthRangef(depth.rangeNear, depth.rangeFar);
        gl.glDisable(GL_STENCIL_TEST);
        if (color.blend == gfx::ColorMode::Blend::Replace) {
            gl.glDisable(GL_BLEND);
        } else {
            gl.glEnable(GL_BLEND);
            gl.glBlendColor(0, 0, 0, 0);
            gl.glBlendEquation(GL_FUNC_ADD);
            gl.glBlendFunc(GL_ONE, 0x0303);
        }
        gl.glColorMask(1, 1, 1, 1);
        gl.glDisable(GL_CULL_FACE);
        gl.glCullFace(GL_BACK);
        gl.glFrontFace(GL_CCW);
    }

private:
    bool cached;
    vdr::test::InertUniformBufferArray uniforms;
};

class BenchScene final : public RenderTreeSource {
public:
    BenchScene(int groupCount, bool cached) {
        parameters.backgroundColor = {0.9f, 0.9f, 0.85f, 1};
        parameters.loaded = true;
        for (int i = 0; i < groupCount; ++i)
            addLayerGroup(std::make_shared<ModeGroup>(i, cached));
    }
    std::unique_ptr<RenderTree> createRenderTree(const std::shared_ptr<UpdateParameters>&,
                                                 const std::shared_ptr<PackedTextureAtlas>&) override {
        return std::make_unique<vdr::test::SmallRenderTree>(parameters);
    }

    RenderTreeParameters parameters;
};

void renderFrames(benchmark::State& state, int groups, bool cached) {
    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend(fake);
    Renderer renderer(backend, 1.0f, std::make_unique<BenchScene>(groups, cached));
    const auto parameters = std::make_shared<UpdateParameters>();
    renderer.render(parameters);
    std::size_t calls = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        fake.clearCalls();
        renderer.render(parameters);
        calls += fake.callCount();
        frames++;
    }
    // The calls every frame makes whatever its state: bind, viewport, clear and the frame fence.
    constexpr std::size_t perFrameFixed = 5;
    state.counters["gl_calls_per_frame"] = double(calls) / double(frames);
    // In doubles: a frame that skips a fixed call must not wrap the count around.
    state.counters["state_calls_per_frame"] = (double(calls) - double(perFrameFixed * frames)) / double(frames);
}

void BM_RenderEmptyTree(benchmark::State& state) {
    renderFrames(state, 0, true);
}

void BM_Render50Groups(benchmark::State& state) {
    renderFrames(state, 50, true);
}

void BM_Render50GroupsUncachedPeer(benchmark::State& state) {
    renderFrames(state, 50, false);
}

BENCHMARK(BM_RenderEmptyTree);
BENCHMARK(BM_Render50Groups);
BENCHMARK(BM_Render50GroupsUncachedPeer);

}  // namespace
