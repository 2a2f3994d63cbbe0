/*
 * Connects a style layer's delegate to the renderer: a delegate is initialized when this layer
 * takes it over, handed a toolkit on each update, and deinitialized when it is replaced or the
 * layer is destroyed. The `delegate` member is the one that has been initialized, while
 * implDelegate() reads the one the current style names, so the two can differ until update() next
 * compares them.
 */
#include <vdr/renderer/layers/render_custom_drawable_layer.hpp>

#include <vdr/renderer/layers/custom_drawable_toolkit.hpp>
#include <vdr/renderer/layers/impl_only_properties.hpp>
#include <vdr/style/layers/custom_drawable_layer_impl.hpp>

namespace vdr {

RenderCustomDrawableLayer::RenderCustomDrawableLayer(Immutable<style::Layer::Impl> impl)
    : RenderLayer(std::make_shared<ImplOnlyProperties>(impl.shared())) {
    delegate = implDelegate();
    if (delegate)
        delegate->initialize();
}

RenderCustomDrawableLayer::~RenderCustomDrawableLayer() {
    if (delegate)
        delegate->deinitialize();
    delegate.reset();
}

const std::shared_ptr<style::CustomDrawableDelegate>& RenderCustomDrawableLayer::implDelegate() const {
    return static_cast<const style::CustomDrawableLayerImpl&>(*baseImpl).delegate;
}

void RenderCustomDrawableLayer::evaluate(const style::PropertyEvaluationParameters&) {
    passes = RenderPass::Translucent;
}

void RenderCustomDrawableLayer::update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                                       const std::shared_ptr<UpdateParameters>& updateParameters,
                                       const RenderTree& tree, UniqueChangeRequestVec& changes) {
    // Compared by pointer: the old delegate is closed before the new one is opened, and either may
    // be null.
    if (implDelegate() != delegate) {
        if (delegate)
            delegate->deinitialize();
        delegate = implDelegate();
        if (delegate)
            delegate->initialize();
    }
    if (!delegate)
        return;
    CustomDrawableToolkit toolkit(*this, layerGroup, shaders, context, state, updateParameters, tree, changes);
    delegate->update(toolkit);
}

}  // namespace vdr
