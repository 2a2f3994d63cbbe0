#pragma once

namespace vdr::style {

class Light;

// Told after every change of a light; the style is the one observer.
class LightObserver {
public:
    virtual ~LightObserver() = default;
    virtual void onLightChanged(const Light&) {}
};

}  // namespace vdr::style
