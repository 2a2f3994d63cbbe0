/*
 * Compares the matrices and screen conversions of TransformState with independent calculations: a
 * camera chain built from QMatrix4x4 steps, and GLU's project and unproject. stateFor turns a row
 * of the camera table into a state, and the tests send the same points through both sides. Tile
 * matrices are checked the same way, by comparing tile units with the geographic places they stand
 * for.
 */
#include <vdr/map/transform.hpp>
#include <vdr/map/transform_observer.hpp>
#include <vdr/util/tile_id.hpp>

#include <GL/glu.h>
#include <QMatrix4x4>
#include <QVector4D>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace vdr;

namespace {

constexpr double pi = std::numbers::pi;

// Angles are in degrees here, while the state's own getters return radians.
struct Camera {
    double latitude, longitude, zoom, pitch, bearing;
    ViewInsets insets;
    ViewportMode mode = ViewportMode::Default;
    NorthOrientation north = NorthOrientation::Upwards;
};

// The rows add tilt, bearing, insets, a flipped viewport and a turned north in different mixtures.
// The tile matrix test picks row 1 by index and names a tile under its centre, so keep that row in
// place.
const Camera cameras[] = {
    {0, 0, 3, 0, 0, {}},
    {48.2, 16.4, 4.5, 45, 30, {}},
    {-33.9, 151.2, 3.25, 60, -100, {50, 0, 10, 20}},
    {60, -20, 5, 20, 200, {0, 120, 0, 0}, ViewportMode::FlippedY},
    {10, 10, 2, 30, 15, {}, ViewportMode::Default, NorthOrientation::Rightwards},
};

// The state is returned by value, so it stays usable after the local Transform is gone.
TransformState stateFor(const Camera& c, std::uint32_t width, std::uint32_t height) {
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::None, c.mode);
    transform.resize(width, height);
    transform.setNorthOrientation(c.north);
    CameraOptions camera;
    camera.center = GeoPoint(c.latitude, c.longitude);
    camera.zoom = c.zoom;
    camera.pitch = c.pitch;
    camera.bearing = c.bearing;
    camera.padding = c.insets;
    transform.jumpTo(camera);
    return transform.getState();
}

// The camera as a chain of textbook steps: look down from the focal distance, tilt towards the
// bearing, turn by the bearing, centre the view, heights in meters.
QMatrix4x4 textbookProjection(const TransformState& state) {
    const double width = state.getSize().width;
    const double height = state.getSize().height;
    const double fov = state.getFieldOfView();
    // At this distance one world pixel at the centre covers one screen pixel. With a half-angle
    // tangent of 1/3, a height of 600 gives 900.
    const double distance = float(0.5 * height / std::tan(fov / 2));
    const ViewInsets& insets = state.getEdgeInsets();
    const double offsetX = 0.5 * (insets.left() - insets.right());
    const double offsetY = 0.5 * (insets.top() - insets.bottom());
    // The depth at which the view's upper edge meets the ground, plus one percent so that the
    // ground there is not clipped. Height 600, pitch 60 and no insets give 900 / (1 - 0.577) *
    // 1.01, about 2151.
    const double farZ = distance / (1 - (0.5 * height + offsetY) / (1.5 * height) * std::tan(state.getPitch())) * 1.01;

    QMatrix4x4 projection;
    projection.perspective(float(fov * 180 / pi), float(width / height), 1, float(farZ));
    // Third-column entries are multiplied by eye z and later divided by w = -z, so they shift the
    // picture equally at every depth, here by +offsetX * 2 / width. They are set before the turns
    // below, so insets stay tied to the screen's axes.
    projection(0, 2) = float(-offsetX * 2 / width);
    projection(1, 2) = float(offsetY * 2 / height);
    switch (state.getNorthOrientation()) {
        case NorthOrientation::Rightwards:
            projection.rotate(-90, 0, 0, 1);
            break;
        case NorthOrientation::Downwards:
            projection.rotate(-180, 0, 0, 1);
            break;
        case NorthOrientation::Leftwards:
            projection.rotate(90, 0, 0, 1);
            break;
        case NorthOrientation::Upwards:
            break;
    }
    if (state.getViewportMode() == ViewportMode::FlippedY)
        projection.scale(1, -1, 1);

    const double worldSize = 512 * state.getScale();
    // The state's x and y are offsets from the middle of the world, so the centre's world pixel is
    // found by subtracting them.
    const double cx = worldSize / 2 - state.getX();
    const double cy = worldSize / 2 - state.getY();
    const double compassBearing = -state.getBearing();
    // The eye stands back from the centre against the view direction.
    const double eyeY = cy + distance * std::sin(state.getPitch()) * std::cos(compassBearing);
    // Inverse Mercator of the eye's world row.
    const double eyeLatitude = 2 * std::atan(std::exp(pi * (1 - 2 * eyeY / worldSize))) - pi / 2;
    // Mercator stretches by 1 / cos(latitude), so the pixels in a meter depend on latitude. The
    // scale is taken where the eye stands, not at the centre.
    const double pixelsPerMeter = worldSize / (std::cos(eyeLatitude) * 2 * pi * 6378137.0);

    QMatrix4x4 view;
    // Each call multiplies on the right, so a point passes through the steps from last to first:
    // heights to pixels, centre to the origin, y flipped, turn, tilt, and last the push away from
    // the eye. Reordering them gives another camera.
    view.translate(0, 0, float(-distance));
    view.rotate(float(-state.getPitch() * 180 / pi), 1, 0, 0);
    view.rotate(float(compassBearing * 180 / pi), 0, 0, 1);
    view.scale(1, -1, 1);  // world y grows southwards, north is up
    view.translate(float(-cx), float(-cy), 0);
    view.scale(1, 1, float(pixelsPerMeter));
    return projection * view;
}

}  // namespace

