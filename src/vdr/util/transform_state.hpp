#pragma once

#include <vdr/util/camera_model.hpp>
#include <vdr/util/camera_options.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/map_mode.hpp>
#include <vdr/util/mat4.hpp>
#include <vdr/util/screen_point.hpp>
#include <vdr/util/size.hpp>
#include <vdr/util/transform_state_change.hpp>
#include <vdr/util/view_insets.hpp>

#include <cstdint>
#include <numbers>
#include <optional>

namespace vdr {

struct WorldTileID;

// A point in tile units of zoom z: x east, y south, integers on tile borders.
struct TileCoordinate {
    double x = 0;
    double y = 0;
    double z = 0;
};

// The map camera at one moment, with the matrices derived from it.
// A plain value without thread affinity: each thread works on its own copy.
class TransformState {
public:
    TransformState(ConstrainMode constrainMode = ConstrainMode::HeightOnly,
                   ViewportMode viewportMode = ViewportMode::Default);

    // Setters mark the matrices stale only when the value changes. The three change flags are
    // stored without marking anything.
    void applyProperties(const TransformStateChange& change);
    void setSize(const Size& size);
    void setBearing(double radians);
    void setPitch(double radians);
    void setEdgeInsets(const ViewInsets& insets);
    void setNorthOrientation(NorthOrientation orientation);
    void setGestureInProgress(bool inProgress) { gestureInProgress_ = inProgress; }

    Size getSize() const { return size_; }
    ConstrainMode getConstrainMode() const { return constrainMode_; }
    ViewportMode getViewportMode() const { return viewportMode_; }
    NorthOrientation getNorthOrientation() const { return northOrientation_; }
    double getBearing() const { return bearing_; }
    double getPitch() const { return pitch_; }
    float getFieldOfView() const { return float(fov_); }
    double getScale() const { return scale_; }
    double getMinPitch() const { return minPitch_; }
    double getMaxPitch() const { return maxPitch_; }
    const ViewInsets& getEdgeInsets() const { return edgeInsets_; }
    // Empty for the unbounded world.
    const std::optional<GeoBounds>& getBounds() const { return bounds_; }
    double getXSkew() const { return xSkew_; }
    double getYSkew() const { return ySkew_; }
    bool getAxonometric() const { return axonometric_; }

    bool isRotating() const { return rotating_; }
    bool isScaling() const { return scaling_; }
    bool isPanning() const { return panning_; }
    bool isGestureInProgress() const { return gestureInProgress_; }
    bool isChanging() const { return rotating_ || scaling_ || panning_ || gestureInProgress_; }
    // The centre as a world point relative to the world's centre at the current scale.
    double getX() const { return x_; }
    double getY() const { return y_; }

    // Scale and zoom convert with snapping, so integer zooms survive round trips.
    double getZoom() const;
    std::uint8_t getIntegerZoom() const;
    double getMaxZoom() const;
    // Rises above 0 where a height constraint needs a world at least as tall as the viewport.
    double getMinZoom() const;
    static double zoomScale(double zoom);
    static double scaleZoom(double scale);

    void setCenterZoom(const GeoPoint& location, double zoom);
    void setScaleAndCenterPoint(double scale, ScreenPoint point);
    // Pans so that the location lies under the screen point (bottom-left origin), keeping the zoom.
    void moveGeoPointToScreen(const GeoPoint& location, const ScreenPoint& point);
    void constrainScaleAndPan(double& scale, double& x, double& y) const;
    // True with a new centre when screen constraining moved the camera.
    bool constrainForScreenMode(double& scale, double& latitude, double& longitude) const;
    void fitCameraToBounds(CameraOptions& camera, double& zoom) const;

    GeoPoint getLatLng(bool wrap = false) const;
    // Degrees, the bearing clockwise; the state's insets unless others are given.
    CameraOptions getCameraOptions(const std::optional<ViewInsets>& insets = std::nullopt) const;
    float getCameraToCenterDistance() const;

    // Leaves out untouched for an empty viewport.
    void getProjMatrix(mat4& out, std::uint16_t nearZ = 1, bool aligned = false) const;
    // Throws std::runtime_error when a matrix cannot be inverted.
    void updateMatrix() const;
    const mat4& getProjectionMatrix() const;
    const mat4& getInvertedProjectionMatrix() const;
    mat4 pixelMatrix() const;
    mat4 coordinatePointMatrix(const mat4& projection) const;

    // Screen points have a bottom-left origin; an empty viewport gives zeros.
    ScreenPoint latLngToScreenCoordinate(const GeoPoint& location) const;
    // Points at or above the horizon, whose rays never reach the ground in front of the camera,
    // give the farthest place of their screen column: the one a pixel below the horizon.
    TileCoordinate screenCoordinateToTileCoordinate(const ScreenPoint& point, std::uint8_t zoom) const;
    GeoPoint screenCoordinateToLatLng(const ScreenPoint& point, bool wrap = false) const;

    // Tile units of the tile to world coordinates at the current scale.
    void matrixFor(mat4& out, const WorldTileID& id) const;
    // How much larger things at the top edge of the screen are drawn than at the centre, under the
    // current pitch; 0 for an empty viewport.
    float maxPitchScaleFactor() const;

private:
    void setScale(double scale);
    // A point of the coordinate point matrix's pixels (top-left origin), moved along its screen
    // column to a pixel below the horizon when it is not already that far below it.
    ScreenPoint belowHorizon(const ScreenPoint& point) const;

    std::optional<GeoBounds> bounds_;  // unbounded when empty
    double minScale_ = 1.0;
    double maxScale_ = 4194304.0;
    double minPitch_ = 0.0;
    double maxPitch_ = std::numbers::pi / 3;
    NorthOrientation northOrientation_ = NorthOrientation::Upwards;
    Size size_;
    ConstrainMode constrainMode_;
    ViewportMode viewportMode_;

    double x_ = 0;
    double y_ = 0;
    double bearing_ = 0;
    double scale_ = 1;
    double fov_ = 0.6435011087932844;  // 2 * atan(1 / 3)
    double pitch_ = 0;
    double xSkew_ = 0.0;
    double ySkew_ = 1.0;
    bool axonometric_ = false;
    ViewInsets edgeInsets_;

    bool rotating_ = false;
    bool scaling_ = false;
    bool panning_ = false;
    bool gestureInProgress_ = false;

    // The camera pose and the matrices are caches of the fields above.
    mutable CameraModel camera_;
    double Bc_;
    double Cc_;
    mutable bool dirty_ = true;
    mutable mat4 projectionMatrix_{};
    mutable mat4 invertedProjectionMatrix_{};
    mutable mat4 coordinatePointMatrix_{};
    mutable mat4 invertedCoordinatePointMatrix_{};
};

// World pixels of a world 512 * scale wide (x east, y south, origin north-west); the latitude is
// first limited to the Mercator range.
ScreenPoint projectLatLng(const GeoPoint& location, double scale);
// The inverse of projectLatLng.
GeoPoint unprojectWorldPoint(const ScreenPoint& point, double scale, bool wrap = false);

}  // namespace vdr
