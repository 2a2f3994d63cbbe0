/*
 * Runs one frame over a render tree, from the first upload to the present and the closing observer
 * events. Items and shared geometry are uploaded first, then the scene's layers queue changes that
 * are applied before the layer groups are tweaked and uploaded. Drawing follows: 3D, render
 * targets, then the opaque, translucent and debug parts of the main pass. The stages share one
 * FrameDrawContext, whose pass, currentLayer and depthRangeSize must be set before a group or item
 * draws. Shader compile events from the graphics context are passed on to the observer.
 */
#include <vdr/renderer/renderer_impl.hpp>

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/context.hpp>
#include <vdr/gfx/render_pass.hpp>
#include <vdr/gfx/render_surface.hpp>
#include <vdr/gfx/renderer_backend.hpp>
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/renderer/clipping_mask_geometry.hpp>
#include <vdr/renderer/dash_pattern_atlas.hpp>
#include <vdr/renderer/fill_pattern_atlas.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/render_target.hpp>
#include <vdr/renderer/render_tree.hpp>
#include <vdr/renderer/render_tree_source.hpp>
#include <vdr/renderer/renderer_observer.hpp>
#include <vdr/renderer/shared_draw_resources.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/util/math.hpp>

namespace vdr {

namespace {

// Lowest index first, so the last group drawn sits at layer 0, the nearest.
void renderAscending(RenderTreeSource& scene, FrameDrawContext& frame) {
    // Layers count down from the group count less one: three groups get 2, 1 and 0, the same
    // numbers the opaque pass gives them from the other end. The check in the loop keeps the
    // counter from going below 0.
    const auto& groups = scene.layerGroups();
    frame.currentLayer = groups.empty() ? 0 : static_cast<std::int32_t>(groups.size()) - 1;
    for (const auto& [index, group] : groups) {
        if (!group)
            continue;
        group->render(scene, frame);
        if (frame.currentLayer != 0)
            frame.currentLayer--;
    }
}

}  // namespace

// The observer starts as the null observer and setObserver keeps it from ever being a null
// pointer, so events are sent without a check.
Renderer::Impl::Impl(gfx::RendererBackend& backend_, float pixelRatio_, std::unique_ptr<RenderTreeSource> scene_)
    : scene(std::move(scene_)), backend(backend_), observer(&RendererObserver::null()), pixelRatio(pixelRatio_) {}

// Defined here because the header only forward-declares the types its unique_ptr members own, and
// deleting them needs the full types.
Renderer::Impl::~Impl() = default;

void Renderer::Impl::setObserver(RendererObserver* observer_) {
    observer = observer_ ? observer_ : &RendererObserver::null();
}

void Renderer::Impl::onPreCompileShader(int shaderID, int backendType, const std::string& defines) {
    observer->onPreCompileShader(shaderID, backendType, defines);
}

void Renderer::Impl::onPostCompileShader(int shaderID, int backendType, const std::string& defines) {
    observer->onPostCompileShader(shaderID, backendType, defines);
}

void Renderer::Impl::onShaderCompileFailed(int shaderID, int backendType, const std::string& defines) {
    observer->onShaderCompileFailed(shaderID, backendType, defines);
}

// Needs a scene and a non-null parameters pointer. The tree must live until the call returns,
// since the frame's resources point into its parameters and atlases.
void Renderer::Impl::render(const RenderTree& tree, const std::shared_ptr<UpdateParameters>& updateParametersPtr) {
    const UpdateParameters& updateParameters = *updateParametersPtr;
    gfx::Context& context = backend.obtainContext();
    // Attached before shaders are registered, so compile events raised from here on can reach the
    // observer.
    context.attachObserver(this);
    gfx::RenderSurface& surface = backend.defaultSurface();
    surface.wait();
    context.startFrame();

    // First frame only. The observer gets the registry after the backend has filled it, so it can
    // add to or replace what is there.
    if (!staticData) {
        staticData = std::make_unique<SharedDrawResources>(std::make_unique<gfx::ShaderRegistry>());
        clippingMasks = std::make_unique<ClippingMaskGeometry>();
        const gfx::ShaderBuildParameters buildParameters(pixelRatio, false);
        backend.registerShaders(*staticData->shaders, buildParameters);
        observer->onRegisterShaders(*staticData->shaders);
    }

    const RenderTreeParameters& params = tree.getParameters();
    staticData->has3D = params.has3D;
    staticData->backendSize = surface.getSize();

    // renderState leaves Never at the end of the first frame, so the map event is sent once while
    // the frame event comes each time.
    if (renderState == RenderState::Never)
        observer->onWillStartRenderingMap();
    observer->onWillStartRenderingFrame();

    const FrameMatrices matrices(params.transformState);
    FrameDrawContext::Resources resources;
    resources.evaluatedLight = &params.evaluatedLight;
    resources.staticData = staticData.get();
    resources.dashPatternAtlas = tree.getDashPatternAtlas();
    resources.fillPatternAtlas = tree.getFillPatternAtlas();
    resources.shaders = staticData->shaders.get();
    resources.clippingMasks = clippingMasks.get();
    FrameDrawContext frame(context, pixelRatio, backend, params.mapMode, params.debugOptions, params.timePoint,
                           matrices, resources, frameCount, updateParameters.tileLodParameters);
    // The cast drops the fraction: 2.7 becomes 2.
    frame.opaquePassCutoff = static_cast<std::uint32_t>(params.opaquePassCutoff);
    frame.symbolFadeChange = params.symbolFadeChange;

    // Both are references to the scene's live maps, so the loops below see what processChanges
    // adds or removes. A group must not erase itself from them while it is being visited; it can
    // queue a change request, which waits for the next processChanges.
    const auto& groups = scene->layerGroups();
    auto& debugGroups = scene->debugLayerGroups();
    {
        const auto upload = frame.encoder->createUploadPass("upload", surface);
        for (const RenderItem& item : tree.getSourceRenderItems())
            item.upload(*upload);
        for (const RenderItem& item : tree.getLayerRenderItems())
            item.upload(*upload);
        staticData->upload(*upload);
        // The clipping masks draw the shared tile square; without it no mask reaches the stencil buffer.
        clippingMasks->vertices = staticData->tileVertexBuffer.get();
        clippingMasks->indices = staticData->quadIndexBuffer.get();
        clippingMasks->segments = staticData->tileTriangleSegments_;
        if (auto* dashes = tree.getDashPatternAtlas())
            dashes->upload(*upload);
        if (auto* patterns = tree.getFillPatternAtlas())
            patterns->upload(*upload);
    }

    // Layers only queue their changes here. processChanges has to follow directly, or new groups
    // would miss this frame's tweaking, upload and drawing.
    scene->updateLayers(*staticData->shaders, context, params.transformState, updateParametersPtr, tree);
    scene->processChanges();

    {
        const auto upload = frame.encoder->createUploadPass("layerGroup-upload", surface);
        // Runs before the debug groups are visited, so groups it creates are tweaked and uploaded
        // in this same frame.
        scene->updateDebugDrawables(tree, frame);
        // While tweaking, the counter goes up from the lowest index: three groups see 0, 1 and 2,
        // the reverse of their layers when drawn.
        frame.currentLayer = 0;
        for (const auto& [index, group] : groups) {
            if (!group)
                continue;
            group->runTweakers(tree, frame);
            frame.currentLayer++;
        }
        frame.currentLayer = 0;
        for (const auto& [kind, group] : debugGroups) {
            if (!group)
                continue;
            group->runTweakers(tree, frame);
            frame.currentLayer++;
        }
        // Uploads start once every tweaker has run, so data a tweaker changes still goes out with
        // this frame.
        for (const auto& [index, group] : groups) {
            if (group)
                group->upload(*upload);
        }
        for (const auto& target : scene->renderTargets())
            target->upload(*upload);
        for (const auto& [kind, group] : debugGroups) {
            if (group)
                group->upload(*upload);
        }
    }

    // The frame's uniform block every shader reads.
    {
        // The member order is the layout the shaders read, so it may change only together with
        // them. Three float pairs take 24 bytes and six floats another 24, which makes 48, a
        // multiple of 16 without hidden padding.
        struct alignas(16) GlobalPaintParamsUBO {
            std::array<float, 2> patternAtlasTexSize;
            std::array<float, 2> unitsToPixels;
            std::array<float, 2> worldSize;
            float cameraToCenterDistance;
            float symbolFadeChange;
            float aspectRatio;
            float pixelRatio;
            float mapZoom;
            float pad1;
        };
        static_assert(sizeof(GlobalPaintParamsUBO) == 48);
        const Size size = params.transformState.getSize();
        const auto* patterns = tree.getFillPatternAtlas();
        const Size atlasSize = patterns ? patterns->getSize() : Size{0, 0};
        const Size surfaceSize = surface.getSize();
        // unitsToPixels is the reciprocal of pixelsToGLUnits on each axis, so 0.004 becomes 250.
        // worldSize takes the surface's size, while the aspect ratio comes from the transform's:
        // 800 by 400 gives 2, and a height of 0 gives 0 instead of a division by zero.
        const GlobalPaintParamsUBO block{{float(atlasSize.width), float(atlasSize.height)},
                                         {1.0f / frame.pixelsToGLUnits[0], 1.0f / frame.pixelsToGLUnits[1]},
                                         {float(surfaceSize.width), float(surfaceSize.height)},
                                         params.transformState.getCameraToCenterDistance(),
                                         params.symbolFadeChange,
                                         size.height == 0 ? 0.0f : float(size.width) / float(size.height),
                                         pixelRatio,
                                         float(params.transformState.getZoom()),
                                         0.0f};
        context.frameUniformBuffers().createOrUpdate(0, block, context);
    }

    // The 3D groups draw before the main render pass exists.
    if (staticData->has3D) {
        staticData->backendSize = surface.getSize();
        frame.encoder->pushDebugGroup("common-3d");
        frame.pass = RenderPass::Pass3D;
        frame.encoder->popDebugGroup();
        frame.encoder->pushDebugGroup("drawables-3d");
        // No pass before this one has set the depth range the 3D depth mode reads.
        frame.depthRangeSize = FrameDrawContext::depthRangeFor(groups.size());
        renderAscending(*scene, frame);
        frame.encoder->popDebugGroup();
    }

    // Targets are drawn ahead of the main pass, so their content is ready for the layers that use
    // it there.
    for (const auto& target : scene->renderTargets())
        target->render(*scene, tree, frame);

    // Stays empty when the context is not the renderer's alone and the overdraw view is off; no
    // clear colour is then requested over what the host has drawn.
    std::optional<Color> clearColor;
    if (params.debugOptions & FrameDrawContext::overdrawInspector)
        clearColor = Color{0, 0, 0, 1};
    else if (backend.getContextMode() == gfx::ContextMode::Unique)
        clearColor = params.backgroundColor;
    frame.renderPass = frame.encoder->createRenderPass("main buffer", {surface, clearColor, 1.0f, 0});
    context.bindFrameUniformBuffers();

    const std::size_t n = groups.size();
    {
        frame.renderPass->pushDebugGroup("drawables-opaque");
        frame.pass = RenderPass::Opaque;
        frame.depthRangeSize = FrameDrawContext::depthRangeFor(n);
        frame.currentLayer = 0;
        // Highest index first, so the topmost group draws first at layer 0 and the depth test can
        // reject what lies beneath it.
        for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
            if (!it->second)
                continue;
            it->second->render(*scene, frame);
            frame.currentLayer++;
        }
        frame.renderPass->popDebugGroup();
    }
    {
        frame.renderPass->pushDebugGroup("drawables-translucent");
        frame.pass = RenderPass::Translucent;
        frame.depthRangeSize = FrameDrawContext::depthRangeFor(n);
        renderAscending(*scene, frame);
        const RenderItems& items = tree.getLayerRenderItems();
        const std::size_t m = items.size();
        // Items that draw themselves are numbered among the m layer items, not among the groups,
        // so the depth range is set again for m.
        frame.depthRangeSize = FrameDrawContext::depthRangeFor(m);
        for (std::size_t k = 0; k < m; ++k) {
            // The first item is the farthest: with three items, k = 0 gets layer 2 and k = 2 gets
            // layer 0. Items that skip this pass still use up their number.
            frame.currentLayer = static_cast<std::int32_t>(m - 1 - k);
            const RenderItem& item = items[k];
            if (item.hasRenderPass(RenderPass::Translucent))
                item.render(frame);
        }
        frame.renderPass->popDebugGroup();
    }
    {
        frame.renderPass->pushDebugGroup("debug");
        frame.currentLayer = 0;
        for (const auto& [kind, group] : debugGroups) {
            if (!group)
                continue;
            group->render(*scene, frame);
            frame.currentLayer++;
        }
        frame.renderPass->popDebugGroup();
    }
    // Called after all groups have drawn but before the render pass is released.
    for (const auto& [index, group] : groups) {
        if (group)
            group->postRender(*scene, frame);
    }
    context.unbindFrameUniformBuffers();
    // The pass is released before present, and the encoder before finishFrame, so that each ends
    // ahead of what encloses it.
    frame.renderPass.reset();

    auto& stats = context.renderingStats();
    const double presentStart = util::monotonicSeconds();
    frame.encoder->present(surface);
    stats.renderingTime = util::monotonicSeconds() - presentStart;
    frame.encoder.reset();
    context.finishFrame();
    // All time since the tree was started, less the present: 12 ms in total with 3 ms presenting
    // gives 9 ms. renderingTime must therefore be set first.
    stats.encodingTime = util::monotonicSeconds() - tree.startTime - stats.renderingTime;

    observer->onDidFinishRenderingFrame(params.loaded ? RenderMode::Full : RenderMode::Partial, params.needsRepaint,
                                        params.placementChanged, stats);
    // The map event marks each change to loaded. Frames with loaded false, true, true, false, true
    // send it at the second and the fifth.
    if (params.loaded) {
        if (renderState != RenderState::Fully) {
            renderState = RenderState::Fully;
            observer->onDidFinishRenderingMap();
        }
    } else {
        renderState = RenderState::Partial;
    }
    // Raised last, so the first frame was drawn with count 0.
    frameCount++;
}

}  // namespace vdr
