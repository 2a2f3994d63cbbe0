/*
 * Turns the frame's state into the depth, stencil and colour modes of its draws and hands out
 * stencil ids. Tile masks and 3D draws take ids from one counter, which restarts at 1 only after
 * the stencil buffer is cleared, so that new ids differ from marks left by earlier draws. A
 * group's masks are drawn first, then stencilModeForClipping looks up the ids they got. Depth and
 * colour modes read the current layer, depth range and pass, so those must be set beforehand.
 */
#include <vdr/renderer/frame_draw_context.hpp>

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/compiled_shader.hpp>
#include <vdr/gfx/context.hpp>
#include <vdr/gfx/render_pass.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/renderer/clipping_mask_geometry.hpp>
#include <vdr/renderer/tile_draw_item.hpp>

#include <vdr/util/mat4.hpp>

#include <algorithm>
#include <string>

namespace vdr {

namespace {

constexpr float depthStep = 1.0f / 65536.0f;
// Ids have to fit the 0xFF test mask; 0 is left for cleared pixels.
constexpr std::int32_t stencilIdLimit = 255;

}  // namespace

FrameDrawContext::FrameDrawContext(gfx::Context& context_, float pixelRatio_, gfx::RendererBackend& backend_,
                                   MapMode mapMode_, std::uint32_t debugOptions_, std::int64_t timePoint_,
                                   const FrameMatrices& transformParams_, const Resources& resources,
                                   std::uint64_t frameCount_, const std::array<double, 3>& tileLodParameters_)
    : context(context_),
      backend(backend_),
      encoder(context.makeCommandRecorder()),
      transformParams(transformParams_),
      state(transformParams_.state),
      evaluatedLight(resources.evaluatedLight),
      staticData(resources.staticData),
      dashPatternAtlas(resources.dashPatternAtlas),
      fillPatternAtlas(resources.fillPatternAtlas),
      mapMode(mapMode_),
      debugOptions(debugOptions_),
      timePoint(timePoint_),
      pixelRatio(pixelRatio_),
      shaders(resources.shaders),
      clippingMasks(resources.clippingMasks),
      frameCount(frameCount_),
      tileLodParameters(tileLodParameters_) {
    const Size size = state.getSize();
    const float width = static_cast<float>(size.width);
    const float height = static_cast<float>(size.height);
    // Scales pixel offsets to GL units: at 800 pixels wide, one pixel is 2 / 800 = 0.0025. The y
    // factor is negative unless the viewport is flipped.
    const float flip = state.getViewportMode() == ViewportMode::FlippedY ? 2.0f : -2.0f;
    pixelsToGLUnits = {2.0f / width, flip / height};
}

// The pass closes before the recorder whose end sweeps the queued GL names.
FrameDrawContext::~FrameDrawContext() {
    clipIDs.clear();
    renderPass.reset();
    encoder.reset();
}

gfx::DepthMode FrameDrawContext::depthModeForSublayer(std::uint8_t sublayer, bool writeMask) const {
    if (static_cast<std::uint32_t>(currentLayer) < opaquePassCutoff)
        return gfx::DepthMode::disabled();
    // Larger layer numbers lie deeper. With depthRangeFor(10), which is 1 - 36/65536, layer 0
    // sublayer 0 gets 1 - 33/65536 and layer 9 sublayer 2 gets 1 - 4/65536, still short of 1.
    // Using z for both ends puts the whole draw at one depth.
    const float z = depthRangeSize + static_cast<float>(3 * currentLayer + 3 + sublayer) * depthStep;
    return {gfx::CompareFunction::LessEqual, writeMask, z, z};
}

gfx::DepthMode FrameDrawContext::depthModeFor3D() const {
    // Keeps 3D geometry nearer than the sublayer depths, which begin three steps beyond this
    // range.
    return {gfx::CompareFunction::LessEqual, true, 0.0f, depthRangeSize};
}

gfx::StencilMode FrameDrawContext::stencilModeForClipping(const WorldTileID& tile) const {
    const auto found = clipIDs.find(tile);
    gfx::StencilMode mode;
    mode.test = gfx::StencilMode::Test::Equal;
    mode.testMask = 0xFF;
    mode.ref = found == clipIDs.end() ? 0 : found->second;
    // The zero write mask keeps Replace from changing the stencil, so the tile masks survive the
    // draws they clip.
    mode.mask = 0;
    mode.fail = gfx::StencilOpType::Keep;
    mode.depthFail = gfx::StencilOpType::Keep;
    mode.pass = gfx::StencilOpType::Replace;
    return mode;
}

gfx::StencilMode FrameDrawContext::stencilModeFor3D() {
    if (nextStencilID > stencilIdLimit - 1) {
        context.clearStencil(0);
        nextStencilID = 1;
    }
    // The 3D draw overwrites the ids the masks left.
    clipIDs.clear();
    gfx::StencilMode mode;
    mode.test = gfx::StencilMode::Test::NotEqual;
    mode.testMask = 0xFF;
    // The first fragment to pass writes the id and later ones at that pixel then fail, so
    // overlapping faces colour a pixel once.
    mode.ref = nextStencilID++;
    mode.mask = 0xFF;
    mode.fail = gfx::StencilOpType::Keep;
    mode.depthFail = gfx::StencilOpType::Keep;
    mode.pass = gfx::StencilOpType::Replace;
    return mode;
}

gfx::ColorMode FrameDrawContext::colorModeForRenderPass() const {
    gfx::ColorMode mode;
    if (debugOptions & overdrawInspector) {
        mode.blend = gfx::ColorMode::Blend::Add;
        mode.srcFactor = gfx::BlendFactor::ConstantColor;
        mode.dstFactor = gfx::BlendFactor::One;
        // Each draw adds an eighth, so eight layers of overdraw reach full brightness.
        mode.blendColor = {0.125f, 0.125f, 0.125f, 0.0f};
    } else if (pass == RenderPass::Translucent) {
        mode = gfx::ColorMode::alphaBlended();
    }
    return mode;
}

void FrameDrawContext::renderTileClippingMasks(const std::shared_ptr<const std::vector<const TileDrawItem*>>& tiles) {
    if (!tiles)
        return;
    clipTiles.clear();
    for (const TileDrawItem* tile : *tiles) {
        if (tile)
            clipTiles.push_back(tile->id);
    }
    renderTileClippingMasks(clipTiles);
}

void FrameDrawContext::renderTileClippingMasks(const std::vector<WorldTileID>& tiles) {
    if (!renderPass)
        return;
    // clipIDs runs in tile order, so a list holding the same tiles in another order counts as
    // different and is drawn again.
    const bool same = clipIDs.size() == tiles.size() &&
                      std::equal(tiles.begin(), tiles.end(), clipIDs.begin(),
                                 [](const WorldTileID& tile, const auto& entry) { return tile == entry.first; });
    if (same)
        return;

    clipIDs.clear();
    // With the next id at 250, five tiles take 250 to 254; six would pass the limit, so the buffer
    // is cleared and they get 1 to 6.
    if (nextStencilID + static_cast<std::int64_t>(tiles.size()) > stencilIdLimit) {
        context.clearStencil(0);
        nextStencilID = 1;
    }

    std::shared_ptr<gfx::CompiledShader> program;
    if (shaders) {
        // Named once: a group clipping to other tiles than the one before looks it up again.
        static const std::string name = "ClippingMaskProgram";
        program = shaders->embeddedGroup().findVariant(name);
    }
    // Without the program or the square nothing is drawn; with the ids forgotten, tiles compare
    // against reference 0, which a freshly cleared stencil passes.
    if (!program || program->kindName() != "ClippingMaskProgram" || !clippingMasks)
        return;

    context.renderingStats().stencilUpdates++;
    for (const WorldTileID& tile : tiles) {
        const std::int32_t id = nextStencilID++;
        clipIDs[tile] = id;
        mat4 tileMatrix;
        state.matrixFor(tileMatrix, tile);
        mat4 matrix;
        // Tile coordinates go through the tile matrix first, then the projection.
        multiplyMat4(matrix, transformParams.projMatrix, tileMatrix);
        clippingMasks->draw(context, *program, matrix, id);
    }
}

}  // namespace vdr
