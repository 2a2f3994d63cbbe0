#pragma once

#include <vdr/renderer/layers/held_impl.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/util/immutable.hpp>

#include <memory>

namespace vdr {

// A render layer whose paint properties animate towards their declared values:
// the typed copy of its Impl, its evaluated properties, and the start, step and
// test of its transitions, all driven by Derived::visitPaint(self, visit), which
// lists each animated paint property with its declared one. Each layer's file
// includes painted_render_layer_impl.hpp and instantiates its own base there.
template <class Derived, class Impl, class Properties>
class PaintedRenderLayer : public RenderLayer {
public:
    void transition(const style::TransitionParameters& parameters) override;
    bool isTransitioning() const override;

    const Properties& properties() const { return static_cast<const Properties&>(*evaluatedProperties); }

protected:
    explicit PaintedRenderLayer(const Immutable<style::Layer::Impl>& impl);

    // From the derived constructor, once its animated properties exist.
    void startPaint();

    const Impl& typedImpl() const { return static_cast<const Impl&>(*baseImpl); }

    HeldImpl<Impl> heldImpl;
};

}  // namespace vdr
