#pragma once

#include <vdr/util/mat4.hpp>

namespace vdr {

class TransformState;

namespace style {

// The camera of one frame as an application drawing a custom layer sees it.
struct CustomLayerRenderState {
    double width = 0;
    double height = 0;
    // Of the map centre, in degrees.
    double latitude = 0;
    double longitude = 0;
    double zoom = 0;
    // Degrees, clockwise.
    double bearing = 0;
    // Radians.
    double pitch = 0;
    // Vertical, in radians.
    double fieldOfView = 0;
    mat4 projectionMatrix{};
};

CustomLayerRenderState makeCustomLayerRenderState(const TransformState& state);

// What an embedding application implements to draw a custom layer with its own
// graphics calls. The engine keeps it in a shared pointer and calls it on the
// render thread only: initialize before the first render, render once per
// frame, then exactly one of deinitialize or contextLost (after the graphics
// context was lost, when nothing may be freed through it).
class CustomLayerDelegate {
public:
    virtual ~CustomLayerDelegate() = default;
    virtual void initialize() = 0;
    virtual void render(const CustomLayerRenderState& state) = 0;
    virtual void contextLost() = 0;
    virtual void deinitialize() = 0;
};

}  // namespace style
}  // namespace vdr
