/*
 * Moves the camera, at once or over several frames, and tells the observer when a change starts,
 * goes on and ends. easeTo and flyTo work out the target and give beginTransition a closure that
 * sets the camera for a progress from 0 to 1. beginTransition runs it once, or stores it for
 * advanceTransitions, which must then be called for each frame. A frame function and a finish
 * function hold the running transition; they are moved out of their members before being called,
 * so callbacks may start new requests.
 */
#include <vdr/map/transform.hpp>

#include <vdr/map/transform_observer.hpp>
#include <vdr/util/saturating_cast.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace vdr {

namespace {

constexpr double pi = std::numbers::pi;

// Written so that, for finite values, t = 0 gives exactly a and t = 1 exactly b, without a
// rounding remainder at the end.
double lerp(double a, double b, double t) {
    return t * b + (1 - t) * a;
}

ScreenPoint lerp(const ScreenPoint& a, const ScreenPoint& b, double t) {
    return {lerp(a.x, b.x, t), lerp(a.y, b.y, t)};
}

double wrapAngle(double value) {
    if (-pi <= value && value < pi)
        return value;
    if (value == pi)
        return -pi;
    // fmod keeps the sign of its input, so angles below -pi need one more turn: -3pi/2 gives -pi -
    // pi/2, then pi/2.
    double wrapped = -pi + std::fmod(value + pi, 2 * pi);
    if (value < -pi)
        wrapped += 2 * pi;
    return wrapped;
}

// Moves the start a world copy over when the target is closer that way round.
GeoPoint unwrapTowards(const GeoPoint& start, const GeoPoint& target) {
    const double delta = std::abs(target.longitude() - start.longitude());
    if (!(180 < delta && delta < 360))
        return start;
    // From 170 to -170 is 340 degrees; starting at -190 instead leaves 20.
    if (start.longitude() > 0 && target.longitude() < 0)
        return GeoPoint(start.latitude(), start.longitude() - 360);
    if (start.longitude() < 0 && target.longitude() > 0)
        return GeoPoint(start.latitude(), start.longitude() + 360);
    return start;
}

// Control points (0, 0) and (0.25, 1).
const CubicBezierEase defaultCameraEase(0, 0, 0.25, 1);

}  // namespace

// Returns the form of angle closest to anchor, which may lie outside one turn: -170 degrees near
// an anchor of 170 becomes 190, 20 away instead of 340. Only one turn is added or taken, so anchor
// should itself lie near that range. NaN on either side gives 0.
double nearestEquivalentAngle(double angle, double anchor) {
    if (std::isnan(angle) || std::isnan(anchor))
        return 0;
    angle = wrapAngle(angle);
    if (angle == -pi)
        angle = pi;
    const double delta = std::abs(angle - anchor);
    if (std::abs(angle - 2 * pi - anchor) < delta)
        angle -= 2 * pi;
    if (std::abs(angle + 2 * pi - anchor) < delta)
        angle += 2 * pi;
    return angle;
}

