#pragma once

#include <vdr/style/animated_property.hpp>
#include <vdr/style/light.hpp>

namespace vdr::style {

// The light's four declared values with their transitions; an undefined value
// takes its default when the renderer evaluates the light. Never changed once
// published, so the render thread reads it while the map thread moves on.
class Light::Impl {
public:
    // All four values undefined, each with the default timing; a new object each call.
    static Immutable<Impl> makeDefault();

    DeclaredProperty<LightAnchorType> anchor;
    DeclaredProperty<LightPosition> position;
    DeclaredProperty<Color> color;
    DeclaredProperty<float> intensity;
};

}  // namespace vdr::style
