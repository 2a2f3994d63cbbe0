#pragma once

#include <vdr/map/camera_animation.hpp>
#include <vdr/util/camera_options.hpp>
#include <vdr/util/transform_state.hpp>

#include <cstdint>
#include <functional>
#include <optional>

namespace vdr {

class TransformObserver;

// The camera controller: turns camera requests into state changes, at once or as a transition
// that advanceTransitions moves on. Screen points have a top-left origin here.
// Lives on the map thread; callers reach it only there.
class Transform {
public:
    // The clock gives "now" when a transition starts; the map passes frame times itself.
    using Clock = std::function<TimePoint()>;
    static TimePoint steadyNow();

    explicit Transform(TransformObserver& observer, ConstrainMode constrainMode = ConstrainMode::HeightOnly,
                       ViewportMode viewportMode = ViewportMode::Default, Clock clock = &Transform::steadyNow);
    // Starts from a copy of a state, with no transition; for camera fitting on a side copy.
    Transform(TransformObserver& observer, const TransformState& state, Clock clock = &Transform::steadyNow);
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    const TransformState& getState() const { return state_; }

    // Throws std::runtime_error for an empty size.
    void resize(std::uint32_t width, std::uint32_t height);

    void jumpTo(const CameraOptions& camera);
    void easeTo(const CameraOptions& camera, const CameraAnimation& animation = {});
    // Zooms out and back in along the shortest path in screenfuls.
    void flyTo(const CameraOptions& camera, const CameraAnimation& animation = {}, bool linearZoom = false);
    // A move by a non-finite offset is dropped, with only the finish callback.
    void moveBy(const ScreenPoint& offset, const CameraAnimation& animation = {});
    void rotateBy(const ScreenPoint& first, const ScreenPoint& second, const CameraAnimation& animation = {});

    void setNorthOrientation(NorthOrientation orientation);
    void setGestureInProgress(bool inProgress);

    void advanceTransitions(TimePoint now);
    void cancelTransition();
    bool isTransitioning() const { return bool(transitionFrameFn_); }

    CameraOptions getCameraOptions(const std::optional<ViewInsets>& insets = std::nullopt) const;
    double getZoom() const { return state_.getZoom(); }
    double getBearing() const { return state_.getBearing(); }
    double getPitch() const { return state_.getPitch(); }
    GeoPoint getLatLng(bool wrap = false) const { return state_.getLatLng(wrap); }
    NorthOrientation getNorthOrientation() const { return state_.getNorthOrientation(); }
    ConstrainMode getConstrainMode() const { return state_.getConstrainMode(); }
    ViewportMode getViewportMode() const { return state_.getViewportMode(); }

    ScreenPoint latLngToScreenCoordinate(const GeoPoint& location) const;
    GeoPoint screenCoordinateToLatLng(const ScreenPoint& point, bool wrap = false) const;

    // The largest pitch, in radians, at which the horizon stays out of the viewport.
    double maxPitchForInsets(const ViewInsets& insets) const;

private:
    using Frame = std::function<void(double)>;
    void beginTransition(const CameraOptions& camera, const CameraAnimation& animation, Frame frame, Duration duration);
    // Applies the state's constraint to its own scale and centre.
    void constrainScaleAndPan();
    void setChangeFlags(bool panning, bool scaling, bool rotating);
    // Radians, the state's value where the camera has none.
    double requestedBearing(const CameraOptions& camera) const;
    double requestedPitch(const CameraOptions& camera) const;
    // Clamps zoom and pitch and brings the target and current bearings next to each other.
    void limitTarget(double& zoom, double& pitch, double& bearing);
    // The bearing, insets and pitch steps shared by eases and flights.
    void applyAngles(double t, double startBearing, double bearing, const ViewInsets& startInsets,
                     const ViewInsets& insets, double startPitch, double pitch);

    TransformObserver& observer_;
    TransformState state_;
    Clock clock_;
    TimePoint transitionStart_{};
    Duration transitionDuration_{};
    std::function<bool(TimePoint)> transitionFrameFn_;
    std::function<void()> transitionFinishFn_;
};

// The angle, as close to anchor as a multiple of 2 pi allows; 0 when either is NaN.
double nearestEquivalentAngle(double angle, double anchor);

}  // namespace vdr
