#pragma once

#include <vdr/style/property_value.hpp>
#include <vdr/style/transition_options.hpp>
#include <vdr/util/color.hpp>
#include <vdr/util/immutable.hpp>
#include <vdr/util/light_position.hpp>
#include <vdr/util/style_types.hpp>

namespace vdr::style {

class LightObserver;

// The style's one light. Used on the map thread only; the renderer reads the
// published Impl, which a change never edits but replaces with a new copy.
class Light {
public:
    class Impl;

    Light();
    Light(const Light&);
    Light& operator=(const Light&);
    ~Light();

    // Null restores the observer that does nothing.
    void setObserver(LightObserver* observer);

    void setAnchor(StyleValue<LightAnchorType> value);
    void setAnchorTransition(const TransitionTiming& timing);
    void setPosition(StyleValue<LightPosition> value);
    void setPositionTransition(const TransitionTiming& timing);
    void setColor(StyleValue<Color> value);
    void setColorTransition(const TransitionTiming& timing);
    void setIntensity(StyleValue<float> value);
    void setIntensityTransition(const TransitionTiming& timing);

    const Immutable<Impl>& impl() const { return impl_; }

private:
    Mutable<Impl> mutableImpl() const;
    // Edits a fresh copy of the Impl, publishes it and tells the observer.
    template <typename Edit>
    void change(Edit edit);

    Immutable<Impl> impl_;
    LightObserver* observer;
};

}  // namespace vdr::style
