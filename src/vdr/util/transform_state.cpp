/*
 * Keeps the map camera as a scale, a pixel offset of the world, a bearing and a pitch, and
 * converts between geographic points, world pixels and the screen. Changes mark the cached
 * matrices dirty, and the next conversion rebuilds them and their inverses in updateMatrix. Going
 * to the screen is one matrix product; coming back casts a ray through the pixel onto the ground,
 * after pulling the pixel below the horizon. The offsets x_ and y_ are pixels at the current
 * scale, so a change of scale has to come with matching offsets.
 */
#include <vdr/util/transform_state.hpp>

#include <vdr/util/tile_id.hpp>
#include <vdr/util/tile_projection.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vdr {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double ln2 = 0.6931471805599453;

// How far below the horizon, in pixels, screen points at it or above it are put. The ground there is
// never reached, and places within a pixel of the horizon lie too far off to be told apart.
constexpr double horizonMargin = 1.0;

// Removes the rounding noise of log and pow around whole numbers. Without it a zoom computed as
// 2.9999999999 would be truncated to 2 by getIntegerZoom.
double snap(double value) {
    const double rounded = std::round(value);
    return std::abs(rounded - value) < 1e-9 ? rounded : value;
}

}  // namespace

TransformState::TransformState(ConstrainMode constrainMode, ViewportMode viewportMode)
    : constrainMode_(constrainMode), viewportMode_(viewportMode) {
    // Derived from the initial scale so that getLatLng, which divides by both, works before any
    // setter has run.
    Bc_ = 512.0 * scale_ / 360.0;
    Cc_ = 512.0 * scale_ / (2 * pi);
}

// Stores the given fields as they are, without the limits that setScaleAndCenterPoint applies, so
// x, y and scale must already fit together. Values equal to the current ones leave the matrices
// valid, and so do the three gesture flags, which no matrix uses.
void TransformState::applyProperties(const TransformStateChange& change) {
    auto store = [this](auto& field, const auto& value) {
        if (value && !(field == *value)) {
            field = *value;
            dirty_ = true;
        }
    };
    store(x_, change.x);
    store(y_, change.y);
    store(bearing_, change.bearing);
    // Scale cannot go through store: setScale must refresh Bc_ and Cc_ with it, and it leaves
    // marking the state dirty to its caller.
    if (change.scale && scale_ != *change.scale) {
        setScale(*change.scale);
        dirty_ = true;
    }
    store(pitch_, change.pitch);
    store(xSkew_, change.xSkew);
    store(ySkew_, change.ySkew);
    store(axonometric_, change.axonometric);
    if (change.panning)
        panning_ = *change.panning;
    if (change.scaling)
        scaling_ = *change.scaling;
    if (change.rotating)
        rotating_ = *change.rotating;
    if (change.edgeInsets)
        setEdgeInsets(*change.edgeInsets);
    store(size_, change.size);
    store(constrainMode_, change.constrain);
    store(northOrientation_, change.northOrientation);
    store(viewportMode_, change.viewportMode);
}

void TransformState::setSize(const Size& size) {
    if (size_ == size)
        return;
    size_ = size;
    dirty_ = true;
}

void TransformState::setBearing(double radians) {
    if (bearing_ == radians)
        return;
    bearing_ = radians;
    dirty_ = true;
}

void TransformState::setPitch(double radians) {
    if (pitch_ == radians)
        return;
    pitch_ = radians;
    dirty_ = true;
}

void TransformState::setEdgeInsets(const ViewInsets& insets) {
    if (edgeInsets_ == insets)
        return;
    edgeInsets_ = insets;
    dirty_ = true;
}

void TransformState::setNorthOrientation(NorthOrientation orientation) {
    if (northOrientation_ == orientation)
        return;
    northOrientation_ = orientation;
    dirty_ = true;
}

double TransformState::scaleZoom(double scale) {
    return snap(std::log(scale) / ln2);
}

double TransformState::zoomScale(double zoom) {
    return snap(std::pow(2.0, zoom));
}

double TransformState::getZoom() const {
    return scaleZoom(scale_);
}

std::uint8_t TransformState::getIntegerZoom() const {
    return std::uint8_t(getZoom());
}

double TransformState::getMaxZoom() const {
    return scaleZoom(maxScale_);
}

// Runs the constraint on copies to learn the smallest scale it would accept. With a viewport 1024
// pixels high, a minScale_ of 1 and height constrained, the scale rises to 2 and the result is
// zoom 1.
double TransformState::getMinZoom() const {
    double scale = minScale_;
    double x = x_;
    double y = y_;
    constrainScaleAndPan(scale, x, y);
    return scaleZoom(scale);
}

