#pragma once

#include <vdr/map/camera_change_mode.hpp>

namespace vdr {

// Told by the camera controller when the camera starts, keeps and stops changing; called on the
// map thread, inside the controller's calls.
class TransformObserver {
public:
    virtual ~TransformObserver() = default;

    // Serves controllers that nobody observes.
    static TransformObserver& nullObserver();

    virtual void onCameraWillChange(CameraChangeMode) {}
    virtual void onCameraIsChanging() {}
    virtual void onCameraDidChange(CameraChangeMode) {}
};

}  // namespace vdr
