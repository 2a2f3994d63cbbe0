#include <vdr/map/transform.hpp>
#include <vdr/map/transform_observer.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace vdr;

namespace {

constexpr double pi = std::numbers::pi;

// A pitched camera and where it looks from.
struct View {
    const char* name;
    std::uint32_t width, height;
    double pitch, bearing;  // degrees, as camera options carry them
    NorthOrientation north;
    ViewInsets insets;
};

const View views[] = {
    {"pitched 60", 800, 600, 60, 0, NorthOrientation::Upwards, {}},
    {"pitched 60, turned, padded at the top", 800, 600, 60, 37, NorthOrientation::Upwards, {100, 0, 0, 40}},
    {"pitched 45, wide, turned back", 1200, 300, 45, -120, NorthOrientation::Upwards, {}},
    {"north right, wide", 1600, 400, 60, 200, NorthOrientation::Rightwards, {}},
    {"north left, wide, padded", 1600, 400, 50, 10, NorthOrientation::Leftwards, {0, 300, 0, 0}},
    {"north down, tall", 300, 900, 60, -30, NorthOrientation::Downwards, {}},
    {"north right, tall", 400, 1000, 60, 75, NorthOrientation::Rightwards, {}},
};

constexpr double centreLatitude = 30;
constexpr double centreLongitude = 10;
// High enough that the farthest visible places stay well inside the Mercator range.
constexpr double zoom = 14;

// The roll north orientation gives the camera: screen offsets are camera offsets turned by it.
double roll(NorthOrientation north) {
    switch (north) {
        case NorthOrientation::Rightwards:
            return -pi / 2;
        case NorthOrientation::Downwards:
            return -pi;
        case NorthOrientation::Leftwards:
            return pi / 2;
        case NorthOrientation::Upwards:
            break;
    }
    return 0;
}

// A pinhole camera in doubles, judging the transform. It looks at the centre from 1.5 viewport
// heights away (a vertical field of view of 2 * atan(1/3)), tilted by the pitch and turned by the
// bearing; its optical axis meets the screen at the focal point of the insets. Camera offsets
// (u right, v down) are pixels from that point as a north-up camera would show them, before north
// orientation turns them and a flipped viewport mirrors them.
class Pinhole {
public:
    Pinhole(const View& view, const GeoPoint& centre, ViewportMode mode = ViewportMode::Default, double level = zoom)
        : flip_(mode == ViewportMode::FlippedY ? -1 : 1),
          d_(1.5 * view.height),
          p_(view.pitch * pi / 180),
          b_(view.bearing * pi / 180),
          r_(roll(view.north)),
          worldSize_(512 * std::pow(2.0, level)),
          centre_(world(centre)) {
        const ViewInsets& m = view.insets;
        focalX_ = m.left() + (view.width - m.left() - m.right()) / 2.0;
        focalY_ = m.top() + (view.height - m.top() - m.bottom()) / 2.0;
    }

    // The camera offset of the horizon: rays above it never reach the ground.
    double horizonV() const { return -d_ * std::cos(p_) / std::sin(p_); }

    ScreenPoint screen(double u, double v) const {
        v *= flip_;
        return {focalX_ + u * std::cos(r_) + v * std::sin(r_), focalY_ - u * std::sin(r_) + v * std::cos(r_)};
    }
    void camera(const ScreenPoint& s, double& u, double& v) const {
        const double x = s.x - focalX_;
        const double y = s.y - focalY_;
        u = x * std::cos(r_) - y * std::sin(r_);
        v = flip_ * (x * std::sin(r_) + y * std::cos(r_));
    }

    // How far in front of the eye, along the optical axis, a place lies (negative behind it).
    double depth(const GeoPoint& place) const {
        double xr, yr;
        turned(place, xr, yr);
        return d_ - yr * std::sin(p_);
    }
    // The camera offsets a place is seen at.
    void project(const GeoPoint& place, double& u, double& v) const {
        double xr, yr;
        turned(place, xr, yr);
        const double depth = d_ - yr * std::sin(p_);
        u = xr * d_ / depth;
        v = yr * std::cos(p_) * d_ / depth;
    }
    // The depth of the ground place seen at camera offset v, below the horizon.
    double depthAt(double v) const { return d_ * d_ * std::cos(p_) / (d_ * std::cos(p_) + v * std::sin(p_)); }

private:
    ScreenPoint world(const GeoPoint& place) const {
        const double lat = place.latitude() * pi / 180;
        return {worldSize_ * (place.longitude() + 180) / 360,
                worldSize_ * (0.5 - std::log(std::tan(pi / 4 + lat / 2)) / (2 * pi))};
    }
    // The place relative to the centre in world pixels, turned so that y points away from the eye's
    // side (south on the screen is positive).
    void turned(const GeoPoint& place, double& xr, double& yr) const {
        const ScreenPoint w = world(place);
        const double dx = w.x - centre_.x;
        const double dy = w.y - centre_.y;
        xr = dx * std::cos(b_) + dy * std::sin(b_);
        yr = -dx * std::sin(b_) + dy * std::cos(b_);
    }