TEST(CameraMatrix, ProjectionMatchesATextbookQMatrix4x4Chain) {
    for (const Camera& c : cameras) {
        const TransformState state = stateFor(c, 800, 600);
        const mat4& m = state.getProjectionMatrix();
        const QMatrix4x4 reference = textbookProjection(state);
        // QMatrix4x4 works in single precision: compare where points land, relative to the clip w.
        for (double x : {-300.0, 0.0, 250.0}) {
            for (double y : {-200.0, 0.0, 350.0}) {
                for (double z : {0.0, 100.0}) {
                    const double worldSize = 512 * state.getScale();
                    // World pixels around the centre, with z in meters, as the projection matrix
                    // expects them.
                    const vec4 p{worldSize / 2 - state.getX() + x, worldSize / 2 - state.getY() + y, z, 1};
                    vec4 ours;
                    transformVec4(ours, p, m);
                    const QVector4D theirs = reference.map(QVector4D(float(p[0]), float(p[1]), float(p[2]), 1));
                    // Dividing by w makes the tolerance relative to depth. The floor of 1 keeps a
                    // w near zero from inflating the difference.
                    const double scale = std::max(std::abs(ours[3]), 1.0);
                    for (int i = 0; i < 4; ++i)
                        EXPECT_NEAR(ours[i] / scale, theirs[i] / scale, 2e-5)
                            << c.latitude << " pitch " << c.pitch << " component " << i;
                }
            }
        }
    }
}

