#pragma once

#include <vdr/renderer/render_pass.hpp>
#include <vdr/util/map_mode.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace vdr {

namespace gfx {
class CommandRecorder;
class Context;
class RenderPass;
class RendererBackend;
}  // namespace gfx

// The drawing parameters of one frame, handed to every layer group and render item.
struct FrameDrawContext {
    FrameDrawContext(gfx::Context& context, gfx::RendererBackend& backend, float pixelRatio);
    ~FrameDrawContext();

    gfx::Context& context;
    gfx::RendererBackend& backend;
    const float pixelRatio;
    MapMode mapMode = MapMode::Continuous;
    std::uint32_t debugOptions = 0;
    std::int64_t timePoint = 0;
    std::uint64_t frameCount = 0;
    std::array<double, 3> tileLodParameters{};
    float opaquePassCutoff = 0;
    float symbolFadeChange = 0;

    std::unique_ptr<gfx::CommandRecorder> encoder;
    // The open draw pass; empty outside the main pass.
    std::unique_ptr<gfx::RenderPass> renderPass;
    RenderPass pass = RenderPass::None;
    std::int32_t currentLayer = 0;
    float depthRangeSize = 0;

    // 1 - (3n + 6) / 65536: the depth range left for n layers of three sublayers.
    static float depthRangeFor(std::size_t layers) { return 1.0f - static_cast<float>(3 * layers + 6) / 65536.0f; }
};

}  // namespace vdr
