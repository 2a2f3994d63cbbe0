/*
 * Times camera work done by TransformState and Transform beside peers that do a comparable job
 * with GLU, QMatrix4x4 or a closed-form flight formula. The projection pair shares one camera and
 * one seeded point set, and the matrix pair nudges the bearing on each iteration before building
 * 50 tile matrices. The flight pair steps a clock or a path parameter forward. Setup stays ahead
 * of the timed loops.
 */
#include <vdr/map/transform.hpp>
#include <vdr/map/transform_observer.hpp>
#include <vdr/util/tile_id.hpp>

#include <GL/glu.h>
#include <QMatrix4x4>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace vdr;
using namespace std::chrono_literals;

namespace {

constexpr double pi = std::numbers::pi;
constexpr std::uint32_t width = 1920, height = 1080;

// Angles go in as radians, so 50 degrees of pitch becomes about 0.873.
// BM_QMatrix4x4ChainAnd50Tiles repeats the pitch and the 0.4 bearing as its own literals, so a
// change here has to be made there too.
TransformState pitchedState() {
    TransformState state(ConstrainMode::HeightOnly);
    state.setSize({width, height});
    state.setCenterZoom(GeoPoint(52.52, 13.405), 12.3);
    state.setPitch(50 * pi / 180);
    state.setBearing(0.4);
    state.setEdgeInsets(ViewInsets(40, 0, 120, 0));
    return state;
}

std::vector<GeoPoint> pointsAround(const GeoPoint& centre) {
    // The fixed seed gives both projection benchmarks the same 10,000 points, within 0.05 degrees
    // of the centre on each axis.
    std::mt19937 rng(10000);
    std::uniform_real_distribution<double> offset(-0.05, 0.05);
    std::vector<GeoPoint> points;
    for (int i = 0; i < 10000; ++i)
        points.emplace_back(centre.latitude() + offset(rng), centre.longitude() + offset(rng));
    return points;
}

void BM_LatLngToScreenCoordinate(benchmark::State& bench) {
    const TransformState state = pitchedState();
    const std::vector<GeoPoint> points = pointsAround(state.getLatLng());
    for (auto _ : bench) {
        for (const GeoPoint& p : points)
            benchmark::DoNotOptimize(state.latLngToScreenCoordinate(p));
    }
    bench.SetItemsProcessed(bench.iterations() * std::int64_t(points.size()));
}
BENCHMARK(BM_LatLngToScreenCoordinate);

// Peer: the same projection through GLU.
void BM_GluProject(benchmark::State& bench) {
    const TransformState state = pitchedState();
    const std::vector<GeoPoint> points = pointsAround(state.getLatLng());
    const mat4 projection = state.getProjectionMatrix();
    mat4 identity;
    identityMat4(identity);
    const GLint viewport[4] = {0, 0, GLint(width), GLint(height)};
    for (auto _ : bench) {
        for (const GeoPoint& p : points) {
            // Stays inside the loop because latLngToScreenCoordinate also starts from a GeoPoint;
            // moving it out would leave this peer less to do.
            const ScreenPoint world = projectLatLng(p, state.getScale());
            GLdouble x, y, z;
            gluProject(world.x, world.y, 0, identity.data(), projection.data(), viewport, &x, &y, &z);
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
        }
    }
    bench.SetItemsProcessed(bench.iterations() * std::int64_t(points.size()));
}
BENCHMARK(BM_GluProject);

void BM_UpdateMatrixAnd50MatrixFor(benchmark::State& bench) {
    TransformState state = pitchedState();
    double bearing = 0.4;
    mat4 tileMatrix;
    for (auto _ : bench) {
        bearing += 1e-6;  // a new camera every frame
        state.setBearing(bearing);
        state.updateMatrix();
        for (std::uint32_t i = 0; i < 50; ++i) {
            // Ten columns by five rows: i = 37 gives x 2207 and y 1343. The block includes
            // 2200/1343, the zoom 12 tile under the camera's centre.
            state.matrixFor(tileMatrix, WorldTileID{0, {12, 2200 + i % 10, 1340 + i / 10}});
            benchmark::DoNotOptimize(tileMatrix.data());
        }
    }
}
BENCHMARK(BM_UpdateMatrixAnd50MatrixFor);

// Peer: the textbook QMatrix4x4 chain (single precision) and 50 tile matrices from it.
void BM_QMatrix4x4ChainAnd50Tiles(benchmark::State& bench) {
    const TransformState state = pitchedState();
    const double worldSize = 512 * state.getScale();
    const float distance = state.getCameraToCenterDistance();
    float bearing = 0.4f;
    for (auto _ : bench) {
        bearing += 1e-6f;
        QMatrix4x4 projection;
        // Qt takes degrees here. Each later call multiplies on the right, so a point meets them in
        // reverse: centred, flipped in y, turned by the bearing, tilted, then moved away from the
        // camera. Reordering the calls gives another camera.
        projection.perspective(state.getFieldOfView() * 180 / float(pi), float(width) / height, 1, distance * 3);
        projection.translate(0, 0, -distance);
        projection.rotate(-50, 1, 0, 0);
        projection.rotate(bearing * 180 / float(pi), 0, 0, 1);
        projection.scale(1, -1, 1);
        projection.translate(float(-worldSize / 2 + state.getX()), float(-worldSize / 2 + state.getY()), 0);
        QMatrix4x4 inverse = projection.inverted();
        benchmark::DoNotOptimize(inverse.data());
        for (std::uint32_t i = 0; i < 50; ++i) {
            // Zoom 12 has 4096 tiles per axis, so s is one tile's edge in world pixels; s / 8192
            // below makes 8192 tile units span it.
            const float s = float(worldSize / 4096);
            QMatrix4x4 tile = projection;
            tile.translate(float(2200 + i % 10) * s, float(1340 + i / 10) * s, 0);
            tile.scale(s / 8192, s / 8192, 1);
            benchmark::DoNotOptimize(tile.data());
        }
    }
}
BENCHMARK(BM_QMatrix4x4ChainAnd50Tiles);

void BM_FlyToFrame(benchmark::State& bench) {
    TimePoint now{};
    // The clock lambda reads now by reference, so now is declared first and outlives the
    // transform; the loop moves this clock by hand.
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::HeightOnly, ViewportMode::Default,
                        [&now] { return now; });
    transform.resize(width, height);
    CameraOptions start;
    start.center = GeoPoint(52.52, 13.405);
    start.zoom = 12;
    transform.jumpTo(start);
    CameraOptions target;
    target.center = GeoPoint(40.7, -74.0);
    target.zoom = 13;
    target.bearing = 30;
    CameraAnimation animation;
    animation.duration = 1000000s;  // never ends within the run
    transform.flyTo(target, animation);
    for (auto _ : bench) {
        now += 16ms;
        transform.advanceTransitions(now);
        benchmark::DoNotOptimize(transform.getState().getX());
    }
}
BENCHMARK(BM_FlyToFrame);

