/*
 * Drives the camera state through its setters and change records and checks what it reports back:
 * zoom, position, matrices and conversions between screen and ground. Most tests set the viewport
 * size before the centre and zoom, because the constraint modes limit both by that size. The state
 * works in radians and in pixel offsets of a world 512 * 2^zoom pixels wide, while its camera
 * options use degrees. Tests of free camera movement use ConstrainMode::None so that no limit
 * alters the values they set.
 */
#include <vdr/util/tile_cover.hpp>
#include <vdr/util/transform_state.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

using namespace vdr;

namespace {
constexpr double pi = std::numbers::pi;

// Returns the product by value so that a test can build it in one expression; the library function
// writes to an output argument.
mat4 multiply(const mat4& a, const mat4& b) {
    mat4 out;
    multiplyMat4(out, a, b);
    return out;
}
}  // namespace

// A new state has an empty viewport, so a size must be set before conversions to and from the
// screen give useful results.
TEST(TransformState, FreshState) {
    const TransformState state;
    EXPECT_EQ(state.getZoom(), 0);
    EXPECT_EQ(state.getBearing(), 0);
    EXPECT_EQ(state.getPitch(), 0);
    EXPECT_EQ(state.getLatLng(), GeoPoint(0, 0));
    EXPECT_EQ(state.getMaxZoom(), 22);
    EXPECT_DOUBLE_EQ(state.getMaxPitch() * 180 / pi, 60);
    EXPECT_EQ(state.getConstrainMode(), ConstrainMode::HeightOnly);
    EXPECT_EQ(state.getViewportMode(), ViewportMode::Default);
    EXPECT_EQ(state.getSize(), (Size{0, 0}));
    EXPECT_FLOAT_EQ(state.getFieldOfView(), float(2 * std::atan(1.0 / 3)));
}

TEST(TransformState, ZoomSnapping) {
    // Scale is 2^zoom and scaleZoom is its inverse, but results very close to a whole number snap
    // to it. This keeps rounding noise in the scale from leaving the zoom just off an integer.
    // 8.01 is too far away to snap and gives log2(8.01), about 3.0018.
    EXPECT_EQ(TransformState::zoomScale(3), 8.0);
    EXPECT_EQ(TransformState::scaleZoom(8.000000000001), 3.0);
    EXPECT_NE(TransformState::scaleZoom(8.01), 3.0);
    EXPECT_NEAR(TransformState::scaleZoom(8.01), 3.0018, 1e-4);

    TransformState state(ConstrainMode::None);
    state.setCenterZoom(GeoPoint(10, 20), 7);
    // 2^7 = 128 is exact in floating point, which is why scale and zoom are compared without a
    // tolerance.
    EXPECT_EQ(state.getScale(), 128.0);
    EXPECT_EQ(state.getZoom(), 7.0);
    EXPECT_EQ(state.getIntegerZoom(), 7);
    EXPECT_NEAR(state.getLatLng().latitude(), 10, 1e-12);
    EXPECT_NEAR(state.getLatLng().longitude(), 20, 1e-12);
    // Zoom is limited to 0..22.
    state.setCenterZoom(GeoPoint(0, 0), 30);
    EXPECT_EQ(state.getZoom(), 22);
}