    double flip_;  // a flipped viewport shows the camera upside down
    double d_, p_, b_, r_, worldSize_;
    ScreenPoint centre_;
    double focalX_ = 0, focalY_ = 0;
};

void aim(Transform& transform, const View& view, double level = zoom) {
    transform.resize(view.width, view.height);
    transform.setNorthOrientation(view.north);
    CameraOptions camera;
    camera.center = GeoPoint(centreLatitude, centreLongitude);
    camera.zoom = level;
    camera.pitch = view.pitch;
    camera.bearing = view.bearing;
    camera.padding = view.insets;
    transform.jumpTo(camera);
}

}  // namespace

// The judge itself: places under pixels of the viewport are where the pinhole camera shows them.
TEST(Horizon, ThePinholeJudgeAgreesWithTheTransformBelowTheHorizon) {
    for (const View& view : views) {
        for (ViewportMode mode : {ViewportMode::Default, ViewportMode::FlippedY}) {
            Transform transform(TransformObserver::nullObserver(), ConstrainMode::HeightOnly, mode);
            aim(transform, view);
            ASSERT_NEAR(transform.getPitch(), view.pitch * pi / 180, 1e-12) << view.name;
            const Pinhole pinhole(view, transform.getLatLng(), mode);
            for (double fx : {0.0, 0.3, 0.7, 1.0}) {
                for (double fy : {0.0, 0.5, 1.0}) {
                    const ScreenPoint pixel{fx * view.width, fy * view.height};
                    double u, v;
                    pinhole.camera(pixel, u, v);
                    if (v < pinhole.horizonV() + 10)
                        continue;
                    double pu, pv;
                    pinhole.project(transform.screenCoordinateToLatLng(pixel), pu, pv);
                    EXPECT_NEAR(pu, u, 1e-3) << view.name << " at " << pixel.x << ", " << pixel.y;
                    EXPECT_NEAR(pv, v, 1e-3) << view.name << " at " << pixel.x << ", " << pixel.y;
                }
            }
        }
    }
}

// Points at and above the horizon, and above the viewport, give places in front of the camera on
// their own screen column, just below the horizon; points farther below keep their places.
TEST(Horizon, PointsAtOrAboveTheHorizonGiveTheFarthestPlaceOfTheirColumn) {
    struct Point {
        const char* name;
        double above;  // camera pixels above the horizon
    } const points[] = {
        {"far above the horizon", 1e6}, {"100 px above the horizon", 100}, {"a quarter pixel above", 0.25},
        {"on the horizon", 0},          {"half a pixel below", -0.5},      {"three pixels below", -3},
        {"40 px below", -40},
    };
    for (const View& view : views) {
        Transform transform(TransformObserver::nullObserver());
        aim(transform, view);
        const Pinhole pinhole(view, transform.getLatLng());
        const double horizon = pinhole.horizonV();
        const double side = std::max(view.width, view.height);

        const auto check = [&](const ScreenPoint& pixel, const std::string& where) {
            double u, v;
            pinhole.camera(pixel, u, v);
            const double above = horizon - v;
            GeoPoint place;
            ASSERT_NO_THROW(place = transform.screenCoordinateToLatLng(pixel)) << where;
            ASSERT_TRUE(std::isfinite(place.latitude()) && std::isfinite(place.longitude())) << where;
            ASSERT_LT(std::abs(place.latitude()), 85) << where;

            EXPECT_GT(pinhole.depth(place), 0) << where << ": behind the camera";
            // Seen again on the same column, below the horizon.
            const ScreenPoint seen = transform.latLngToScreenCoordinate(place);
            double su, sv;
            pinhole.camera(seen, su, sv);
            // Moved along the column only (to rounding of the distance moved).
            EXPECT_NEAR(su, u, 1e-6 * (1 + std::abs(u) + std::max(above, 0.0))) << where;
            EXPECT_GT(sv, horizon) << where;
            if (above > -1) {
                // Within a pixel of the horizon and above it: the farthest place the column shows.
                EXPECT_LT(sv, horizon + 2) << where;
                EXPECT_GE(pinhole.depth(place), pinhole.depthAt(horizon + 2)) << where;
            } else {
                EXPECT_NEAR(sv, v, 1e-6 * std::max(1.0, std::abs(v) / view.height)) << where;
                EXPECT_NEAR(pinhole.depth(place), pinhole.depthAt(v), 1e-4 * pinhole.depthAt(v)) << where;
            }
        };

        for (const Point& point : points) {
            for (double u : {0.0, -0.4 * side, 0.45 * side, 3.0 * side})
                check(pinhole.screen(u, horizon - point.above),
                      std::string(view.name) + ", " + point.name + ", u " + std::to_string(u));
        }
        // Above and beside the viewport, as a host hands such points over.
        const double w = view.width;
        const double h = view.height;
        const ScreenPoint outside[] = {{w / 2, -10}, {w / 2, -h},    {0.1 * w, -10 * h},
                                       {-w, h / 2},  {2 * w, h / 2}, {w / 2, 2 * h}};
        for (const ScreenPoint& pixel : outside)
            check(pixel,
                  std::string(view.name) + ", pixel " + std::to_string(pixel.x) + ", " + std::to_string(pixel.y));
    }
}

