#pragma once

#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/depth_mode.hpp>
#include <vdr/gfx/draw_frame.hpp>
#include <vdr/gfx/stencil_mode.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/render_pass.hpp>
#include <vdr/util/map_mode.hpp>
#include <vdr/util/tile_id.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace vdr {

class ClippingMaskGeometry;
class DashPatternAtlas;
class FillPatternAtlas;
struct ResolvedLight;
class SharedDrawResources;
class TileDrawItem;

namespace gfx {
class CommandRecorder;
class Context;
class RenderPass;
class RendererBackend;
class ShaderRegistry;
}  // namespace gfx

// The drawing parameters of one frame, handed to every layer group, tweaker and
// drawable while the passes run; it also keeps what the stencil buffer holds.
// Made and used on the render thread for one frame.
struct FrameDrawContext final : public gfx::DrawFrame {
    static constexpr std::uint32_t overdrawInspector = 0x20;

    // The resources the renderer has not made yet may be absent.
    struct Resources {
        const ResolvedLight* evaluatedLight = nullptr;
        SharedDrawResources* staticData = nullptr;
        DashPatternAtlas* dashPatternAtlas = nullptr;
        FillPatternAtlas* fillPatternAtlas = nullptr;
        gfx::ShaderRegistry* shaders = nullptr;
        // The tile square the clipping masks are drawn with.
        ClippingMaskGeometry* clippingMasks = nullptr;
    };

    FrameDrawContext(gfx::Context& context, float pixelRatio, gfx::RendererBackend& backend, MapMode mapMode,
                     std::uint32_t debugOptions, std::int64_t timePoint, const FrameMatrices& transformParams,
                     const Resources& resources, std::uint64_t frameCount,
                     const std::array<double, 3>& tileLodParameters);
    ~FrameDrawContext() override;
    FrameDrawContext(const FrameDrawContext&) = delete;
    FrameDrawContext& operator=(const FrameDrawContext&) = delete;

    // Depth of sublayer `sublayer` of the layer drawn at currentLayer; no test below the opaque-pass cutoff.
    gfx::DepthMode depthModeForSublayer(std::uint8_t sublayer, bool writeMask) const override;
    gfx::DepthMode depthModeFor3D() const override;
    // Passes only inside the tile's own mask; a tile without one compares against 0.
    gfx::StencilMode stencilModeForClipping(const WorldTileID& tile) const override;
    // A fresh stencil id for one 3D draw; forgets every tile mask.
    gfx::StencilMode stencilModeFor3D();
    gfx::ColorMode colorModeForRenderPass() const;
    // Gives every tile its own stencil id and draws its square into the stencil buffer, unless the
    // buffer holds the masks of exactly these tiles already.
    void renderTileClippingMasks(const std::shared_ptr<const std::vector<const TileDrawItem*>>& tiles);
    // The same for bare tile ids, in list order.
    void renderTileClippingMasks(const std::vector<WorldTileID>& tiles);

    // 1 - (3n + 6) / 65536: the depth range left for n layers of three sublayers.
    static float depthRangeFor(std::size_t layers) { return 1.0f - static_cast<float>(3 * layers + 6) / 65536.0f; }

    gfx::Context& context;
    gfx::RendererBackend& backend;
    std::unique_ptr<gfx::CommandRecorder> encoder;
    // The open draw pass; empty outside the render target and main passes.
    std::unique_ptr<gfx::RenderPass> renderPass;
    const FrameMatrices& transformParams;
    const TransformState& state;
    const ResolvedLight* evaluatedLight;
    SharedDrawResources* staticData;
    DashPatternAtlas* dashPatternAtlas;
    FillPatternAtlas* fillPatternAtlas;
    RenderPass pass = RenderPass::Opaque;
    MapMode mapMode;
    std::uint32_t debugOptions;
    std::int64_t timePoint;
    const float pixelRatio;
    std::array<float, 2> pixelsToGLUnits;
    gfx::ShaderRegistry* shaders;
    ClippingMaskGeometry* clippingMasks;
    std::map<WorldTileID, std::int32_t> clipIDs;
    // The ids of the tiles a group clips to, kept for the frame's next group.
    std::vector<WorldTileID> clipTiles;
    std::int32_t nextStencilID = 1;
    // The passes write both; until then they stand for a frame without layers, so a 3D draw
    // before any pass set them still gets a sound range.
    std::int32_t currentLayer = 0;
    float depthRangeSize = depthRangeFor(0);
    std::uint32_t opaquePassCutoff = 0;
    float symbolFadeChange = 0;
    std::uint64_t frameCount;
    std::array<double, 3> tileLodParameters;
};

}  // namespace vdr
