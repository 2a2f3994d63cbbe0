/*
 * Lets a delegate do its own drawing by keeping a drawable in the layer group whose tweaker holds
 * that delegate. The constructor initializes the first delegate, update() swaps in a new one when
 * the style names another, and the destructor ends the one still held. The `contextLost` flag, set
 * by onContextLost(), decides how a delegate may be let go.
 */
#include <vdr/renderer/layers/render_custom_layer.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/renderer/layer_group.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/layers/custom_layer_host_tweaker.hpp>
#include <vdr/renderer/layers/impl_only_properties.hpp>
#include <vdr/style/layers/custom_layer.hpp>
#include <vdr/style/layers/custom_layer_delegate.hpp>

namespace vdr {

RenderCustomLayer::RenderCustomLayer(Immutable<style::Layer::Impl> impl)
    : RenderLayer(std::make_shared<ImplOnlyProperties>(impl.shared())) {
    delegate = implDelegate();
    if (delegate)
        delegate->initialize();
}

RenderCustomLayer::~RenderCustomLayer() {
    if (delegate) {
        // After a context loss nothing may be freed through the context.
        if (contextLost)
            delegate->contextLost();
        else
            delegate->deinitialize();
    }
    delegate.reset();
}

const std::shared_ptr<style::CustomLayerDelegate>& RenderCustomLayer::implDelegate() const {
    return static_cast<const style::CustomLayer::Impl&>(*baseImpl).delegate;
}

void RenderCustomLayer::evaluate(const style::PropertyEvaluationParameters&) {
    passes = RenderPass::Translucent;
}

void RenderCustomLayer::update(gfx::ShaderRegistry&, gfx::Context& context, const TransformState&,
                               const std::shared_ptr<UpdateParameters>&, const RenderTree&,
                               UniqueChangeRequestVec& changes) {
    // If no group can be made, layerGroup stays null; a changed delegate is still taken over
    // below, but nothing is built.
    if (!layerGroup) {
        if (auto group = makeLayerGroup(context, layerIndex_, 1, layerId()))
            replaceLayerGroup(std::move(group), changes);
    }

    bool changed = false;
    if (implDelegate() != delegate) {
        if (delegate && !contextLost)
            delegate->deinitialize();
        delegate = implDelegate();
        if (delegate)
            delegate->initialize();
        changed = true;
    }
    // A drawable from an earlier frame stays while the delegate is the same. After a swap it must
    // be rebuilt, because its tweaker was made with the old delegate.
    if (!layerGroup || (!changed && layerGroup->getDrawableCount() != 0))
        return;

    // Cleared before the null test, so that a layer that has lost its delegate stops drawing.
    layerGroup->clearDrawables();
    if (!delegate)
        return;
    auto builder = context.makeDrawableBuilder(layerId());
    gfx::Drawable* drawable = builder->getCurrentDrawable(true);
    drawable->setRenderPass(static_cast<std::uint8_t>(RenderPass::Translucent));
    drawable->setIsTweakersOnly(true);
    drawable->addTweaker(std::make_shared<CustomLayerHostTweaker>(delegate));
    builder->flush(context);
    for (auto& made : builder->takeDrawables()) {
        static_cast<LayerGroup&>(*layerGroup).addDrawable(std::move(made));
        ++addedDrawableCount;
    }
}

}  // namespace vdr