TEST(Horizon, PixelsBelowTheHorizonRoundTrip) {
    for (const View& view : views) {
        for (ViewportMode mode : {ViewportMode::Default, ViewportMode::FlippedY}) {
            Transform transform(TransformObserver::nullObserver(), ConstrainMode::HeightOnly, mode);
            aim(transform, view, 10.25);
            const Pinhole pinhole(view, transform.getLatLng(), mode, 10.25);
            int tried = 0;
            // The viewport and a band above and beside it.
            for (double fx : {-0.5, 0.0, 0.25, 0.5, 0.9, 1.0, 1.5}) {
                for (double fy : {-0.6, -0.2, 0.0, 0.1, 0.5, 0.99, 1.0}) {
                    const ScreenPoint pixel{fx * view.width, fy * view.height};
                    double u, v;
                    pinhole.camera(pixel, u, v);
                    if (v < pinhole.horizonV() + 5)
                        continue;
                    ++tried;
                    const ScreenPoint back =
                        transform.latLngToScreenCoordinate(transform.screenCoordinateToLatLng(pixel));
                    EXPECT_NEAR(back.x, pixel.x, 1e-6) << view.name << " at " << pixel.x << ", " << pixel.y;
                    EXPECT_NEAR(back.y, pixel.y, 1e-6) << view.name << " at " << pixel.x << ", " << pixel.y;
                }
            }
            EXPECT_GT(tried, 20) << view.name;
        }
    }
}

// A pan drags the content: what lay on the far side of the drag comes to the focal point. However
// far the drag, the new centre lies in front of the old camera, on the ground it could see.
TEST(Horizon, PansOfAnySizeMoveTheMapTheWayOfTheDrag) {
    const View flat{"flat", 800, 600, 0, 25, NorthOrientation::Upwards, {}};
    std::vector<View> all(std::begin(views), std::end(views));
    all.push_back(flat);
    for (const View& view : all) {
        for (double drag : {1.0, 1.4, 2.0, 10.0, -1.4, -10.0, 1e9, -1e9}) {
            // Flat, a drag of a billion pixels goes round the world: no side to judge it by.
            if (view.pitch == 0 && std::abs(drag) > 1e6)
                continue;
            const double length = std::abs(drag) < 1e6 ? drag * view.height : drag;
            Transform transform(TransformObserver::nullObserver());
            aim(transform, view);
            const GeoPoint before = transform.getLatLng();
            const Pinhole pinhole(view, before);
            // Down the screen column: the content is pulled towards the viewer.
            const ScreenPoint origin = pinhole.screen(0, 0);
            const ScreenPoint towards = pinhole.screen(0, length);
            transform.moveBy({towards.x - origin.x, towards.y - origin.y});

            const std::string where = std::string(view.name) + ", drag " + std::to_string(drag);
            const GeoPoint after = transform.getLatLng();
            ASSERT_TRUE(std::isfinite(after.latitude()) && std::isfinite(after.longitude())) << where;
            EXPECT_GT(pinhole.depth(after), 0) << where << ": behind the camera";
            double u, v;
            pinhole.project(after, u, v);
            // Came from the other side of the focal point, along the column (to rounding of the drag).
            EXPECT_LT(v * drag, 0) << where;
            EXPECT_NEAR(u, 0, 1e-6 * (1 + std::abs(v)) + 1e-10 * std::abs(length)) << where;
            EXPECT_GT(v, pinhole.horizonV()) << where;
        }
    }
}

TEST(Horizon, PansByNoNumberAreDropped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const ScreenPoint offset :
         {ScreenPoint{nan, 0}, ScreenPoint{0, nan}, ScreenPoint{inf, 10}, ScreenPoint{0, -inf}}) {
        Transform transform(TransformObserver::nullObserver());
        aim(transform, views[0]);
        const GeoPoint before = transform.getLatLng();
        int finished = 0;
        CameraAnimation animation;
        animation.finishCallback = [&] { ++finished; };
        EXPECT_NO_THROW(transform.moveBy(offset, animation)) << offset.x << ", " << offset.y;
        EXPECT_EQ(transform.getLatLng(), before) << offset.x << ", " << offset.y;
        EXPECT_EQ(finished, 1) << offset.x << ", " << offset.y;
        EXPECT_FALSE(transform.isTransitioning());
    }
}