// Bc_ is world pixels per degree of longitude and Cc_ world pixels per radian. The offsets and
// dirty_ are left alone, so callers must see to both.
void TransformState::setScale(double scale) {
    scale_ = scale;
    Bc_ = 512.0 * scale / 360.0;
    Cc_ = 512.0 * scale / (2 * pi);
}

void TransformState::setCenterZoom(const GeoPoint& location, double zoom) {
    const GeoPoint p = clampLatLngToBounds(bounds_, location);
    const double newScale = std::clamp(zoomScale(zoom), minScale_, maxScale_);
    // Must come before the offsets are computed, since they use Bc_ and Cc_ of the new scale.
    setScale(newScale);
    // Keeps the sine off -1 and 1, where the logarithm below would be infinite at the poles.
    const double m = std::clamp(std::sin(p.latitude() * pi / 180.0), -0.999999999999999, 0.999999999999999);
    // The offsets say how far the world is shifted, so x has the opposite sign of the longitude:
    // at scale 1, 90 degrees east gives x = -128. North gives a positive y.
    setScaleAndCenterPoint(newScale, {-p.longitude() * Bc_, 0.5 * Cc_ * std::log((1 + m) / (1 - m))});
}

// The constraint may raise the scale and move the point, so it runs on the parameters first and
// the members take its results.
void TransformState::setScaleAndCenterPoint(double scale, ScreenPoint point) {
    constrainScaleAndPan(scale, point.x, point.y);
    setScale(scale);
    x_ = point.x;
    y_ = point.y;
    dirty_ = true;
}

void TransformState::constrainScaleAndPan(double& scale, double& x, double& y) const {
    if (constrainMode_ == ConstrainMode::None || constrainMode_ == ConstrainMode::Screen)
        return;
    // With north to the side, the world's north-south extent runs along the screen's width, so the
    // two sizes swap roles.
    const bool rotated =
        northOrientation_ == NorthOrientation::Rightwards || northOrientation_ == NorthOrientation::Leftwards;
    const double h = rotated ? size_.width : size_.height;
    const double w = rotated ? size_.height : size_.width;
    if (scale < h / 512.0) {
        // The centre is a point of the world at this scale: it grows with the world, so the camera
        // stays over the same place.
        const double factor = (h / 512.0) / scale;
        scale = h / 512.0;
        x *= factor;
        y *= factor;
    }
    // Half of what the world's height exceeds the viewport's: scale 2 and h 512 allow offsets of
    // -256 to 256. The step above made the world at least h high, so the range is not inverted.
    const double maxY = (512.0 * scale - h) / 2;
    y = std::clamp(y, -maxY, maxY);
    if (constrainMode_ == ConstrainMode::WidthAndHeight) {
        const double maxX = (512.0 * scale - w) / 2;
        x = std::clamp(x, -maxX, maxX);
    }
}

bool TransformState::constrainForScreenMode(double& scale, double& latitude, double& longitude) const {
    if (constrainMode_ != ConstrainMode::Screen)
        return false;
    double zoom = scaleZoom(scale);
    CameraOptions camera;
    fitCameraToBounds(camera, zoom);
    scale = zoomScale(zoom);
    if (!camera.center)
        return false;
    latitude = camera.center->latitude();
    longitude = camera.center->longitude();
    return true;
}

void TransformState::fitCameraToBounds(CameraOptions& /*camera*/, double& /*zoom*/) const {
    // Fitting keeps a bounded box over the whole viewport in screen mode. Nothing bounds the
    // camera (the world stays unbounded), so there is never a box to fit.
}

// Moves the centre by the world-pixel offset from the place now under the screen point to the
// wanted location. With the centre at x 100, the location at 130 and 120 under the point, the new
// centre is 110. The limits in setCenterZoom can still shift the result.
void TransformState::moveGeoPointToScreen(const GeoPoint& location, const ScreenPoint& point) {
    const ScreenPoint c = projectLatLng(getLatLng(), scale_);
    const ScreenPoint l = projectLatLng(location, scale_);
    const ScreenPoint a = projectLatLng(screenCoordinateToLatLng(point), scale_);
    setCenterZoom(unprojectWorldPoint({c.x + l.x - a.x, c.y + l.y - a.y}, scale_), getZoom());
}

// Inverts the formulas of setCenterZoom: y_ = 0 is the equator, and x_ = -128 at scale 1 is 90
// degrees east.
GeoPoint TransformState::getLatLng(bool wrap) const {
    return GeoPoint((2 * std::atan(std::exp(y_ / Cc_)) - pi / 2) * 180.0 / pi, -x_ / Bc_, wrap);
}

