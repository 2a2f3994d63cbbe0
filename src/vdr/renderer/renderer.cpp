/*
 * Connects the host's backend and observer to the frame drawing in Renderer::Impl. Each render
 * settles which atlas the tiles use, has the scene build a tree from the update parameters,
 * prepares that tree and hands it to Impl for the passes. When the scene gives no tree, the call
 * ends without a frame.
 */
#include <vdr/renderer/renderer.hpp>

#include <vdr/gfx/backend_scope.hpp>
#include <vdr/gfx/context.hpp>
#include <vdr/gfx/renderer_backend.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/render_tree.hpp>
#include <vdr/renderer/render_tree_source.hpp>
#include <vdr/renderer/renderer_impl.hpp>
#include <vdr/renderer/renderer_observer.hpp>
#include <vdr/renderer/shelf_packed_texture_atlas.hpp>
#include <vdr/renderer/update_parameters.hpp>

namespace vdr {

RendererObserver& RendererObserver::null() {
    static RendererObserver observer;
    return observer;
}

Renderer::Renderer(gfx::RendererBackend& backend_, float pixelRatio, const std::optional<std::string>& localFontFamily)
    : backend(backend_),
      impl(std::make_unique<Impl>(backend_, pixelRatio,
                                  std::make_unique<RenderScene>(backend_.getContextMode() == gfx::ContextMode::Unique,
                                                                backend_.getThreadPool(), localFontFamily))) {}

Renderer::Renderer(gfx::RendererBackend& backend_, float pixelRatio, std::unique_ptr<RenderTreeSource> scene)
    : backend(backend_), impl(std::make_unique<Impl>(backend_, pixelRatio, std::move(scene))) {}

Renderer::~Renderer() {
    // The reset is written out so that Impl is destroyed while the scope is active; member
    // destruction would come after the scope has ended.
    gfx::ActiveBackendScope scope(backend);
    impl.reset();
}

void Renderer::setObserver(RendererObserver* observer) {
    RendererObserver* chosen = observer ? observer : &RendererObserver::null();
    impl->setObserver(chosen);
    impl->scene->setObserver(chosen);
}

void Renderer::render(const std::shared_ptr<UpdateParameters>& parameters) {
    // A new style starting to load gets fresh atlas textures; tiles of the old one keep theirs.
    const bool styleLoaded = parameters->styleLoaded;
    // With styleLoaded going false, true, true, false over four calls, an atlas is made at the
    // first and the fourth.
    if (!impl->atlas || (impl->lastStyleLoaded && !styleLoaded)) {
        impl->atlas = std::make_shared<ShelfPackedTextureAtlas>(backend.obtainContext());
    }
    impl->lastStyleLoaded = styleLoaded;
    std::unique_ptr<RenderTree> tree = impl->scene->createRenderTree(parameters, impl->atlas);
    if (!tree)
        return;
    tree->prepare();
    impl->render(*tree, parameters);
}

}  // namespace vdr