TEST(CameraMatrix, ScreenConversionsMatchGluProjectAndUnProject) {
    const std::uint32_t width = 800, height = 600;
    const GLint viewport[4] = {0, 0, GLint(width), GLint(height)};
    mat4 identity;
    // The projection matrix already takes world pixels, so GLU gets no separate model step.
    identityMat4(identity);
    for (const Camera& c : cameras) {
        const TransformState state = stateFor(c, width, height);
        const mat4& projection = state.getProjectionMatrix();
        for (double dLat : {-1.0, 0.0, 0.7}) {
            for (double dLon : {-1.5, 0.0, 1.2}) {
                const GeoPoint location(c.latitude + dLat, c.longitude + dLon);
                const ScreenPoint world = projectLatLng(location, state.getScale());
                GLdouble wx, wy, wz;
                ASSERT_EQ(gluProject(world.x, world.y, 0, identity.data(), projection.data(), viewport, &wx, &wy, &wz),
                          GL_TRUE);
                if (wz < 0 || wz > 1)
                    continue;  // behind the eye or beyond the far plane
                // No flip of y is needed: the state's result matches GLU's window y, which counts
                // up from the bottom of the viewport.
                const ScreenPoint ours = state.latLngToScreenCoordinate(location);
                EXPECT_NEAR(ours.x, wx, 1e-9) << c.latitude << " " << dLat << " " << dLon;
                EXPECT_NEAR(ours.y, wy, 1e-9) << c.latitude << " " << dLat << " " << dLon;

                // Back through the near and far planes onto the ground.
                GLdouble nx, ny, nz, fx, fy, fz;
                ASSERT_EQ(gluUnProject(wx, wy, 0, identity.data(), projection.data(), viewport, &nx, &ny, &nz),
                          GL_TRUE);
                ASSERT_EQ(gluUnProject(wx, wy, 1, identity.data(), projection.data(), viewport, &fx, &fy, &fz),
                          GL_TRUE);
                // The ray runs from height nz on the near plane to fz on the far plane and reaches
                // height 0 at this fraction: nz = 800 and fz = -200 give 0.8.
                const double t = nz / (nz - fz);
                const GeoPoint ground = unprojectWorldPoint({nx + t * (fx - nx), ny + t * (fy - ny)}, state.getScale());
                const GeoPoint back = state.screenCoordinateToLatLng({wx, wy});
                EXPECT_NEAR(back.latitude(), ground.latitude(), 1e-9);
                EXPECT_NEAR(back.longitude(), ground.longitude(), 1e-9);
                // Comparing with the starting location as well closes the loop, so both
                // unprojections cannot agree on a wrong place.
                EXPECT_NEAR(back.latitude(), location.latitude(), 1e-9);
                EXPECT_NEAR(back.longitude(), location.longitude(), 1e-9);
            }
        }
    }
}

TEST(CameraMatrix, TileMatricesPlaceTileUnitsWhereTheirLocationsProject) {
    const std::uint32_t width = 800, height = 600;
    const GLint viewport[4] = {0, 0, GLint(width), GLint(height)};
    const TransformState state = stateFor(cameras[1], width, height);
    const mat4& projection = state.getProjectionMatrix();
    // The tile under the centre at zoom 4, in its own world copy and the one to the east.
    for (std::int16_t wrap : {0, 1}) {
        const WorldTileID tile{wrap, {4, 8, 5}};
        mat4 model;
        // The model matrix takes tile units, 0 to 8192 across a tile, to world pixels, which the
        // projection then takes to clip space.
        state.matrixFor(model, tile);
        for (double u : {0.0, 2048.0, 8192.0}) {
            for (double v : {0.0, 4096.0, 8192.0}) {
                GLdouble wx, wy, wz;
                ASSERT_EQ(gluProject(u, v, 0, model.data(), projection.data(), viewport, &wx, &wy, &wz), GL_TRUE);
                // Position as a fraction of the world, 16 tiles wide at zoom 4: u = 2048 gives (8
                // + 0.25) / 16 = 0.515625, and wrap 1 adds one whole world.
                const double worldX = (8 + u / 8192.0) / 16 + wrap;
                const double worldY = (5 + v / 8192.0) / 16;
                // A scale of 1/512 makes the world one unit wide, so fractions can be passed
                // directly. In the eastern copy the longitude exceeds 180 and must stay unwrapped:
                // 1.515625 stands for 365.625 degrees.
                const GeoPoint location = unprojectWorldPoint({worldX, worldY}, 1.0 / 512);
                const ScreenPoint ours = state.latLngToScreenCoordinate(location);
                EXPECT_NEAR(ours.x, wx, 1e-6) << wrap << " " << u << " " << v;
                EXPECT_NEAR(ours.y, wy, 1e-6) << wrap << " " << u << " " << v;
            }
        }
    }
}