CameraOptions TransformState::getCameraOptions(const std::optional<ViewInsets>& insets) const {
    CameraOptions camera;
    camera.center = getLatLng();
    camera.padding = insets ? *insets : edgeInsets_;
    camera.zoom = getZoom();
    // The stored angle has the opposite sense to the camera option: a bearing_ of pi / 2 is
    // reported as -90 degrees. Pitch keeps its sign.
    camera.bearing = -bearing_ * 180.0 / pi;
    camera.pitch = pitch_ * 180.0 / pi;
    return camera;
}

// The distance, in pixels, at which the viewport's height exactly fills the field of view.
float TransformState::getCameraToCenterDistance() const {
    return float(0.5 * size_.height / std::tan(fov_ / 2));
}

void TransformState::getProjMatrix(mat4& out, std::uint16_t nearZ, bool aligned) const {
    // An empty viewport leaves out untouched; going on would divide by a zero width or height.
    if (size_.isEmpty())
        return;
    const double width = size_.width;
    const double height = size_.height;

    // Narrowed to float as in getCameraToCenterDistance, so both work with the same value.
    const double distance = float(0.5 * height / std::tan(fov_ / 2));
    const double offsetX = 0.5 * (edgeInsets_.left() - edgeInsets_.right());
    const double offsetY = 0.5 * (edgeInsets_.top() - edgeInsets_.bottom());
    const double tanFovAboveCenter = (0.5 * height + offsetY) / (1.5 * height);
    // Depth at which the ray through the top edge meets the ground, plus one percent. With equal
    // insets the tangent is 1/3, so a pitch of 45 degrees gives 1.5 times the distance before the
    // margin. The product of the tangents has to stay below 1.
    const double farZ = distance / (1 - tanFovAboveCenter * std::tan(pitch_)) * 1.01;

    // Outside the scale limits the camera keeps its last pose.
    if (minScale_ <= scale_ && scale_ <= maxScale_) {
        camera_.setOrientation(pitch_, bearing_);
        const double worldSize = 512.0 * scale_;
        const vec3 f = camera_.forward();
        // Starts at the ground point in the centre and backs off along the view direction, in
        // fractions of the world's size. At scale 1 with x_ = -128 the ground point is (256 + 128)
        // / 512 = 0.75, which is 90 degrees east.
        camera_.setPosition((worldSize / 2 - x_ - f[0] * distance) / worldSize,
                            (worldSize / 2 - y_ - f[1] * distance) / worldSize, -f[2] * distance / worldSize);
    }

    const mat4 worldToCamera = camera_.worldToCamera(scale_, viewportMode_ == ViewportMode::FlippedY);
    mat4 cameraToClip = cameraToClipPerspective(float(fov_), width / height, nearZ, farZ);
    if (!axonometric_) {
        // Moves the vanishing point to the focal point of the insets.
        cameraToClip[8] = -offsetX * 2 / width;
        cameraToClip[9] = offsetY * 2 / height;
    }

    switch (northOrientation_) {
        case NorthOrientation::Rightwards:
            rotateZMat4(cameraToClip, cameraToClip, -pi / 2);
            break;
        case NorthOrientation::Downwards:
            rotateZMat4(cameraToClip, cameraToClip, -pi);
            break;
        case NorthOrientation::Leftwards:
            rotateZMat4(cameraToClip, cameraToClip, pi / 2);
            break;
        case NorthOrientation::Upwards:
            break;
    }

    multiplyMat4(out, cameraToClip, worldToCamera);

    if (axonometric_) {
        const double latitude = std::clamp(getLatLng().latitude(), -maxMercatorLatitude, maxMercatorLatitude);
        const double zoom = std::clamp(getZoom(), 0.0, 25.5);
        const double pixelsPerMeter =
            512.0 * std::pow(2.0, zoom) / (std::cos(latitude * pi / 180.0) * 2 * pi * 6378137.0);
        // Replaces what height contributes to the result: it shifts x and y by the skews, and with
        // element 11 at zero it no longer enters w, so tall things get no perspective.
        out[8] = xSkew_ * pixelsPerMeter;
        out[9] = ySkew_ * pixelsPerMeter;
        out[11] = 0;
    }

    if (aligned) {
        // Snaps raster tiles to the pixel grid.
        const double worldSize = 512.0 * scale_;
        const double dx = x_ - worldSize / 2;
        const double dy = y_ - worldSize / 2;
        const double xShift = double(size_.width % 2) / 2;
        const double yShift = double(size_.height % 2) / 2;
        const double c = std::cos(bearing_);
        const double s = std::sin(bearing_);
        // Shifts the map by the fractional part of its offset. With bearing 0 and an even width,
        // dx = -255.25 gives a shift of 0.25, while -255.75 gives 0.75, brought down to -0.25 by
        // the step below. An odd viewport side has its centre in the middle of a pixel, hence the
        // extra half.
        double dxa = c * xShift - std::fmod(dx, 1.0) + s * yShift;
        double dya = c * yShift - std::fmod(dy, 1.0) + s * xShift;
        if (dxa > 0.5)
            dxa -= 1;
        if (dya > 0.5)
            dya -= 1;
        translateMat4(out, out, dxa, dya, 0);
    }
}

