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

double snap(double value) {
    const double rounded = std::round(value);
    return std::abs(rounded - value) < 1e-9 ? rounded : value;
}

}  // namespace

TransformState::TransformState(ConstrainMode constrainMode, ViewportMode viewportMode)
    : constrainMode_(constrainMode), viewportMode_(viewportMode) {
    Bc_ = 512.0 * scale_ / 360.0;
    Cc_ = 512.0 * scale_ / (2 * pi);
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

void TransformState::setScale(double scale) {
    scale_ = scale;
    Bc_ = 512.0 * scale / 360.0;
    Cc_ = 512.0 * scale / (2 * pi);
}

void TransformState::setCenterZoom(const GeoPoint& location, double zoom) {
    const GeoPoint p = clampLatLngToBounds(bounds_, location);
    const double newScale = std::clamp(zoomScale(zoom), minScale_, maxScale_);
    setScale(newScale);
    const double m = std::clamp(std::sin(p.latitude() * pi / 180.0), -0.999999999999999, 0.999999999999999);
    setScaleAndCenterPoint(newScale, {-p.longitude() * Bc_, 0.5 * Cc_ * std::log((1 + m) / (1 - m))});
}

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
    const bool rotated =
        northOrientation_ == NorthOrientation::Rightwards || northOrientation_ == NorthOrientation::Leftwards;
    const double h = rotated ? size_.width : size_.height;
    const double w = rotated ? size_.height : size_.width;
    scale = std::max(scale, h / 512.0);
    const double maxY = (512.0 * scale - h) / 2;
    y = std::clamp(y, -maxY, maxY);
    if (constrainMode_ == ConstrainMode::WidthAndHeight) {
        const double maxX = (512.0 * scale - w) / 2;
        x = std::clamp(x, -maxX, maxX);
    }
}

GeoPoint TransformState::getLatLng(bool wrap) const {
    return GeoPoint((2 * std::atan(std::exp(y_ / Cc_)) - pi / 2) * 180.0 / pi, -x_ / Bc_, wrap);
}

float TransformState::getCameraToCenterDistance() const {
    return float(0.5 * size_.height / std::tan(fov_ / 2));
}

void TransformState::getProjMatrix(mat4& out, std::uint16_t nearZ, bool aligned) const {
    if (size_.isEmpty())
        return;
    const double width = size_.width;
    const double height = size_.height;

    const double distance = float(0.5 * height / std::tan(fov_ / 2));
    const double offsetX = 0.5 * (edgeInsets_.left() - edgeInsets_.right());
    const double offsetY = 0.5 * (edgeInsets_.top() - edgeInsets_.bottom());
    const double tanFovAboveCenter = (0.5 * height + offsetY) / (1.5 * height);
    const double farZ = distance / (1 - tanFovAboveCenter * std::tan(pitch_)) * 1.01;

    if (minScale_ <= scale_ && scale_ <= maxScale_) {
        camera_.setOrientation(pitch_, bearing_);
        const double worldSize = 512.0 * scale_;
        const vec3 f = camera_.forward();
        camera_.setPosition((worldSize / 2 - x_ - f[0] * distance) / worldSize,
                            (worldSize / 2 - y_ - f[1] * distance) / worldSize, -f[2] * distance / worldSize);
    }

    const mat4 worldToCamera = camera_.worldToCamera(scale_, viewportMode_ == ViewportMode::FlippedY);
    mat4 cameraToClip = cameraToClipPerspective(float(fov_), width / height, nearZ, farZ);
    // Moves the vanishing point to the focal point of the insets.
    cameraToClip[8] = -offsetX * 2 / width;
    cameraToClip[9] = offsetY * 2 / height;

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

    if (aligned) {
        // Snaps raster tiles to the pixel grid.
        const double worldSize = 512.0 * scale_;
        const double dx = x_ - worldSize / 2;
        const double dy = y_ - worldSize / 2;
        const double xShift = double(size_.width % 2) / 2;
        const double yShift = double(size_.height % 2) / 2;
        const double c = std::cos(bearing_);
        const double s = std::sin(bearing_);
        double dxa = c * xShift - std::fmod(dx, 1.0) + s * yShift;
        double dya = c * yShift - std::fmod(dy, 1.0) + s * xShift;
        if (dxa > 0.5)
            dxa -= 1;
        if (dya > 0.5)
            dya -= 1;
        translateMat4(out, out, dxa, dya, 0);
    }
}

void TransformState::updateMatrix() const {
    if (!dirty_ || size_.isEmpty())
        return;
    getProjMatrix(projectionMatrix_);
    coordinatePointMatrix_ = coordinatePointMatrix(projectionMatrix_);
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

mat4 TransformState::pixelMatrix() const {
    mat4 m;
    identityMat4(m);
    scaleMat4(m, m, size_.width / 2.0, -(size_.height / 2.0), 1);
    translateMat4(m, m, 1, -1, 0);
    return m;
}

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
    const double lat = std::clamp(location.latitude(), -maxMercatorLatitude, maxMercatorLatitude);
    const double k = scale_ / 360.0;
    vec4 p{k * (location.longitude() + 180.0), k * (180.0 - std::log(std::tan(pi / 4 + lat * pi / 360.0)) * 180.0 / pi),
           0, 1};
    transformVec4(p, p, coordinatePointMatrix_);
    return {p[0] / p[3], size_.height - p[1] / p[3]};
}

TileCoordinate TransformState::screenCoordinateToTileCoordinate(const ScreenPoint& point, std::uint8_t zoom) const {
    if (size_.isEmpty())
        return {0, 0, 0};
    updateMatrix();
    const double flippedY = size_.height - point.y;
    vec4 p0{point.x, flippedY, 0, 1};
    vec4 p1{point.x, flippedY, 1, 1};
    transformVec4(p0, p0, invertedCoordinatePointMatrix_);
    transformVec4(p1, p1, invertedCoordinatePointMatrix_);
    for (int i = 0; i < 3; ++i) {
        p0[i] /= p0[3];
        p1[i] /= p1[3];
    }
    const double t = p0[2] == p1[2] ? 0 : (0 - p0[2]) / (p1[2] - p0[2]);
    const double k = std::pow(2.0, zoom) / scale_;
    return {(p0[0] + t * (p1[0] - p0[0])) * k, (p0[1] + t * (p1[1] - p0[1])) * k, double(zoom)};
}

void TransformState::matrixFor(mat4& out, const WorldTileID& id) const {
    const std::int64_t tiles = std::int64_t(1) << id.canonical.z;
    const double s = 512.0 * scale_ / double(tiles);
    identityMat4(out);
    translateMat4(out, out, double(std::int64_t(id.canonical.x) + std::int64_t(id.wrap) * tiles) * s,
                  double(id.canonical.y) * s, 0);
    scaleMat4(out, out, s / 8192.0, s / 8192.0, 1);
}

float TransformState::maxPitchScaleFactor() const {
    if (size_.isEmpty())
        return 0;
    const TileCoordinate corner = screenCoordinateToTileCoordinate(ScreenPoint{0, double(size_.height)}, 0);
    vec4 p{corner.x * scale_, corner.y * scale_, 0, 1};
    transformVec4(p, p, coordinatePointMatrix_);
    return float(p[3]) / getCameraToCenterDistance();
}

}  // namespace vdr