// The world is 512 * 2^zoom pixels tall. A 1024-pixel viewport therefore needs a scale of at least
// 1024 / 512 = 2, which is zoom 1, and lower requests are raised to it.
TEST(TransformState, HeightConstraint) {
    TransformState state(ConstrainMode::HeightOnly);
    state.setSize({800, 1024});
    state.setCenterZoom(GeoPoint(0, 0), 0);
    EXPECT_EQ(state.getZoom(), 1);  // the world must be at least as tall as the viewport
    EXPECT_EQ(state.getMinZoom(), 1);

    // Raising the zoom keeps the camera over the same longitude.
    state.setCenterZoom(GeoPoint(0, 150), 0);
    EXPECT_EQ(state.getZoom(), 1);
    EXPECT_NEAR(state.getLatLng().longitude(), 150, 1e-9);

    // At zoom 1 the 1024-pixel world fills the viewport: the centre cannot leave the equator.
    state.setCenterZoom(GeoPoint(80, 150), 1);
    EXPECT_NEAR(state.getLatLng().latitude(), 0, 1e-9);
    EXPECT_NEAR(state.getLatLng().longitude(), 150, 1e-9);  // longitude pans freely

    // At zoom 3 the top of the viewport may reach the Mercator limit but not go beyond it.
    state.setCenterZoom(GeoPoint(85, 0), 3);
    const double maxY = (512.0 * 8 - 1024) / 2;
    // y is the offset of the world in pixels and grows as the camera moves north. The world is
    // 4096 pixels tall at zoom 3, so the centre may move (4096 - 1024) / 2 = 1536 pixels from the
    // equator before the viewport's edge meets the world's edge.
    EXPECT_NEAR(state.getY(), maxY, 1e-9);

    TransformState both(ConstrainMode::WidthAndHeight);
    both.setSize({1024, 512});
    both.setCenterZoom(GeoPoint(0, 170), 1);
    // The world is 1024 pixels wide at zoom 1, the same as the viewport, so the limit works out to
    // 0 and longitude 170 is pulled back to the middle.
    EXPECT_NEAR(both.getX(), -(512.0 * 2 - 1024) / 2, 1e-9);  // x limited too: no room at zoom 1

    // Neither mode refits the camera to the world here: a 512-pixel world stays at zoom 0 in a
    // 1024-pixel tall viewport, and latitude 80 is kept.
    for (ConstrainMode mode : {ConstrainMode::None, ConstrainMode::Screen}) {
        TransformState free(mode);
        free.setSize({800, 1024});
        free.setCenterZoom(GeoPoint(80, 0), 0);
        EXPECT_EQ(free.getZoom(), 0);
        EXPECT_NEAR(free.getLatLng().latitude(), 80, 1e-9);
    }

    // With north to the right, the height constraint uses the width.
    TransformState rotated(ConstrainMode::HeightOnly);
    // The height of 100 alone would allow zoom 0; only the width of 1024, which now runs along the
    // north-south axis, forces zoom 1.
    rotated.setSize({1024, 100});
    rotated.setNorthOrientation(NorthOrientation::Rightwards);
    rotated.setCenterZoom(GeoPoint(0, 0), 0);
    EXPECT_EQ(rotated.getZoom(), 1);
}

// Mercator y is infinite at the pole, so the latitude has to be limited before projecting. The
// limit lies above 89.9 degrees, well past the edge of the square world at about 85.05.
TEST(TransformState, PoleLatitudeStaysFinite) {
    TransformState state(ConstrainMode::None);
    state.setCenterZoom(GeoPoint(90, 0), 2);
    EXPECT_TRUE(std::isfinite(state.getY()));
    EXPECT_GT(state.getLatLng().latitude(), 89.9);
}