// Order matters: the coordinate matrix is built from the new projection, and the inverses from
// both. It is reached from const methods, so even reading a state may write its cached matrices
// and camera. With an empty viewport the old matrices stay and the state remains dirty.
void TransformState::updateMatrix() const {
    if (!dirty_ || size_.isEmpty())
        return;
    getProjMatrix(projectionMatrix_);
    coordinatePointMatrix_ = coordinatePointMatrix(projectionMatrix_);
    // invertMat4 reports failure with true. dirty_ is cleared last, so after a throw the next
    // reader tries again instead of using half-updated matrices.
    if (invertMat4(invertedProjectionMatrix_, projectionMatrix_)) {
        throw std::runtime_error("failed to invert projectionMatrix");
    }
    if (invertMat4(invertedCoordinatePointMatrix_, coordinatePointMatrix_)) {
        throw std::runtime_error("failed to invert coordinatePointMatrix");
    }
    dirty_ = false;
}

const mat4& TransformState::getProjectionMatrix() const {
    updateMatrix();
    return projectionMatrix_;
}

const mat4& TransformState::getInvertedProjectionMatrix() const {
    updateMatrix();
    return invertedProjectionMatrix_;
}

// Maps clip space to pixels counted from the top left: for 800 by 600, (-1, 1) becomes (0, 0) and
// (1, -1) becomes (800, 600).
mat4 TransformState::pixelMatrix() const {
    mat4 m;
    identityMat4(m);
    scaleMat4(m, m, size_.width / 2.0, -(size_.height / 2.0), 1);
    translateMat4(m, m, 1, -1, 0);
    return m;
}

// Takes ground points in units of 512 world pixels, which is why callers divide by 512 first.
mat4 TransformState::coordinatePointMatrix(const mat4& projection) const {
    mat4 m = projection;
    scaleMat4(m, m, 512, 512, 1);
    multiplyMat4(m, pixelMatrix(), m);
    return m;
}

ScreenPoint TransformState::latLngToScreenCoordinate(const GeoPoint& location) const {
    if (size_.isEmpty())
        return {};
    updateMatrix();
    const ScreenPoint world = projectLatLng(location, scale_);
    vec4 p{world.x / 512.0, world.y / 512.0, 0, 1};
    transformVec4(p, p, coordinatePointMatrix_);
    // The division by w applies the perspective; the subtraction turns a y counted from the top
    // into one counted from the bottom edge.
    return {p[0] / p[3], size_.height - p[1] / p[3]};
}

// Unprojects the pixel at two depths and finds where the line between them crosses height 0. The
// input y is counted from the bottom edge, as latLngToScreenCoordinate returns it. The result is
// fractional and may lie outside the world's tiles.
TileCoordinate TransformState::screenCoordinateToTileCoordinate(const ScreenPoint& point, std::uint8_t zoom) const {
    if (size_.isEmpty())
        return {0, 0, 0};
    updateMatrix();
    const ScreenPoint below = belowHorizon({point.x, size_.height - point.y});
    vec4 p0{below.x, below.y, 0, 1};
    vec4 p1{below.x, below.y, 1, 1};
    transformVec4(p0, p0, invertedCoordinatePointMatrix_);
    transformVec4(p1, p1, invertedCoordinatePointMatrix_);
    for (int i = 0; i < 3; ++i) {
        p0[i] /= p0[3];
        p1[i] /= p1[3];
    }
    // Heights of 4 and -4 give t = 0.5, halfway along the line. Equal heights would divide by
    // zero, so the first point is taken.
    const double t = p0[2] == p1[2] ? 0 : (0 - p0[2]) / (p1[2] - p0[2]);
    // The world is scale_ units wide here and 2^zoom tiles wide in the result: at scale 4 and zoom
    // 3, k is 2, and the middle at 2 becomes tile coordinate 4.
    const double k = std::pow(2.0, zoom) / scale_;
    return {(p0[0] + t * (p1[0] - p0[0])) * k, (p0[1] + t * (p1[1] - p0[1])) * k, double(zoom)};
}

