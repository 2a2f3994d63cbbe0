#pragma once

#include <QVeldra/export.hpp>

namespace QVeldra {

// The camera of one frame as a custom layer host sees it.
struct Q_VELDRA_EXPORT CustomLayerFrameParameters {
    // Pixels.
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
};

// Implemented by an application that draws into the map with its own OpenGL
// calls, at the layer's place in the layer order. Every call arrives on the
// render thread with the map's OpenGL context current: initialize once before
// the first frame, render once per frame, deinitialize once when the map lets
// go of the layer. After a loss of the OpenGL context the host is destroyed
// without a deinitialize call. Whatever GL state render leaves is put back by
// the map.
class Q_VELDRA_EXPORT CustomLayerHostInterface {
public:
    virtual ~CustomLayerHostInterface();
    virtual void initialize() = 0;
    virtual void render(const CustomLayerFrameParameters& parameters) = 0;
    virtual void deinitialize() = 0;
};

}  // namespace QVeldra
