/*
 * Draws a set of layer groups into an offscreen texture. The groups sit in a map ordered by layer
 * index, and that order decides the drawing order in both passes. Uploading and drawing are
 * separate steps, and both walk whatever groups were added before. Drawing goes through the
 * caller's frame context and overwrites its pass, layer counter and depth range without restoring
 * them, so whoever draws next has to set its own.
 */
#include <vdr/renderer/render_target.hpp>

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/context.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/render_pass.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/util/logging.hpp>

namespace vdr {

RenderTarget::RenderTarget(gfx::Context& context_, std::uint32_t width, std::uint32_t height,
                           gfx::TextureChannelDataType type)
    : context(context_), surface(context.makeOffscreenSurface(width, height, type)) {}

RenderTarget::~RenderTarget() {
    layerGroups.clear();
    surface.reset();
}

std::shared_ptr<gfx::Texture2D> RenderTarget::getTexture() {
    return surface->getTexture();
}

bool RenderTarget::addLayerGroup(std::shared_ptr<LayerGroupBase> group, bool replace) {
    if (!group)
        return false;
    const std::int32_t index = group->getLayerIndex();
    // Passed as a copy, so `group` still holds its pointer for the replacement below when the
    // index is taken.
    const auto [at, inserted] = layerGroups.try_emplace(index, group);
    if (inserted)
        return true;
    if (!replace)
        return false;
    at->second = std::move(group);
    return true;
}

std::shared_ptr<LayerGroupBase> RenderTarget::getLayerGroup(std::int32_t layerIndex) const {
    const auto found = layerGroups.find(layerIndex);
    return found == layerGroups.end() ? nullptr : found->second;
}

void RenderTarget::upload(gfx::UploadPass& pass) {
    for (const auto& [index, group] : layerGroups)
        group->upload(pass);
}

void RenderTarget::render(RenderTreeSource& scene, const RenderTree& tree, FrameDrawContext& frame) {
    if (!usable)
        return;
    // ES 3.0 need not render into half-float colour: such a target fails here, once, rather than the frame.
    if (!surface->tryBind()) {
        // Never set back to true, so later frames return early and the error is logged once per
        // target.
        usable = false;
        Logger::record(LogSeverity::Error, LogEvent::OpenGL,
                       "An offscreen target cannot be drawn into; its layer draws nothing");
        return;
    }
    frame.renderPass = frame.encoder->createRenderPass(
        "render target", {*surface, Color{0.0f, 0.0f, 0.0f, 1.0f}, std::nullopt, std::nullopt});

    // A target's tweakers run here rather than with the scene's groups.
    frame.currentLayer = 0;
    for (const auto& [index, group] : layerGroups) {
        group->runTweakers(tree, frame);
        frame.currentLayer++;
    }

    const auto n = static_cast<std::int32_t>(layerGroups.size());
    frame.pass = RenderPass::Opaque;
    frame.currentLayer = 0;
    frame.depthRangeSize = FrameDrawContext::depthRangeFor(layerGroups.size());
    for (auto it = layerGroups.rbegin(); it != layerGroups.rend(); ++it) {
        it->second->render(scene, frame);
        frame.currentLayer++;
    }

    // Counting down while the indices go up gives a group the same number in both passes: with
    // groups at 2, 5 and 9, index 9 gets 0 and index 2 gets 2 each time.
    frame.currentLayer = n > 0 ? n - 1 : 0;
    frame.pass = RenderPass::Translucent;
    for (const auto& [index, group] : layerGroups) {
        group->render(scene, frame);
        if (frame.currentLayer != 0)
            frame.currentLayer--;
    }

    // The pass is released before its surface is presented.
    frame.renderPass.reset();
    frame.encoder->present(*surface);
}

}  // namespace vdr