ScreenPoint TransformState::belowHorizon(const ScreenPoint& point) const {
    // The ray through a pixel is the inverse image of (x, y, z, 1) for all z; the eye is that of
    // (0, 0, 1, 0). The ray meets the ground where the homogeneous height is 0, in front of the eye
    // when w is positive there. That w is affine in the pixel: its zero line is the horizon, and its
    // gradient points from the horizon down along the screen column (the camera never rolls).
    const mat4& m = invertedCoordinatePointMatrix_;
    if (m[10] == 0)
        return point;
    // Eliminates z: solving the height row for 0 and putting that z into the w row leaves w
    // depending on the pixel alone, with gx and gy as its slopes.
    const double k = m[11] / m[10];
    const double gx = m[3] - m[2] * k;
    const double gy = m[7] - m[6] * k;
    const double length = std::hypot(gx, gy);
    // Looking straight down, w is the same at every pixel and there is no horizon to stay below.
    if (!(length > 0) || !std::isfinite(length))
        return point;
    // Dividing by the slope turns w into pixels below the horizon. A point at -4 is then moved by
    // 5 pixels, to end up 1 pixel below it.
    const double depth = (m[15] - m[14] * k + gx * point.x + gy * point.y) / length;
    if (!(depth < horizonMargin))
        return point;
    const double shift = (horizonMargin - depth) / length;
    return {point.x + gx * shift, point.y + gy * shift};
}

GeoPoint TransformState::screenCoordinateToLatLng(const ScreenPoint& point, bool wrap) const {
    const TileCoordinate t = screenCoordinateToTileCoordinate(point, 0);
    // At zoom 0 the tile coordinates run from 0 to 1 across the world, and a scale of 1/512 makes
    // the world 1 wide to match.
    return unprojectWorldPoint({t.x, t.y}, 1.0 / 512.0, wrap);
}

// Takes tile units to world pixels. At scale 2, tile 0 of zoom 1 in wrap 1 has s = 512 and starts
// at x = 1024, one whole world to the east.
void TransformState::matrixFor(mat4& out, const WorldTileID& id) const {
    const std::int64_t tiles = std::int64_t(1) << id.canonical.z;
    const double s = 512.0 * scale_ / double(tiles);
    identityMat4(out);
    translateMat4(out, out, double(std::int64_t(id.canonical.x) + std::int64_t(id.wrap) * tiles) * s,
                  double(id.canonical.y) * s, 0);
    scaleMat4(out, out, s / 8192.0, s / 8192.0, 1);
}

// Compares the depth of the ground at the top left corner with that of the centre; y is the full
// height because screen y counts from the bottom.
float TransformState::maxPitchScaleFactor() const {
    if (size_.isEmpty())
        return 0;
    const ScreenPoint corner = projectLatLng(screenCoordinateToLatLng(ScreenPoint{0, double(size_.height)}), scale_);
    vec4 p{corner.x / 512.0, corner.y / 512.0, 0, 1};
    transformVec4(p, p, coordinatePointMatrix_);
    return float(p[3]) / getCameraToCenterDistance();
}

// World pixels from the north-west corner: at scale 1, longitude 0 on the equator is (256, 256).
// Latitude is limited first because the tangent grows without bound towards the pole.
ScreenPoint projectLatLng(const GeoPoint& location, double scale) {
    const double lat = std::clamp(location.latitude(), -maxMercatorLatitude, maxMercatorLatitude);
    const double k = scale * 512.0 / 360.0;
    return {k * (location.longitude() + 180.0),
            k * (180.0 - std::log(std::tan(pi / 4 + lat * pi / 360.0)) * 180.0 / pi)};
}

// Inverse of projectLatLng within the Mercator range: (256, 256) at scale 1 gives latitude 0 and
// longitude 0.
GeoPoint unprojectWorldPoint(const ScreenPoint& point, double scale, bool wrap) {
    const double worldSize = 512.0 * scale;
    const double longitude = point.x * 360.0 / worldSize - 180.0;
    const double latitude = std::atan(std::exp((180.0 - point.y * 360.0 / worldSize) * pi / 180.0)) * 360.0 / pi - 90.0;
    return GeoPoint(latitude, longitude, wrap);
}

}  // namespace vdr