// A steady clock does not jump when the system time is set, so a transition cannot leap or stall.
TimePoint Transform::steadyNow() {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

Transform::Transform(TransformObserver& observer, ConstrainMode constrainMode, ViewportMode viewportMode, Clock clock)
    : observer_(observer), state_(constrainMode, viewportMode), clock_(std::move(clock)) {}

Transform::Transform(TransformObserver& observer, const TransformState& state, Clock clock)
    : observer_(observer), state_(state), clock_(std::move(clock)) {}

void Transform::resize(std::uint32_t width, std::uint32_t height) {
    // Thrown before anything is announced or changed.
    if (width == 0 || height == 0)
        throw std::runtime_error("failed to resize: size is empty");
    if (state_.getSize() == Size{width, height})
        return;

    observer_.onCameraWillChange(CameraChangeMode::Immediate);
    state_.setSize({width, height});

    double scale = state_.getScale();
    double latitude = 0;
    double longitude = 0;
    // Scale, latitude and longitude are filled in by the call and are used only when it returns
    // true.
    if (state_.constrainForScreenMode(scale, latitude, longitude)) {
        // A running transition would set its own centre again on the next frame, so it is ended
        // first; its finish callback and its "did change" run inside this resize.
        cancelTransition();
        state_.setCenterZoom(GeoPoint(latitude, longitude), TransformState::scaleZoom(scale));
    } else {
        constrainScaleAndPan();
    }

    observer_.onCameraDidChange(CameraChangeMode::Immediate);
}

// With no duration given, easeTo applies the camera before it returns.
void Transform::jumpTo(const CameraOptions& camera) {
    easeTo(camera, CameraAnimation{});
}

void Transform::easeTo(const CameraOptions& requested, const CameraAnimation& animation) {
    // A negative duration would never end (its progress only falls): immediate, like zero.
    const Duration duration = std::max(animation.duration.value_or(Duration::zero()), Duration::zero());
    const bool bounded = state_.getBounds().has_value();
    // An animated move without bounds or gesture takes flyTo's path with evenly changing zoom.
    // flyTo comes back here only with a zero duration, which fails this test, so the two cannot
    // call each other forever.
    if (!bounded && !state_.isGestureInProgress() && duration != Duration::zero()) {
        flyTo(requested, animation, true);
        return;
    }

    CameraOptions camera = requested;
    double zoom = camera.zoom.value_or(getZoom());
    state_.fitCameraToBounds(camera, zoom);

    const ViewInsets insets = camera.padding.value_or(state_.getEdgeInsets());
    GeoPoint start = state_.getLatLng(false);
    // A request without a centre stays where it is, so zoom or bearing can change alone.
    const GeoPoint unwrappedTarget = camera.center.value_or(start);
    const GeoPoint target = bounded ? unwrappedTarget : unwrappedTarget.wrapped();
    double bearing = requestedBearing(camera);
    double pitch = requestedPitch(camera);

    // An infinite bearing has no angle either: wrapping it would leave NaN in the camera for good.
    if (std::isnan(zoom) || !std::isfinite(bearing) || std::isnan(pitch)) {
        // The caller still learns that its request is over. The observer hears nothing, and a
        // running transition goes on.
        if (animation.finishCallback)
            animation.finishCallback();
        return;
    }

    if (!bounded) {
        if (state_.isGestureInProgress()) {
            // The world turns the same way as the gesture while the end stays wrapped.
            start = GeoPoint(start.latitude(), start.longitude() - (unwrappedTarget.longitude() - target.longitude()));
        } else {
            start = unwrapTowards(start, target);
        }
    }

    // The path is interpolated between projected points, so it is straight on the map plane rather
    // than in degrees.
    const ScreenPoint startPoint = projectLatLng(start, state_.getScale());
    const ScreenPoint endPoint = projectLatLng(target, state_.getScale());

    // Has to follow the NaN checks and precede the reading of the start bearing, which this call
    // may shift by a full turn.
    limitTarget(zoom, pitch, bearing);

    const double startZoom = getZoom();
    const double startBearing = state_.getBearing();
    const double startPitch = state_.getPitch();
    setChangeFlags(unwrappedTarget.latitude() != start.latitude() || unwrappedTarget.longitude() != start.longitude(),
                   zoom != startZoom, bearing != startBearing);
    const ViewInsets startInsets = state_.getEdgeInsets();

    // Captures by value, because later frames run after these locals are gone.
    beginTransition(
        camera, animation,
        [=, this](double t) {
            // Unprojects at the zoom the end points were projected at; the scale of the current
            // frame would misplace the centre.
            const GeoPoint location =
                unprojectWorldPoint(lerp(startPoint, endPoint, t), TransformState::zoomScale(startZoom));
            state_.setCenterZoom(location, lerp(startZoom, zoom, t));
            applyAngles(t, startBearing, bearing, startInsets, insets, startPitch, pitch);
        },
        duration);
}

// Follows a curve that widens the view for long distances. With linearZoom the centre keeps that
// curve's timing while the zoom changes evenly.
void Transform::flyTo(const CameraOptions& requested, const CameraAnimation& animation, bool linearZoom) {
    CameraOptions camera = requested;
    double zoom = camera.zoom.value_or(getZoom());
    state_.fitCameraToBounds(camera, zoom);

    const ViewInsets insets = camera.padding.value_or(state_.getEdgeInsets());
    const GeoPoint target = camera.center.value_or(state_.getLatLng(false)).wrapped();
    double bearing = requestedBearing(camera);
    double pitch = requestedPitch(camera);

    const Size size = state_.getSize();
    // An empty viewport is refused too, since the visible span is a divisor in the flight's
    // formulas.
    if (std::isnan(zoom) || !std::isfinite(bearing) || std::isnan(pitch) || size.isEmpty()) {
        if (animation.finishCallback)
            animation.finishCallback();
        return;
    }

    const GeoPoint start = unwrapTowards(state_.getLatLng(false).wrapped(), target);
    const ScreenPoint startPoint = projectLatLng(start, state_.getScale());
    const ScreenPoint endPoint = projectLatLng(target, state_.getScale());

    limitTarget(zoom, pitch, bearing);
    const double startZoom = TransformState::scaleZoom(state_.getScale());
    const double startBearing = state_.getBearing();
    const double startPitch = state_.getPitch();

    // The flight of van Wijk and Nuij: w is the visible span in pixels, u the ground distance in
    // pixels at the start scale, rho how far the flight zooms out.
    const ViewInsets& edge = state_.getEdgeInsets();
    // The longer side of the area left free by the insets.
    const double w0 = std::max(size.width - edge.left() - edge.right(), size.height - edge.top() - edge.bottom());
    // With each zoom level doubling the scale, a span of 1000 pixels becomes 500 one level further
    // in.
    const double w1 = w0 / TransformState::zoomScale(zoom - startZoom);
    const double u1 = std::hypot(endPoint.x - startPoint.x, endPoint.y - startPoint.y);

    double rho = 1.42;
    if (animation.minZoom || linearZoom) {
        // The lowest zoom of the flight is never above either end and is held within the map's
        // limits.
        const double m = std::clamp(std::min({animation.minZoom.value_or(startZoom), startZoom, zoom}),
                                    state_.getMinZoom(), state_.getMaxZoom());
        const double wMax = w0 / TransformState::zoomScale(m - startZoom);
        // A widest span of 1000 over a distance of 500 gives sqrt(4) = 2. Without distance there
        // is nothing to divide by, so 1 is used.
        rho = u1 != 0 ? std::sqrt(wMax / u1 * 2) : 1.0;
    }
    const double rho2 = rho * rho;

    // Gives the curve's parameter at the start or the end. For w0 = w1 = 1000, u1 = 500 and rho =
    // 2, b is 1 at the start and -1 at the end, so r0 is about -0.881 and r1 about 0.881.
    auto r = [&](bool end) {
        const double b =
            (w1 * w1 - w0 * w0 + (end ? -1 : 1) * rho2 * rho2 * u1 * u1) / (2 * (end ? w1 : w0) * rho2 * u1);
        return std::log(std::sqrt(b * b + 1) - b);
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // Zero distance would divide by zero in r; infinity sends it to the close case instead.
    const double r0 = u1 != 0 ? r(false) : infinity;
    const double r1 = u1 != 0 ? r(true) : infinity;
    // Covers flights with practically no ground distance, and those where rounding makes the
    // logarithm infinite or NaN. They change zoom only, until the last frame.
    const bool close = std::abs(u1) < 0.000001 || std::isinf(r0) || std::isnan(r0) || !std::isfinite(r1);

    // Path length in rho-screenfuls.
    const double S = close ? std::abs(std::log(w1 / w0)) / rho : (r1 - r0) / rho;

    Duration duration;
    if (animation.duration) {
        duration = *animation.duration;
    } else {
        // Length over speed gives seconds, then nanoseconds: 0.881 at the default 1.2 lasts about
        // 0.73 seconds. The saturating cast keeps a very long flight within the integer's range.
        const double velocity = animation.velocity ? *animation.velocity / rho : 1.2;
        duration = Duration(util::saturatingCast<std::int64_t>(S / velocity * 1e9));
    }
    // Also reached without a given duration when neither place nor zoom changes: the length is
    // then 0, and a new bearing or pitch is applied at once.
    if (duration <= Duration::zero()) {
        // A jump that still ends the request: its finish callback runs as for any other.
        CameraAnimation immediate = animation;
        immediate.duration = Duration::zero();
        easeTo(camera, immediate);
        return;
    }

    const double startScale = state_.getScale();
    setChangeFlags(true, true, bearing != startBearing);
    const ViewInsets startInsets = state_.getEdgeInsets();

    beginTransition(
        camera, animation,
        [=, this](double k) {
            const double s = k * S;
            // The share of the ground distance covered so far. The last frame uses exactly 1, so
            // rounding cannot leave the camera beside its target; a close flight stays at its
            // start until then.
            const double us = k == 1.0 ? 1.0
                              : close  ? 0.0
                                       : w0 * (std::cosh(r0) * std::tanh(r0 + rho * s) - std::sinh(r0)) / rho2 / u1;
            double frameZoom;
            if (linearZoom) {
                frameZoom = lerp(startZoom, zoom, k);
            } else {
                // The span relative to the start. In the example it is 1 at both ends and
                // cosh(0.881) = 1.414 halfway, which is half a zoom level farther out.
                const double w =
                    close ? std::exp((w1 < w0 ? -1 : 1) * rho * s) : std::cosh(r0) / std::cosh(r0 + rho * s);
                frameZoom = startZoom + TransformState::scaleZoom(1 / w);
            }
            // A NaN from extreme values must not reach the state, so the target zoom stands in for
            // it.
            if (std::isnan(frameZoom))
                frameZoom = zoom;
            state_.setCenterZoom(unprojectWorldPoint(lerp(startPoint, endPoint, us), startScale), frameZoom);
            applyAngles(k, startBearing, bearing, startInsets, insets, startPitch, pitch);
        },
        duration);
}

// Camera options use degrees and the opposite turning sense to the state's radians: 90 becomes
// -pi/2. An absent value keeps the current bearing.
double Transform::requestedBearing(const CameraOptions& camera) const {
    return camera.bearing ? -*camera.bearing * pi / 180 : state_.getBearing();
}

double Transform::requestedPitch(const CameraOptions& camera) const {
    return camera.pitch ? *camera.pitch * pi / 180 : state_.getPitch();
}

// Changes its arguments in place, and may also rewrite the state's bearing by whole turns, which
// leaves the view the same.
void Transform::limitTarget(double& zoom, double& pitch, double& bearing) {
    zoom = std::clamp(zoom, state_.getMinZoom(), state_.getMaxZoom());
    pitch = std::clamp(pitch, state_.getMinPitch(), state_.getMaxPitch());
    // Both ends of the turn are brought next to each other, so it goes the short way.
    bearing = nearestEquivalentAngle(bearing, state_.getBearing());
    state_.setBearing(nearestEquivalentAngle(state_.getBearing(), bearing));
}

// Sets bearing, insets and pitch for one frame, leaving alone what does not change.
void Transform::applyAngles(double t, double startBearing, double bearing, const ViewInsets& startInsets,
                            const ViewInsets& insets, double startPitch, double pitch) {
    // A short turn may run past pi, as from 170 to 190 degrees, so each step is wrapped before it
    // is stored.
    if (bearing != startBearing)
        state_.setBearing(wrapAngle(lerp(startBearing, bearing, t)));
    if (!(insets == startInsets)) {
        state_.setEdgeInsets(
            ViewInsets(lerp(startInsets.top(), insets.top(), t), lerp(startInsets.left(), insets.left(), t),
                       lerp(startInsets.bottom(), insets.bottom(), t), lerp(startInsets.right(), insets.right(), t)));
    }
    // Taken after the insets are set, because the limit depends on them.
    const double maxPitch = maxPitchForInsets(state_.getEdgeInsets());
    // New insets can push the limit below the current pitch, so the pitch may need lowering even
    // when none was requested.
    if (pitch != startPitch || maxPitch < startPitch) {
        const double framePitch = lerp(startPitch, pitch, t);
        // An empty viewport has no horizon to keep out: its limit is NaN and must not become the pitch.
        state_.setPitch(std::isnan(maxPitch) ? framePitch : std::min(maxPitch, framePitch));
    }
}

void Transform::beginTransition(const CameraOptions& camera, const CameraAnimation& animation, Frame frame,
                                Duration duration) {
    // The earlier transition gets no further frame; taken out first so that its callbacks cannot
    // run it twice.
    if (transitionFinishFn_) {
        auto finish = std::move(transitionFinishFn_);
        // A moved-from std::function has no specified content, so it is emptied explicitly before
        // the test below relies on it.
        transitionFinishFn_ = nullptr;
        finish();
        // Its finish callback started a transition: that is the latest request and keeps running,
        // and this one ends unstarted, as a dropped request does.
        if (transitionFinishFn_) {
            if (animation.finishCallback)
                animation.finishCallback();
            return;
        }
    }

    const bool animated = duration > Duration::zero();
    const CameraChangeMode mode = animated ? CameraChangeMode::Animated : CameraChangeMode::Immediate;

    // An anchor off every coordinate (not a number) throws here, before the
    // change is announced: no "will change" goes without its "did change".
    std::optional<ScreenPoint> anchor = camera.center ? std::nullopt : camera.anchor;
    std::optional<GeoPoint> anchorLatLng;
    if (anchor) {
        // Screen points count y from the top and the state from the bottom: at height 600, y = 100
        // becomes 500.
        anchor->y = state_.getSize().height - anchor->y;
        anchorLatLng = state_.screenCoordinateToLatLng(*anchor, false);
    }
    observer_.onCameraWillChange(mode);

    // Read after the observer returns, so time spent there does not shorten the animation.
    transitionStart_ = clock_();
    transitionDuration_ = duration;

    const CubicBezierEase ease = animation.easing.value_or(defaultCameraEase);
    // Returns true once the transition has ended. The frame callback gets the plain share of time,
    // not the eased one, and is not called for the last frame.
    transitionFrameFn_ = [=, this, frame = std::move(frame), frameCallback = animation.frameCallback](TimePoint now) {
        float t = 1.0f;
        if (animated) {
            const float elapsed = float((now - transitionStart_).count());
            // Progress is elapsed time over duration: 75 of 300 milliseconds gives 0.25.
            t = elapsed / 1e9f * 1e9f / float(transitionDuration_.count());
        }
        // The solver works to a tolerance of 0.001, so the end is set to 1 directly.
        frame(t >= 1.0f ? 1.0 : ease.solve(t, 0.001));
        // The frame has moved the ground under the anchor; this puts the same place back beneath
        // it.
        if (anchor)
            state_.moveGeoPointToScreen(*anchorLatLng, *anchor);
        if (t < 1.0f) {
            if (frameCallback)
                frameCallback(t);
            observer_.onCameraIsChanging();
            return false;
        }
        return true;
    };
    transitionFinishFn_ = [this, mode, finishCallback = animation.finishCallback] {
        setChangeFlags(false, false, false);
        if (finishCallback)
            finishCallback();
        observer_.onCameraDidChange(mode);
    };

    // Runs the only frame at full progress and finishes before returning. With the members emptied
    // first, a callback can begin another transition without it being overwritten here.
    if (!animated) {
        auto frameFn = std::move(transitionFrameFn_);
        auto finishFn = std::move(transitionFinishFn_);
        transitionFrameFn_ = nullptr;
        transitionFinishFn_ = nullptr;
        frameFn(clock_());
        finishFn();
    }
}

// Draws one step for the given time, which must come from the same clock as clock_ because the
// start time is subtracted from it.
void Transform::advanceTransitions(TimePoint now) {
    if (!transitionFrameFn_)
        return;
    // Taken out, so that a callback that starts a new update cannot re-enter it.
    auto frame = std::move(transitionFrameFn_);
    transitionFrameFn_ = nullptr;
    if (frame(now)) {
        auto finish = std::move(transitionFinishFn_);
        transitionFinishFn_ = nullptr;
        if (finish)
            finish();
    } else if (!transitionFrameFn_) {
        // Put back only if the member is still empty: a frame function found there belongs to a
        // newer request.
        transitionFrameFn_ = std::move(frame);
    }
}

// Leaves the camera where the last frame put it. The finish callback and "did change" still run,
// after both members are emptied.
void Transform::cancelTransition() {
    auto finish = std::move(transitionFinishFn_);
    transitionFinishFn_ = nullptr;
    transitionFrameFn_ = nullptr;
    if (finish)
        finish();
}

void Transform::moveBy(const ScreenPoint& offset, const CameraAnimation& animation) {
    // A move by no number goes nowhere: dropped like the other requests without numbers.
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) {
        if (animation.finishCallback)
            animation.finishCallback();
        return;
    }
    const Size size = state_.getSize();
    const ScreenPoint focal = state_.getEdgeInsets().getCenter(std::uint16_t(size.width), std::uint16_t(size.height));
    CameraOptions camera;
    // Unwrapped, so a move across the antimeridian keeps its direction.
    camera.center = screenCoordinateToLatLng({focal.x - offset.x, focal.y - offset.y}, false);
    easeTo(camera, animation);
}

void Transform::rotateBy(const ScreenPoint& first, const ScreenPoint& second, const CameraAnimation& animation) {
    const Size size = state_.getSize();
    ScreenPoint center = state_.getEdgeInsets().getCenter(std::uint16_t(size.width), std::uint16_t(size.height));
    ScreenPoint v{first.x - center.x, first.y - center.y};
    if (std::sqrt(v.x * v.x + v.y * v.y) < 200) {
        // Too near the centre, a small move would spin the map: rotate about a point farther away.
        const double a = std::atan2(v.y, v.x);
        // The new pivot lies 200 pixels from the first point on the same line: a point 50 right of
        // the centre gets a pivot 150 left of it.
        center = {first.x - 200 * std::cos(a), first.y - 200 * std::sin(a)};
        v = {first.x - center.x, first.y - center.y};
    }
    const ScreenPoint w{second.x - center.x, second.y - center.y};
    // Cross and dot product give the signed angle without dividing by a length: (200, 0) to (0,
    // 200) is atan2(40000, 0) = pi/2.
    const double angle = std::atan2(v.x * w.y - v.y * w.x, v.x * w.x + v.y * w.y);
    CameraOptions camera;
    // Back to the sign and degrees of camera options; requestedBearing reverses both.
    camera.bearing = -(state_.getBearing() + angle) * 180 / pi;
    easeTo(camera, animation);
}

void Transform::setNorthOrientation(NorthOrientation orientation) {
    state_.setNorthOrientation(orientation);
    constrainScaleAndPan();
}

// The call adjusts the three locals in place, and they are applied together.
void Transform::constrainScaleAndPan() {
    double scale = state_.getScale();
    double x = state_.getX();
    double y = state_.getY();
    state_.constrainScaleAndPan(scale, x, y);
    TransformStateChange change;
    change.x = x;
    change.y = y;
    change.scale = scale;
    state_.applyProperties(change);
}

void Transform::setChangeFlags(bool panning, bool scaling, bool rotating) {
    TransformStateChange flags;
    flags.panning = panning;
    flags.scaling = scaling;
    flags.rotating = rotating;
    state_.applyProperties(flags);
}

// While set, easeTo keeps animated moves to itself instead of passing them to flyTo, and follows
// the gesture's direction around the world.
void Transform::setGestureInProgress(bool inProgress) {
    state_.setGestureInProgress(inProgress);
}

CameraOptions Transform::getCameraOptions(const std::optional<ViewInsets>& insets) const {
    return state_.getCameraOptions(insets);
}

// Flips y from the state's bottom-up count to the screen's top-down one; screenCoordinateToLatLng
// makes the same flip before asking the state.
ScreenPoint Transform::latLngToScreenCoordinate(const GeoPoint& location) const {
    ScreenPoint point = state_.latLngToScreenCoordinate(location);
    point.y = state_.getSize().height - point.y;
    return point;
}

GeoPoint Transform::screenCoordinateToLatLng(const ScreenPoint& point, bool wrap) const {
    return state_.screenCoordinateToLatLng({point.x, state_.getSize().height - point.y}, wrap);
}

// Without insets the height cancels out: pi/2 - atan(1.03 / 3) is about 71 degrees. A larger top
// inset lowers the limit and a larger bottom inset raises it.
double Transform::maxPitchForInsets(const ViewInsets& insets) const {
    const double height = state_.getSize().height;
    return pi / 2 - std::atan(1.03 * (0.5 * height + 0.5 * (insets.top() - insets.bottom())) / (1.5 * height));
}

}  // namespace vdr
