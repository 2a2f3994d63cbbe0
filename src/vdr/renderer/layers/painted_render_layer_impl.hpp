/*
 * Bodies of the base template that runs a layer's paint transitions. Start, step and test each
 * hand a different visitor to Derived::visitPaint, so one property list in the derived layer
 * serves all three.
 */
#pragma once

#include <vdr/renderer/layers/painted_render_layer.hpp>
#include <vdr/renderer/layers/transition_step.hpp>

namespace vdr {

template <class Derived, class Impl, class Properties>
PaintedRenderLayer<Derived, Impl, Properties>::PaintedRenderLayer(const Immutable<style::Layer::Impl>& impl)
    : RenderLayer(std::make_shared<Properties>(staticImmutableCast<Impl>(impl))), heldImpl(impl) {}

template <class Derived, class Impl, class Properties>
void PaintedRenderLayer<Derived, Impl, Properties>::startPaint() {
    Derived::visitPaint(static_cast<Derived&>(*this), startAtDeclared);
    propertyDependencies = typedImpl().expressionDependencies();
}

template <class Derived, class Impl, class Properties>
void PaintedRenderLayer<Derived, Impl, Properties>::transition(const style::TransitionParameters& parameters) {
    Derived::visitPaint(static_cast<Derived&>(*this), transitionStep(parameters));
    // Read again from the current baseImpl, so that a replaced Impl's expressions count from this
    // transition on.
    propertyDependencies = typedImpl().expressionDependencies();
}

template <class Derived, class Impl, class Properties>
bool PaintedRenderLayer<Derived, Impl, Properties>::isTransitioning() const {
    TransitionFinder finder;
    // The const cast makes visitPaint deduce a const Self, so the finder gets the animated
    // properties read-only.
    Derived::visitPaint(static_cast<const Derived&>(*this), finder);
    return finder.found;
}

}  // namespace vdr