// The sides are checked in the order top, left, bottom, right and the first NaN decides the
// message. Each case makes one more leading side valid to reach the next check.
TEST(TransformState, InsetsRejectNaNInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double t, l, b, r;
        const char* message;
    } cases[] = {
        {nan, nan, nan, nan, "top must not be NaN"},
        {0, nan, nan, nan, "left must not be NaN"},
        {0, 0, nan, nan, "bottom must not be NaN"},
        {0, 0, 0, nan, "right must not be NaN"},
    };
    for (const auto& c : cases) {
        try {
            ViewInsets insets(c.t, c.l, c.b, c.r);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const std::domain_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(ViewInsets(1, 2, 3, 4), ViewInsets(1, 2, 3, 4));
    EXPECT_FALSE(ViewInsets(1, 2, 3, 4) == ViewInsets(1, 2, 3, 5));
}

// Going from a place to the screen and back must return the same place for flat, pitched, rotated
// and flipped views. This ties the two conversions together without fixing the screen position
// itself.
TEST(TransformState, ScreenAndLocationRoundTrip) {
    struct Case {
        double pitchDegrees, bearingDegrees;
        ViewportMode mode;
    } cases[] = {
        {0, 0, ViewportMode::Default},
        {45, 30, ViewportMode::Default},
        {60, -100, ViewportMode::Default},
        {30, 10, ViewportMode::FlippedY},
    };
    for (const auto& c : cases) {
        TransformState state(ConstrainMode::HeightOnly, c.mode);
        state.setSize({800, 600});
        state.setCenterZoom(GeoPoint(48.2, 16.4), 11.5);
        state.setPitch(c.pitchDegrees * pi / 180);
        // The state keeps its bearing in radians with the opposite sign to the bearing in degrees,
        // so the value is negated as well as converted.
        state.setBearing(-c.bearingDegrees * pi / 180);

        // The screen centre is the camera centre.
        const TileCoordinate centre = state.screenCoordinateToTileCoordinate({400, 300}, 11);
        const Point<double> expected = projectToTile(GeoPoint(48.2, 16.4), 11);
        EXPECT_NEAR(centre.x, expected.x, 1e-6) << c.pitchDegrees;
        EXPECT_NEAR(centre.y, expected.y, 1e-6) << c.pitchDegrees;
        EXPECT_EQ(centre.z, 11);

        for (const GeoPoint& p : {GeoPoint(48.21, 16.41), GeoPoint(48.19, 16.38), GeoPoint(48.2, 16.4)}) {
            const ScreenPoint s = state.latLngToScreenCoordinate(p);
            // At zoom 0 the whole world is one tile, so t.x runs from 0 to 1 and t.x * 360 - 180
            // is the longitude.
            const TileCoordinate t = state.screenCoordinateToTileCoordinate(s, 0);
            EXPECT_NEAR(t.x * 360 - 180, p.longitude(), 1e-9) << c.pitchDegrees;
            const Point<double> back = projectToTile(p, 0);
            EXPECT_NEAR(t.y, back.y, 1e-12) << c.pitchDegrees;
        }
    }

    // North is up on screen (bottom-left origin: y grows upwards).
    TransformState state;
    state.setSize({800, 600});
    state.setCenterZoom(GeoPoint(0, 0), 4);
    const ScreenPoint north = state.latLngToScreenCoordinate(GeoPoint(1, 0));
    EXPECT_NEAR(north.x, 400, 1e-6);
    EXPECT_GT(north.y, 300);
}

// Pitch, bearing and uneven insets are set together so that the matrix has no simple form that
// could hide an error in the inverse.
TEST(TransformState, MatricesAreInverses) {
    TransformState state;
    state.setSize({1000, 700});
    state.setCenterZoom(GeoPoint(-33.9, 151.2), 9.25);
    state.setPitch(0.7);
    state.setBearing(1.2);
    state.setEdgeInsets(ViewInsets(50, 0, 10, 20));
    const mat4 product = multiply(state.getProjectionMatrix(), state.getInvertedProjectionMatrix());
    // The diagonal of a 4x4 matrix sits at indices 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product[i], i % 5 == 0 ? 1 : 0, 1e-9) << i;

    // Changing the camera recomputes the cached matrices.
    const mat4 before = state.getProjectionMatrix();
    state.setPitch(0.2);
    EXPECT_NE(state.getProjectionMatrix(), before);
}

// With a size of 0 by 0 there is no usable projection, so conversions return zeros instead of
// dividing by the size.
TEST(TransformState, EmptyViewportGivesZeros) {
    TransformState state;
    state.setCenterZoom(GeoPoint(10, 10), 3);
    const TileCoordinate t = state.screenCoordinateToTileCoordinate({10, 10}, 3);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(state.latLngToScreenCoordinate(GeoPoint(10, 10)), (ScreenPoint{0, 0}));
    mat4 out{};
    // The marker value shows that getProjMatrix leaves its output untouched for an empty viewport;
    // callers must initialise the matrix themselves.
    out[0] = 42;
    state.getProjMatrix(out);
    EXPECT_EQ(out[0], 42);
}

// An odd width puts the viewport centre in the middle of a pixel, so the aligned matrix moves by
// half a pixel along x. The height of 600 is even and the centre is at (0, 0), so y needs no
// shift.
TEST(TransformState, AlignedProjectionSnapsToPixels) {
    TransformState odd(ConstrainMode::None);
    odd.setSize({801, 600});
    odd.setCenterZoom(GeoPoint(0, 0), 3);
    mat4 plain, aligned;
    odd.getProjMatrix(plain);
    odd.getProjMatrix(aligned, 1, true);
    mat4 shifted = plain;
    translateMat4(shifted, shifted, 0.5, 0, 0);  // half a pixel for the odd width
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(aligned[i], shifted[i], 1e-9) << i;
}

TEST(TransformState, SingularProjectionThrows) {
    TransformState state(ConstrainMode::None);
    state.setSize({100, 100});
    // Scale 0 flattens the world to a point, and a matrix that does so has determinant 0.
    state.setScaleAndCenterPoint(0, {0, 0});  // a world of no size has no inverse
    try {
        state.getInvertedProjectionMatrix();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed to invert projectionMatrix");
    }
    // The failure is not cached away: it is reported again.
    EXPECT_THROW(state.getProjectionMatrix(), std::runtime_error);
}

// A change record carries only the fields to be altered. Applying one with nothing but movement
// flags must leave camera and matrices as they were, while a new scale, position, pitch or inset
// must lead to a new projection.
TEST(TransformState, ApplyPropertiesMarksOnlyRealChanges) {
    TransformState state(ConstrainMode::None);
    state.setSize({400, 300});
    const mat4 before = state.getProjectionMatrix();

    // The change flags are stored without touching the matrices.
    TransformStateChange flags;
    flags.panning = true;
    flags.rotating = true;
    state.applyProperties(flags);
    EXPECT_TRUE(state.isPanning());
    EXPECT_TRUE(state.isRotating());
    EXPECT_FALSE(state.isScaling());
    EXPECT_TRUE(state.isChanging());
    EXPECT_EQ(state.getProjectionMatrix(), before);

    TransformStateChange change;
    change.scale = 4;
    change.x = -100;
    change.pitch = 0.5;
    change.edgeInsets = ViewInsets(10, 0, 0, 0);
    state.applyProperties(change);
    // Scale 4 is reported as zoom log2(4) = 2.
    EXPECT_EQ(state.getZoom(), 2);
    // x falls as the camera moves east, so -100 gives a positive longitude: 100 * 360 / 2048 =
    // 17.578125 degrees.
    EXPECT_EQ(state.getX(), -100);
    EXPECT_EQ(state.getPitch(), 0.5);
    EXPECT_EQ(state.getEdgeInsets(), ViewInsets(10, 0, 0, 0));
    // The pixels per degree follow the new scale: x = -longitude * 512 * 4 / 360.
    EXPECT_NEAR(state.getLatLng().longitude(), 100 * 360 / (512.0 * 4), 1e-12);
    EXPECT_NE(state.getProjectionMatrix(), before);

    flags = {};
    // The flags are cleared by storing false explicitly; the reset above only empties the record
    // and does not touch the state.
    flags.panning = false;
    flags.rotating = false;
    state.applyProperties(flags);
    EXPECT_FALSE(state.isChanging());
    // A gesture counts as a change even with no panning, rotating or scaling under way.
    state.setGestureInProgress(true);
    EXPECT_TRUE(state.isGestureInProgress());
    EXPECT_TRUE(state.isChanging());

    TransformStateChange modes;
    modes.constrain = ConstrainMode::WidthAndHeight;
    modes.viewportMode = ViewportMode::FlippedY;
    modes.northOrientation = NorthOrientation::Leftwards;
    modes.size = Size{640, 480};
    state.applyProperties(modes);
    EXPECT_EQ(state.getConstrainMode(), ConstrainMode::WidthAndHeight);
    EXPECT_EQ(state.getViewportMode(), ViewportMode::FlippedY);
    EXPECT_EQ(state.getNorthOrientation(), NorthOrientation::Leftwards);
    EXPECT_EQ(state.getSize(), (Size{640, 480}));
}

// Camera options convert radians to degrees and flip the sign of the bearing: -pi / 6 becomes 30,
// while the pitch of pi / 4 becomes 45 with its sign kept.
TEST(TransformState, CameraOptionsSpeakDegrees) {
    TransformState state(ConstrainMode::None);
    state.setSize({400, 300});
    state.setCenterZoom(GeoPoint(12, 190), 3.5);
    state.setBearing(-pi / 6);
    state.setPitch(pi / 4);
    state.setEdgeInsets(ViewInsets(1, 2, 3, 4));
    const CameraOptions camera = state.getCameraOptions();
    EXPECT_NEAR(camera.center->latitude(), 12, 1e-9);
    EXPECT_NEAR(camera.center->longitude(), 190, 1e-9);  // unwrapped
    // Wrapping brings the longitude into the usual range, 190 - 360 = -170; the default keeps 190
    // so that the camera stays on the same world copy.
    EXPECT_NEAR(state.getLatLng(true).longitude(), -170, 1e-9);
    EXPECT_EQ(*camera.zoom, 3.5);
    EXPECT_NEAR(*camera.bearing, 30, 1e-12);
    EXPECT_NEAR(*camera.pitch, 45, 1e-12);
    EXPECT_EQ(*camera.padding, ViewInsets(1, 2, 3, 4));
    EXPECT_FALSE(camera.anchor);
    // Padding passed as an argument takes the place of the state's own insets in the result.
    EXPECT_EQ(*state.getCameraOptions(ViewInsets()).padding, ViewInsets());
}

// The camera is moved until the given place lies under the given screen point. Pitch and bearing
// are set first because the ground position under a screen point depends on them. The result is
// checked in both directions, from place to screen and from screen to place.
TEST(TransformState, MoveGeoPointToScreenKeepsTheZoom) {
    TransformState state(ConstrainMode::None);
    state.setSize({800, 600});
    state.setCenterZoom(GeoPoint(51.5, -0.1), 9);
    state.setPitch(0.6);
    state.setBearing(0.4);
    const GeoPoint place(51.45, 0.05);
    const ScreenPoint target{120, 450};  // bottom-left origin
    state.moveGeoPointToScreen(place, target);
    EXPECT_EQ(state.getZoom(), 9);
    const ScreenPoint now = state.latLngToScreenCoordinate(place);
    EXPECT_NEAR(now.x, target.x, 1e-6);
    EXPECT_NEAR(now.y, target.y, 1e-6);
    const GeoPoint under = state.screenCoordinateToLatLng(target);
    EXPECT_NEAR(under.latitude(), place.latitude(), 1e-9);
    EXPECT_NEAR(under.longitude(), place.longitude(), 1e-9);
}

TEST(TransformState, ScreenModeAndUnboundedWorldNeverRefit) {
    TransformState state(ConstrainMode::Screen);
    state.setSize({800, 600});
    state.setCenterZoom(GeoPoint(10, 20), 3);
    double scale = state.getScale(), latitude = 1, longitude = 2;
    // False means nothing was adjusted. The arguments are passed by reference, so they are checked
    // too: the scale stays 2^3 = 8, and the latitude keeps its value of 1 even though the camera
    // is at 10.
    EXPECT_FALSE(state.constrainForScreenMode(scale, latitude, longitude));
    EXPECT_EQ(scale, 8);
    EXPECT_EQ(latitude, 1);
    EXPECT_FALSE(state.getBounds());
}

TEST(TransformState, AxonometricProjectionDropsPerspective) {
    TransformState state(ConstrainMode::None);
    state.setSize({400, 400});
    state.setCenterZoom(GeoPoint(0, 0), 2);
    TransformStateChange change;
    change.axonometric = true;
    change.xSkew = 0.5;
    change.ySkew = 2;
    state.applyProperties(change);
    mat4 m;
    state.getProjMatrix(m);
    const double pixelsPerMeter = 512.0 * 4 / (2 * pi * 6378137.0);
    // Matrices are stored by columns, so index 11 is the share of height z in w. A perspective
    // view has a value there that shrinks distant points; 0 means that height no longer changes
    // the size.
    EXPECT_EQ(m[11], 0);
    // Indices 8 and 9 say how far height shifts a point in x and y. Each skew is multiplied by
    // pixels per metre at the equator, 2048 / 40,075,017 at zoom 2, because heights are in metres
    // and the map is in pixels.
    EXPECT_NEAR(m[8], 0.5 * pixelsPerMeter, 1e-15);
    EXPECT_NEAR(m[9], 2 * pixelsPerMeter, 1e-15);
    EXPECT_TRUE(state.getAxonometric());
}

TEST(TransformState, PitchScalesTheTopOfTheScreen) {
    TransformState state(ConstrainMode::None);
    // An empty viewport has no top edge to measure, so the factor is 0 and callers must not divide
    // by it.
    EXPECT_EQ(state.maxPitchScaleFactor(), 0);
    state.setSize({800, 600});
    state.setCenterZoom(GeoPoint(0, 0), 5);
    EXPECT_NEAR(state.maxPitchScaleFactor(), 1, 1e-6);  // flat: the top is as far as the centre
    state.setPitch(pi / 3);
    // At 60 degrees the top edge lies farther from the eye than the centre.
    const float factor = state.maxPitchScaleFactor();
    // The factor is the eye distance at the top edge divided by that at the centre, so tilting the
    // camera raises it above the flat value of 1.
    EXPECT_GT(factor, 1.5f);
    // Its w is the eye distance of the ground under the top-left corner.
    const float distance = state.getCameraToCenterDistance();
    // Screen y grows upwards, so y = 600 is the top edge of the 600-pixel viewport.
    const GeoPoint corner = state.screenCoordinateToLatLng({0, 600});
    const ScreenPoint world = projectLatLng(corner, state.getScale());
    mat4 m = state.coordinatePointMatrix(state.getProjectionMatrix());
    // The corner is given in units of 512 pixels, the size of the world at zoom 0, and
    // coordinatePointMatrix scales these back to world pixels. At zoom 5 the whole world is 32
    // such units wide.
    vec4 p{world.x / 512, world.y / 512, 0, 1};
    transformVec4(p, p, m);
    EXPECT_NEAR(factor, p[3] / distance, 1e-5);
}

// Both functions must be given the same scale, because world pixels have no meaning without it; at
// scale 64 the world is 512 * 64 = 32768 pixels wide.
TEST(TransformState, ProjectionRoundTrips) {
    for (double latitude : {-85.0511287798066, -45.0, 0.0, 33.3, 85.0511287798066}) {
        for (double longitude : {-180.0, -1.5, 0.0, 179.999}) {
            const GeoPoint p(latitude, longitude);
            const ScreenPoint w = projectLatLng(p, 64);
            const GeoPoint back = unprojectWorldPoint(w, 64);
            EXPECT_NEAR(back.latitude(), latitude, 1e-9);
            EXPECT_NEAR(back.longitude(), longitude, 1e-9);
        }
    }
    // Beyond the Mercator limit latitudes are clamped first.
    EXPECT_EQ(projectLatLng(GeoPoint(89, 0), 1).y, projectLatLng(GeoPoint(85.0511287798066, 0), 1).y);
    // World y starts at the northern Mercator limit and grows southwards, the opposite of the
    // camera's own y offset.
    EXPECT_NEAR(projectLatLng(GeoPoint(85.0511287798066, 0), 1).y, 0, 1e-9);
    // 270 degrees east wraps to -90.
    EXPECT_NEAR(unprojectWorldPoint({512 * 1.25, 256}, 1, true).longitude(), -90, 1e-12);
}