// Peer: one frame of the same flight evaluated straight from the closed form, without the
// controller: path position, zoom and the centre put back into a plain state.
void BM_SmoothZoomFormulaFrame(benchmark::State& bench) {
    TransformState state(ConstrainMode::HeightOnly);
    state.setSize({width, height});
    state.setCenterZoom(GeoPoint(52.52, 13.405), 12);
    // Both ends are projected at the starting scale, and the loop unprojects with it too, so the
    // path stays in one pixel space while the zoom changes.
    const double scale = state.getScale();
    const ScreenPoint p0 = projectLatLng(GeoPoint(52.52, 13.405), scale);
    const ScreenPoint p1 = projectLatLng(GeoPoint(40.7, -74.0), scale);
    const double rho = 1.42, rho2 = rho * rho, w0 = width, w1 = w0 / 2;
    const double u1 = std::hypot(p1.x - p0.x, p1.y - p0.y);
    const double b0 = (w1 * w1 - w0 * w0 + rho2 * rho2 * u1 * u1) / (2 * w0 * rho2 * u1);
    const double r0 = std::log(std::sqrt(b0 * b0 + 1) - b0);
    double s = 0;
    for (auto _ : bench) {
        s += 1e-7;
        // u is the fraction of the way from p0 to p1. At s = 0 the bracket is cosh(r0) * tanh(r0)
        // - sinh(r0) = 0, so the flight starts on p0, and log2(1) below leaves the zoom at 12.
        const double u = w0 / rho2 / u1 * (std::cosh(r0) * std::tanh(rho * s + r0) - std::sinh(r0));
        const double zoom = 12 + std::log2(std::cosh(rho * s + r0) / std::cosh(r0));
        state.setCenterZoom(unprojectWorldPoint({p0.x + u * (p1.x - p0.x), p0.y + u * (p1.y - p0.y)}, scale), zoom);
        state.setBearing(-s);
        benchmark::DoNotOptimize(state.getX());
    }
}
BENCHMARK(BM_SmoothZoomFormulaFrame);

}  // namespace

BENCHMARK_MAIN();
