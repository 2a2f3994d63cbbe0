/*
 * Drives Transform through resizes, jumps, eases, flights, drags and rotations, and checks the
 * resulting camera together with the order of the observer calls. Time is injected: the tests keep
 * the clock at its starting value and pass later time points to advanceTransitions, so a frame
 * runs exactly when a test asks for one and nothing depends on real time. A linear easing is used
 * where a test needs progress to equal elapsed time, so that expected positions can be computed
 * directly. The flight and default-ease tests compare against numbers read from a text fixture,
 * while the others derive their numbers in place. Observers, clocks and callback counters are held
 * by reference, so they are locals of the test that uses them.
 */
#include <vdr/map/transform.hpp>
#include <vdr/map/transform_observer.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vdr;
using namespace std::chrono_literals;

namespace {

constexpr double pi = std::numbers::pi;

// Records the observer calls as text, in order.
class RecordingObserver : public TransformObserver {
public:
    // The modes are flattened to strings so that a test can compare the whole sequence with one
    // vector. That catches a missing, repeated or misplaced call, not just a wrong count.
    void onCameraWillChange(CameraChangeMode mode) override { events.push_back(name("will", mode)); }
    void onCameraIsChanging() override { events.push_back("is"); }
    void onCameraDidChange(CameraChangeMode mode) override { events.push_back(name("did", mode)); }

    std::vector<std::string> events;

private:
    static std::string name(const char* what, CameraChangeMode mode) {
        return std::string(what) + (mode == CameraChangeMode::Animated ? " animated" : " immediate");
    }
};

// A clock the test moves by hand.
struct ManualClock {
    // The starting value is well above zero, so a start time that was left at the epoch would show
    // up as a transition that is already over.
    TimePoint now{1000s};
    Transform::Clock function() {
        // The lambda captures this and reads now at each call, so the ManualClock must outlive the
        // Transform that holds the function. The tests declare the clock before the transform,
        // which makes it the later one to be destroyed.
        return [this] { return now; };
    }
};

// Only centre and zoom are set. Bearing, pitch, padding and anchor stay empty, and a request
// leaves the members it does not name as they are.
CameraOptions centreZoom(double latitude, double longitude, double zoom) {
    CameraOptions camera;
    camera.center = GeoPoint(latitude, longitude);
    camera.zoom = zoom;
    return camera;
}

// Leaves the wrapping to GeoPoint through its third argument. The antimeridian can be written as
// 180 or -180, so a caller that tests for it compares the absolute value.
double wrapLongitude(double longitude) {
    return GeoPoint(0, longitude, true).longitude();
}

// The linear ease: x(t) = t and y(t) = t exactly.
const CubicBezierEase linearEase(1.0 / 3, 1.0 / 3, 2.0 / 3, 2.0 / 3);

// One flight of the fixture: start and target camera, viewport size, and the time it takes at the
// default velocity. A sample's k is the fraction of the flight that has passed, from which the
// tests work out a time point.
struct Flight {
    double lat0, lon0, zoom0, lat1, lon1, zoom1;
    std::uint32_t width, height;
    double seconds;
    struct Sample {
        double k, lat, lon, zoom;
    };
    std::vector<Sample> samples;
};

// The ease pairs are (x, y) points on the default easing curve. The flights are keyed by the id in
// the fixture, which lets samples find their flight and lets a failure message name it.
struct CameraPaths {
    std::vector<std::pair<double, double>> ease;
    std::map<int, Flight> flights;
};

// Parses lines tagged by their first word: E is an ease point, F a flight and S a sample of a
// flight. Lines with another tag, blank ones included, are skipped. Number extraction is not
// checked, so a malformed line is not reported here.
CameraPaths readCameraPaths() {
    // The path is built by joining adjacent string literals, so VELDRA_FIXTURES has to expand to a
    // quoted literal and not to a variable.
    std::ifstream file(VELDRA_FIXTURES "/map/camera_paths.txt");
    // An ASSERT cannot be used in a function that returns a value. If the file is missing this
    // records a failure, the loop reads nothing, and empty paths are returned, so callers check
    // the sizes or use at() before relying on the data.
    EXPECT_TRUE(file.good());
    CameraPaths paths;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "E") {
            double x, y;
            in >> x >> y;
            paths.ease.emplace_back(x, y);
        } else if (kind == "F") {
            int id;
            Flight f;
            in >> id >> f.lat0 >> f.lon0 >> f.zoom0 >> f.lat1 >> f.lon1 >> f.zoom1 >> f.width >> f.height >> f.seconds;
            // Assignment replaces an earlier flight with the same id, including the samples
            // already gathered for it.
            paths.flights[id] = f;
        } else if (kind == "S") {
            int id;
            Flight::Sample s;
            in >> id >> s.k >> s.lat >> s.lon >> s.zoom;
            // at() throws for an unknown id, so the F line of a flight must come before its S
            // lines. Indexing with brackets would instead create a flight with uninitialised
            // numbers.
            paths.flights.at(id).samples.push_back(s);
        }
    }
    return paths;
}

}  // namespace

TEST(Transform, ResizeRejectsEmptySizesAndSkipsEqualOnes) {
    RecordingObserver observer;
    Transform transform(observer);
    // Either side being zero is enough to make the size empty, so both single-zero cases are tried
    // as well as 0 x 0.
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{0, 10}, {10, 0}, {0, 0}}) {
        try {
            transform.resize(w, h);
            // Reached only when resize returns normally. An exception of a type not derived from
            // std::runtime_error is not caught here and fails the test as well.
            ADD_FAILURE() << "no exception for " << w << " x " << h;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "failed to resize: size is empty");
        }
    }
    // A rejected size must leave no trace: the old size stays and the observer hears nothing,
    // since the check comes before any change is announced.
    EXPECT_EQ(transform.getState().getSize(), (Size{0, 0}));
    EXPECT_TRUE(observer.events.empty());

    transform.resize(800, 600);
    EXPECT_EQ(observer.events, (std::vector<std::string>{"will immediate", "did immediate"}));
    observer.events.clear();
    // Repeating the current size is a no-op. Announcing it again would make observers react to a
    // change that did not happen.
    transform.resize(800, 600);
    EXPECT_TRUE(observer.events.empty());
}

TEST(Transform, ResizeConstrainsTheCamera) {
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::HeightOnly);
    // The jump comes before the first resize, so there is no viewport yet to constrain against and
    // latitude 70 can be requested. The resize then has to pull an existing camera back into
    // range.
    transform.jumpTo(centreZoom(70, 30, 0));
    transform.resize(400, 1024);
    // The 1024-pixel viewport needs a world at least as tall: zoom 1, and no room to leave the equator.
    EXPECT_EQ(transform.getZoom(), 1);
    EXPECT_NEAR(transform.getLatLng().latitude(), 0, 1e-9);
    // HeightOnly restricts the vertical direction alone, so the longitude must survive the
    // correction that moves the latitude from 70 to 0.
    EXPECT_NEAR(transform.getLatLng().longitude(), 30, 1e-9);
    EXPECT_EQ(transform.getState().getMinZoom(), 1);

    // North to the right makes the width the height that must fit.
    Transform rotated(TransformObserver::nullObserver(), ConstrainMode::HeightOnly);
    // The height of 100 fits the world at zoom 0, so this resize forces nothing. Only the turn
    // below makes 2048 the side that must fit: zoom 1 fits 1024 pixels, as above, so 2048 needs
    // zoom 2.
    rotated.resize(2048, 100);
    rotated.setNorthOrientation(NorthOrientation::Rightwards);
    EXPECT_EQ(rotated.getZoom(), 2);
    EXPECT_EQ(rotated.getNorthOrientation(), NorthOrientation::Rightwards);
}

TEST(Transform, JumpToReportsImmediateChangeAndFinishesARunningAnimationFirst) {
    RecordingObserver observer;
    ManualClock clock;
    Transform transform(observer, ConstrainMode::None, ViewportMode::Default, clock.function());
    transform.resize(800, 600);
    // The first resize is itself reported as an immediate change. Dropping it here lets the
    // comparisons below start from an empty record.
    observer.events.clear();

    int finished = 0;
    CameraAnimation animation;
    animation.duration = 1s;
    animation.finishCallback = [&] {
        ++finished;
        // Writing into the same list as the observer fixes the position of the finish callback
        // relative to the observer calls, which a counter alone could not show.
        observer.events.push_back("finish");
    };
    transform.easeTo(centreZoom(10, 10, 5), animation);
    EXPECT_TRUE(transform.isTransitioning());
    EXPECT_EQ(observer.events, (std::vector<std::string>{"will animated"}));

    CameraOptions camera;
    // Zoom is deliberately absent from the jump, so the zoom checked further down can only come
    // from what the interrupted ease left behind.
    camera.center = GeoPoint(-20, 40);
    transform.jumpTo(camera);
    EXPECT_EQ(finished, 1);
    // The old transition is closed completely, callback first and then its did event, before the
    // jump announces itself. Overlapping pairs would leave an observer unable to tell which change
    // had ended.
    EXPECT_EQ(observer.events,
              (std::vector<std::string>{"will animated", "finish", "did animated", "will immediate", "did immediate"}));
    EXPECT_FALSE(transform.isTransitioning());
    EXPECT_NEAR(transform.getLatLng().latitude(), -20, 1e-9);
    EXPECT_NEAR(transform.getLatLng().longitude(), 40, 1e-9);
    EXPECT_FALSE(transform.getState().isChanging());

    // The jump left the old animation's camera where its last frame had it: no frame ran, so zoom 0.
    EXPECT_EQ(transform.getZoom(), 0);
    // This time is past the end of the interrupted ease. A transition that had merely been hidden
    // rather than removed would run its finish callback a second time here.
    transform.advanceTransitions(clock.now + 2s);
    EXPECT_EQ(finished, 1);
}

TEST(Transform, JumpToSetsEveryCameraMember) {
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::None);
    transform.resize(800, 600);
    CameraOptions camera = centreZoom(48.2, 16.4, 11.5);
    camera.bearing = 30;
    camera.pitch = 45;
    camera.padding = ViewInsets(10, 20, 30, 40);
    transform.jumpTo(camera);
    const CameraOptions read = transform.getCameraOptions();
    EXPECT_NEAR(read.center->latitude(), 48.2, 1e-9);
    EXPECT_NEAR(read.center->longitude(), 16.4, 1e-9);
    EXPECT_EQ(*read.zoom, 11.5);
    EXPECT_NEAR(*read.bearing, 30, 1e-12);
    EXPECT_NEAR(*read.pitch, 45, 1e-12);
    EXPECT_EQ(*read.padding, ViewInsets(10, 20, 30, 40));
    // An anchor describes how one request is carried out and is not part of the camera's state, so
    // reading the camera back does not return one.
    EXPECT_FALSE(read.anchor);
    EXPECT_NEAR(transform.getBearing(), -30 * pi / 180, 1e-12);  // stored negated, in radians
    // Insets passed to getCameraOptions are reported in place of the stored ones, which are still
    // (10, 20, 30, 40).
    EXPECT_EQ(*transform.getCameraOptions(ViewInsets(1, 2, 3, 4)).padding, ViewInsets(1, 2, 3, 4));

    // Pitch is limited to 0..60 degrees and zoom to 0..22.
    camera = {};
    camera.pitch = 80;
    camera.zoom = 30;
    // Bearing and padding keep their earlier values because the request omits them. The insets put
    // the focal point at y = 290, where the horizon would allow about 71 degrees of pitch, so it
    // is the fixed cap of 60 that applies.
    transform.jumpTo(camera);
    EXPECT_NEAR(transform.getPitch(), pi / 3, 1e-12);
    EXPECT_EQ(transform.getZoom(), 22);
}

TEST(Transform, NaNRequestsAreDroppedWithOnlyTheFinishCallback) {
    RecordingObserver observer;
    Transform transform(observer, ConstrainMode::None);
    transform.resize(800, 600);
    transform.jumpTo(centreZoom(5, 5, 4));
    observer.events.clear();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int member = 0; member < 3; ++member) {
        CameraOptions camera;
        (member == 0 ? camera.zoom : member == 1 ? camera.bearing : camera.pitch) = nan;
        for (bool animated : {false, true}) {
            int finished = 0;
            CameraAnimation animation;
            if (animated)
                animation.duration = 1s;
            animation.finishCallback = [&] { ++finished; };
            transform.easeTo(camera, animation);
            // A dropped request still has to call its finish callback exactly once, or a caller
            // waiting for the end of the animation would wait for ever.
            EXPECT_EQ(finished, 1) << member;
        }
    }
    EXPECT_TRUE(observer.events.empty());
    EXPECT_EQ(transform.getZoom(), 4);

    // An infinite bearing names no angle: dropped alike, by eases and flights,
    // instead of leaving NaN in the camera.
    transform.jumpTo([] {
        CameraOptions camera;
        camera.bearing = 30;
        return camera;
    }());
    observer.events.clear();
    for (double bearing : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        // Kind 0 is an immediate ease, 1 an animated ease and 2 a flight without a duration, so an
        // infinite bearing is tried on all three routes.
        for (int kind = 0; kind < 3; ++kind) {
            CameraOptions camera;
            camera.bearing = bearing;
            int finished = 0;
            CameraAnimation animation;
            if (kind == 1)
                animation.duration = 1s;
            animation.finishCallback = [&] { ++finished; };
            if (kind == 2)
                transform.flyTo(camera, animation);
            else
                transform.easeTo(camera, animation);
            EXPECT_EQ(finished, 1) << bearing << " " << kind;
            EXPECT_NEAR(transform.getBearing(), -30 * pi / 180, 1e-12) << bearing << " " << kind;
        }
    }
    EXPECT_TRUE(observer.events.empty());

    // A flight needs a viewport.
    Transform empty(observer);
    int finished = 0;
    CameraAnimation animation;
    animation.finishCallback = [&] { ++finished; };
    empty.flyTo(centreZoom(1, 1, 1), animation);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(observer.events.empty());
}

TEST(Transform, PitchOnAnEmptyViewportStaysANumber) {
    // No viewport means no horizon to keep out; the pitch must not become NaN.
    Transform transform(TransformObserver::nullObserver());
    CameraOptions camera;
    camera.pitch = 30;
    transform.jumpTo(camera);
    EXPECT_NEAR(transform.getPitch(), pi / 6, 1e-12);
}

TEST(Transform, AnimatedTransitionRunsFramesThenFinishesExactlyOnTarget) {
    RecordingObserver observer;
    ManualClock clock;
    Transform transform(observer, ConstrainMode::None, ViewportMode::Default, clock.function());
    transform.resize(800, 600);
    transform.jumpTo(centreZoom(10, 10, 3));
    observer.events.clear();

    std::vector<double> progress;
    int finished = 0;
    CameraAnimation animation;
    animation.duration = 2s;
    // The callback gets the elapsed fraction of the duration, not the eased value: 500 ms of 2 s
    // is reported as 0.25 although the default easing is in use.
    animation.frameCallback = [&](double t) { progress.push_back(t); };
    animation.finishCallback = [&] { ++finished; };
    CameraOptions target = centreZoom(20, 30, 6);
    target.bearing = 45;
    transform.easeTo(target, animation);
    // The target changes centre, zoom and bearing, so all three flags are raised as soon as the
    // transition is set up, before any frame has run.
    EXPECT_TRUE(transform.getState().isPanning());
    EXPECT_TRUE(transform.getState().isScaling());
    EXPECT_TRUE(transform.getState().isRotating());

    const TimePoint start = clock.now;
    // The first frame runs with no time elapsed and still counts. The last one is 1 ms short of
    // the end, at 0.9995, so none of the four may report 1 or finish the transition.
    for (auto offset : {0ms, 500ms, 1000ms, 1999ms})
        transform.advanceTransitions(start + offset);
    ASSERT_EQ(progress.size(), 4u);
    for (std::size_t i = 0; i < progress.size(); ++i)
        EXPECT_LT(progress[i], 1.0);
    EXPECT_DOUBLE_EQ(progress[1], 0.25);
    EXPECT_TRUE(transform.isTransitioning());
    EXPECT_EQ(finished, 0);

    // Time long past the end gives exactly the target camera.
    transform.advanceTransitions(start + 1h);
    EXPECT_FALSE(transform.isTransitioning());
    EXPECT_EQ(finished, 1);
    EXPECT_NEAR(transform.getLatLng().latitude(), 20, 1e-9);
    EXPECT_NEAR(transform.getLatLng().longitude(), 30, 1e-9);
    EXPECT_EQ(transform.getZoom(), 6);
    EXPECT_NEAR(transform.getBearing(), -pi / 4, 1e-12);
    EXPECT_FALSE(transform.getState().isChanging());
    // One "is" per frame that was still under way. The update that finishes the transition is
    // reported by the did event alone, which is why there are four and not five.
    EXPECT_EQ(observer.events, (std::vector<std::string>{"will animated", "is", "is", "is", "is", "did animated"}));

    transform.advanceTransitions(start + 2h);
    EXPECT_EQ(finished, 1);

    // Cancelling finishes at once, leaving the camera where the last frame put it.
    transform.easeTo(centreZoom(0, 0, 2), animation);
    transform.cancelTransition();
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(transform.isTransitioning());
    // No frame ran between this ease and its cancellation, so the camera is still at zoom 6, where
    // the previous transition ended, and not at the requested 2.
    EXPECT_EQ(transform.getZoom(), 6);
}

TEST(Transform, ATransitionStartedByACutShortOnesFinishCallbackRunsAndFinishesOnce) {
    // A tour: each leg's finish callback starts the next. A new request cuts a leg short; the next
    // leg that its callback starts then is the latest request and runs, and every callback runs once.
    const struct Case {
        const char* name;
        bool animatedCut;
    } cases[] = {{"cut by a jump", false}, {"cut by an animated ease", true}};
    for (const Case& c : cases) {
        RecordingObserver observer;
        ManualClock clock;
        Transform transform(observer, ConstrainMode::None, ViewportMode::Default, clock.function());
        transform.resize(800, 600);
        observer.events.clear();

        int firstDone = 0, nextDone = 0, cutDone = 0;
        // Declared before first because the callback of first captures it by reference and passes
        // it to flyTo while another request is being handled.
        CameraAnimation next;
        next.duration = 1s;
        next.finishCallback = [&] { ++nextDone; };
        CameraAnimation first;
        first.duration = 1s;
        first.finishCallback = [&] {
            ++firstDone;
            // Re-enters the transform from inside easeTo: the cutting request ends the first leg,
            // whose callback starts this flight before the cutting request has taken effect.
            transform.flyTo(centreZoom(10, 10, 3), next);
        };
        transform.flyTo(centreZoom(5, 5, 2), first);
        transform.advanceTransitions(clock.now + 100ms);

        CameraAnimation cut;
        if (c.animatedCut)
            cut.duration = 1s;
        cut.finishCallback = [&] { ++cutDone; };
        // Chain of events: easeTo finishes the first leg, its callback starts the next leg, and
        // the cutting request finds a newer one in place. It gives way, calls its own finish
        // callback and does not move the camera.
        transform.easeTo(centreZoom(-20, -20, 4), cut);
        EXPECT_EQ(firstDone, 1) << c.name;
        EXPECT_EQ(cutDone, 1) << c.name << ": the request that gave way ends at once";
        EXPECT_TRUE(transform.isTransitioning()) << c.name << ": the next leg runs";

        transform.advanceTransitions(clock.now + 1h);
        EXPECT_FALSE(transform.isTransitioning()) << c.name;
        EXPECT_EQ(nextDone, 1) << c.name;
        EXPECT_EQ(cutDone, 1) << c.name;
        // The final camera is the target of the next leg, latitude 10 and zoom 3. Had the cutting
        // request overwritten it, these would be -20 and 4.
        EXPECT_NEAR(transform.getLatLng().latitude(), 10, 1e-9) << c.name;
        EXPECT_EQ(transform.getZoom(), 3) << c.name;
        // Every change that began also ended.
        const auto count = [&](const std::string& what) {
            return std::count(observer.events.begin(), observer.events.end(), what);
        };
        // Balanced counts show that the re-entrant start neither lost a did event nor sent one
        // twice. The exact order is not fixed here because the two cases differ in it.
        EXPECT_EQ(count("will animated"), count("did animated")) << c.name;
        EXPECT_EQ(count("will immediate"), count("did immediate")) << c.name;
    }
}

TEST(Transform, EasesCrossTheAntimeridianAndTurnTheShortWay) {
    ManualClock clock;
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::None, ViewportMode::Default,
                        clock.function());
    transform.resize(800, 600);
    transform.setGestureInProgress(true);  // a straight ease rather than a flight
    CameraOptions start = centreZoom(0, 170, 4);
    start.bearing = 350;
    transform.jumpTo(start);
    transform.setGestureInProgress(false);

    CameraAnimation animation;
    animation.duration = 1s;
    animation.easing = linearEase;
    // The direct numeric difference from 170 to -170 is 340 degrees westward, while the short way
    // is 20 degrees eastward. The bearing is set up alike: 350 to 10 is 20 degrees through north,
    // not 340 back.
    CameraOptions target = centreZoom(0, -170, 4);
    target.bearing = 10;
    transform.easeTo(target, animation);
    transform.advanceTransitions(clock.now + 500ms);
    // Half way is the antimeridian, not the prime meridian, and north: 350 -> 0 -> 10.
    EXPECT_NEAR(std::abs(wrapLongitude(transform.getLatLng().longitude())), 180, 1e-9);
    // The remainder brings equivalent bearings such as 0 and 360 to a value near zero, so the
    // check does not depend on which of them the camera holds.
    EXPECT_NEAR(std::remainder(transform.getCameraOptions().bearing.value(), 360), 0, 1e-9);
    transform.advanceTransitions(clock.now + 1s);
    EXPECT_NEAR(transform.getLatLng(true).longitude(), -170, 1e-9);
    EXPECT_NEAR(std::remainder(transform.getCameraOptions().bearing.value() - 10, 360), 0, 1e-9);
}

TEST(Transform, GestureEaseFollowsTheDefaultCameraEase) {
    const CameraPaths paths = readCameraPaths();
    ASSERT_EQ(paths.ease.size(), 21u);
    const CubicBezierEase ease(0, 0, 0.25, 1);
    // The ease is solved to 1e-3 in x; where the curve is steeper than 1, y may be off by the slope times that.
    auto tolerance = [&](double x) {
        const double t = ease.solveCurveX(x, 1e-12);
        const double slope = (3 * ease.ay * t * t + 2 * ease.by * t + ease.cy) / ease.sampleCurveDerivativeX(t);
        return 1e-3 * std::max(1.0, std::isfinite(slope) ? slope : 1.0) + 1e-9;
    };
    for (auto [x, y] : paths.ease)
        EXPECT_NEAR(ease.solve(x, 0.001), y, tolerance(x)) << x;

    ManualClock clock;
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::None, ViewportMode::Default,
                        clock.function());
    transform.resize(800, 600);
    // With a gesture in progress easeTo interpolates the camera members directly, so the bearing
    // follows the easing curve itself.
    transform.setGestureInProgress(true);
    CameraOptions target;
    target.bearing = 90;
    CameraAnimation animation;
    animation.duration = 10s;
    // No easing is set, so the transform applies its default. The bearing runs from 0 to 90, which
    // makes bearing / 90 the eased progress to compare with y.
    transform.easeTo(target, animation);
    for (auto [x, y] : paths.ease) {
        // The duration is 10 s, or 1e10 ns, so a point at x falls at x * 1e10 ns after the start.
        transform.advanceTransitions(clock.now + Duration(std::int64_t(x * 1e10)));
        EXPECT_NEAR(transform.getCameraOptions().bearing.value() / 90, y, tolerance(x)) << x;
    }
}

TEST(Transform, FlightsFollowTheSmoothZoomPath) {
    const CameraPaths paths = readCameraPaths();
    ASSERT_EQ(paths.flights.size(), 5u);
    for (const auto& [id, f] : paths.flights) {
        ManualClock clock;
        Transform transform(TransformObserver::nullObserver(), ConstrainMode::None, ViewportMode::Default,
                            clock.function());
        transform.resize(f.width, f.height);
        transform.jumpTo(centreZoom(f.lat0, f.lon0, f.zoom0));
        CameraAnimation animation;
        animation.duration = 1s;
        animation.easing = linearEase;
        transform.flyTo(centreZoom(f.lat1, f.lon1, f.zoom1), animation);
        for (const auto& s : f.samples) {
            // With a duration of 1 s and linear easing, elapsed time equals the fraction of the
            // path covered, so sample k lies at k * 1e9 ns.
            transform.advanceTransitions(clock.now + Duration(std::int64_t(s.k * 1e9)));
            const GeoPoint at = transform.getLatLng();
            EXPECT_NEAR(at.latitude(), s.lat, 1e-9) << id << " at " << s.k;
            // The camera may hold an unwrapped longitude on a flight over the antimeridian.
            // Comparing the remainder by 360 accepts any whole turn between it and the fixture.
            EXPECT_NEAR(std::remainder(at.longitude() - s.lon, 360), 0, 1e-9) << id << " at " << s.k;
            EXPECT_NEAR(transform.getZoom(), s.zoom, 1e-9) << id << " at " << s.k;
        }
        transform.advanceTransitions(clock.now + 1s);
        EXPECT_NEAR(transform.getLatLng(true).latitude(), f.lat1, 1e-9) << id;
        EXPECT_NEAR(transform.getLatLng(true).longitude(), f.lon1, 1e-9) << id;
        // The end must be the exact target and not the last value of the path formulas, whose
        // rounding would leave the zoom slightly off. The comparison is therefore exact.
        EXPECT_EQ(transform.getZoom(), f.zoom1) << id;
    }
}

namespace {

// Flies the fixture's flight and checks that it ends after that many seconds, give or take the
// single precision of the progress.
void expectFlightEndsAfter(const Flight& f, const CameraAnimation& animation, double seconds) {
    ManualClock clock;
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::None, ViewportMode::Default,
                        clock.function());
    transform.resize(f.width, f.height);
    transform.jumpTo(centreZoom(f.lat0, f.lon0, f.zoom0));
    transform.flyTo(centreZoom(f.lat1, f.lon1, f.zoom1), animation);
    const TimePoint end = clock.now + Duration(std::int64_t(seconds * 1e9));
    // The margin is a millionth of the duration, but at least 1 us. A flight of 4 s gives 4000 ns,
    // so it must still run 4 us before the expected end and be over 4 us after it.
    const Duration margin = std::max(Duration(1us), Duration(std::int64_t(seconds * 1e3)));
    transform.advanceTransitions(end - margin);
    EXPECT_TRUE(transform.isTransitioning()) << seconds;
    transform.advanceTransitions(end + margin);
    EXPECT_FALSE(transform.isTransitioning()) << seconds;
}

}  // namespace

TEST(Transform, FlightDurationIsThePathLengthAtTheDefaultVelocity) {
    const CameraPaths paths = readCameraPaths();
    for (const auto& [id, f] : paths.flights)
        expectFlightEndsAfter(f, {}, f.seconds);

    // A velocity in screenfuls per second replaces the default 1.2 (divided by rho).
    for (double velocity : {0.5, 3.0}) {
        CameraAnimation animation;
        animation.velocity = velocity;
        const Flight& f = paths.flights.at(1);
        // The default covers the path length S in S / 1.2 seconds, so seconds * 1.2 recovers S. A
        // given velocity v is divided by rho = 1.42 first, so the time becomes S * 1.42 / v: 3.408
        // times the default for 0.5 and 0.568 times for 3.
        expectFlightEndsAfter(f, animation, f.seconds * 1.2 * 1.42 / velocity);
    }

    // The same place at the same zoom needs no flight: it becomes a jump.
    RecordingObserver observer;
    Transform transform(observer, ConstrainMode::None);
    transform.resize(800, 600);
    transform.jumpTo(centreZoom(3, 4, 5));
    observer.events.clear();
    transform.flyTo(centreZoom(3, 4, 5));
    EXPECT_FALSE(transform.isTransitioning());
    EXPECT_EQ(observer.events, (std::vector<std::string>{"will immediate", "did immediate"}));
}

// Durations below zero (asked for, or from a speed below zero) would make the
// progress fall for ever: they arrive at once, as zero does; so does a speed
// that is not a number.
TEST(Transform, NegativeDurationsAndOddSpeedsArrive) {
    struct Case {
        const char* name;
        std::optional<Duration> duration;
        std::optional<double> velocity;
        bool flight;
        bool ease;
    };
    // The most negative duration has no positive counterpart in its integer type, so negating it
    // would overflow. NaN compares false with everything, so a test for a speed below zero alone
    // would let it through.
    const Case cases[] = {
        {"negative duration", Duration(-1s), std::nullopt, true, true},
        {"most negative duration", Duration::min(), std::nullopt, true, true},
        {"negative speed", std::nullopt, -2.0, true, false},
        {"speed not a number", std::nullopt, std::nan(""), true, false},
    };
    for (const Case& c : cases) {
        for (const bool ease : {false, true}) {
            // A velocity sets the length of a flight, so the speed rows are run as flights only.
            if (ease && !c.ease)
                continue;
            ManualClock clock;
            RecordingObserver observer;
            Transform transform(observer, ConstrainMode::None, ViewportMode::Default, clock.function());
            transform.resize(800, 600);
            transform.jumpTo(centreZoom(0, 0, 2));
            observer.events.clear();
            CameraAnimation animation;
            animation.duration = c.duration;
            animation.velocity = c.velocity;
            if (ease)
                transform.easeTo(centreZoom(10, 20, 5), animation);
            else
                transform.flyTo(centreZoom(10, 20, 5), animation);
            EXPECT_FALSE(transform.isTransitioning()) << c.name << ease;
            // The exact pair also shows that no animated change was begun and then abandoned: the
            // request is handled as a jump from the start.
            EXPECT_EQ(observer.events, (std::vector<std::string>{"will immediate", "did immediate"}))
                << c.name << ease;
            EXPECT_NEAR(transform.getLatLng().latitude(), 10, 1e-9) << c.name << ease;
            EXPECT_EQ(transform.getZoom(), 5) << c.name << ease;
        }
    }
}

TEST(Transform, FlightsThatBecomeJumpsStillCallTheirFinishCallbackOnce) {
    const struct Case {
        const char* name;
        CameraOptions target;
        std::optional<Duration> duration;
        std::optional<double> velocity;
    } cases[] = {
        {"already there", centreZoom(3, 4, 5), std::nullopt, std::nullopt},
        {"no time", centreZoom(10, 20, 7), Duration::zero(), std::nullopt},
        {"negative duration", centreZoom(10, 20, 7), Duration(-1s), std::nullopt},
        {"negative speed", centreZoom(10, 20, 7), std::nullopt, -2.0},
    };
    for (const Case& c : cases) {
        // Each row also runs as an ease. The rows without a duration then become immediate, since
        // an ease does not derive a time from the path or the velocity.
        for (const bool ease : {false, true}) {
            Transform transform(TransformObserver::nullObserver(), ConstrainMode::None);
            transform.resize(800, 600);
            transform.jumpTo(centreZoom(3, 4, 5));
            int finished = 0, frames = 0;
            CameraAnimation animation;
            animation.duration = c.duration;
            animation.velocity = c.velocity;
            animation.frameCallback = [&](double) { ++frames; };
            animation.finishCallback = [&] { ++finished; };
            if (ease)
                transform.easeTo(c.target, animation);
            else
                transform.flyTo(c.target, animation);
            EXPECT_FALSE(transform.isTransitioning()) << c.name << ease;
            EXPECT_EQ(finished, 1) << c.name << (ease ? " (ease)" : " (flight)");
            // A jump has no intermediate frames, so only the finish callback may run.
            EXPECT_EQ(frames, 0) << c.name << ease;
            EXPECT_EQ(transform.getZoom(), *c.target.zoom) << c.name << ease;
        }
    }
}

TEST(Transform, AnimatedEaseIsALinearZoomFlight) {
    ManualClock clock;
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::None, ViewportMode::Default,
                        clock.function());
    transform.resize(800, 600);
    transform.jumpTo(centreZoom(0, 0, 4));
    CameraAnimation animation;
    animation.duration = 1s;
    animation.easing = linearEase;
    transform.easeTo(centreZoom(30, 60, 8), animation);
    transform.advanceTransitions(clock.now + 250ms);
    EXPECT_NEAR(transform.getZoom(), 5, 1e-12);  // zoom moves linearly
    const double zoomAtQuarter = transform.getZoom();
    // The centre moves along the flight: faster than linear at first (rho from the smaller zoom).
    const ScreenPoint start = projectLatLng(GeoPoint(0, 0), 16);
    const ScreenPoint end = projectLatLng(GeoPoint(30, 60), 16);
    const ScreenPoint now = projectLatLng(transform.getLatLng(), 16);
    const double u1 = std::hypot(end.x - start.x, end.y - start.y);
    // This is sqrt(2 * wMax / u1), where wMax is the viewport width at the smaller of the two
    // zooms. The ease goes from 4 up to 8, so that is the start and wMax = 800.
    const double rho = std::sqrt(800 / u1 * 2);
    const double rho2 = rho * rho;
    // The larger viewport side is the visible width. Four zoom levels in, the same screen spans
    // 800 / 16 = 50 pixels of the starting scale.
    const double w0 = 800, w1 = 800 / 16.0;
    // Recomputes the smooth zoom-and-pan path independently. b0 and b1 describe its two ends and
    // differ in the sign of the distance term, r0 and r1 are the matching path parameters, and S
    // is the total length. S is positive because r1 is greater than r0.
    const double b0 = (w1 * w1 - w0 * w0 + rho2 * rho2 * u1 * u1) / (2 * w0 * rho2 * u1);
    const double b1 = (w1 * w1 - w0 * w0 - rho2 * rho2 * u1 * u1) / (2 * w1 * rho2 * u1);
    const double r0 = std::log(std::sqrt(b0 * b0 + 1) - b0);
    const double r1 = std::log(std::sqrt(b1 * b1 + 1) - b1);
    const double S = (r1 - r0) / rho;
    // The distance covered at a quarter of the path, divided by u1 to give a fraction. With zero
    // in place of 0.25 * S, cosh(r0) * tanh(r0) cancels sinh(r0) and the result is 0, as it must
    // be at the start.
    const double us = w0 * (std::cosh(r0) * std::tanh(r0 + rho * 0.25 * S) - std::sinh(r0)) / rho2 / u1;
    EXPECT_NEAR(std::hypot(now.x - start.x, now.y - start.y) / u1, us, 1e-9);
    EXPECT_EQ(zoomAtQuarter, 5);
}

TEST(Transform, FlightPeaksAtTheRequestedMinimumZoom) {
    ManualClock clock;
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::None, ViewportMode::Default,
                        clock.function());
    transform.resize(800, 600);
    transform.jumpTo(centreZoom(0, -60, 10));
    CameraAnimation animation;
    animation.duration = 1s;
    animation.minZoom = 3;
    animation.easing = linearEase;
    transform.flyTo(centreZoom(0, 60, 10), animation);
    double lowest = 10;
    // Steps of 1 ms from 1 to 999 stay short of the end. The two zooms are equal, so the path is
    // symmetric and its highest point lies at step 500, which is sampled directly.
    for (int i = 1; i < 1000; ++i) {
        transform.advanceTransitions(clock.now + Duration(i * 1000000));
        lowest = std::min(lowest, transform.getZoom());
    }
    // The top of the path is w0 * sqrt(1 + (wMax / w0)^2) wide: a hair above zoom 3 in span.
    EXPECT_NEAR(lowest, 3, 1e-3);
    EXPECT_LT(lowest, 3);
}

TEST(Transform, AnchorStaysUnderTheScreenPoint) {
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::None);
    transform.resize(800, 600);
    CameraOptions start = centreZoom(40, -3, 6);
    start.pitch = 30;
    start.bearing = 20;
    transform.jumpTo(start);
    const ScreenPoint anchor{200, 150};
    // The location must be read before the jump, while the old camera is in force. Pitch and
    // bearing are set so that the anchor has to hold under perspective and rotation, not only in a
    // flat view pointing north.
    const GeoPoint under = transform.screenCoordinateToLatLng(anchor);
    CameraOptions zoomIn;
    zoomIn.zoom = 8;
    zoomIn.anchor = anchor;
    transform.jumpTo(zoomIn);
    EXPECT_EQ(transform.getZoom(), 8);
    // Converting the remembered location with the new camera must give the same pixel again,
    // although the zoom has gone from 6 to 8.
    const ScreenPoint back = transform.latLngToScreenCoordinate(under);
    EXPECT_NEAR(back.x, anchor.x, 1e-6);
    EXPECT_NEAR(back.y, anchor.y, 1e-6);
}

TEST(Transform, MoveByPansTheContent) {
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::None);
    transform.resize(800, 600);
    transform.jumpTo(centreZoom(0, 179, 5));
    // The viewport centre is (400, 300), so this point lies 100 pixels to its right, the same
    // distance as the drag below.
    const GeoPoint before = transform.screenCoordinateToLatLng({500, 300});
    // Dragging the content 100 pixels left brings what was right of the centre under the centre.
    transform.moveBy({-100, 0});
    const GeoPoint after = transform.getLatLng();
    EXPECT_NEAR(after.latitude(), before.latitude(), 1e-9);
    EXPECT_NEAR(std::remainder(after.longitude() - before.longitude(), 360), 0, 1e-9);
    // At zoom 5 the world is 512 * 32 = 16384 pixels round, so 100 pixels are about 2.2 degrees
    // and the point is near 181.2. The camera may store the wrapped form, hence the remainder
    // above.
    EXPECT_GT(before.longitude(), 180);  // unwrapped: east across the antimeridian

    // With insets the focal point moves: the offset applies there.
    transform.jumpTo(centreZoom(0, 0, 5));
    CameraOptions insets;
    // The left inset of 200 moves the focal point to x = (800 + 200) / 2 = 500. The jump names no
    // centre, so location (0, 0) stays the centre and now appears at (500, 300).
    insets.padding = ViewInsets(0, 200, 0, 0);
    transform.jumpTo(insets);
    const GeoPoint underFocal = transform.screenCoordinateToLatLng({500, 300});
    EXPECT_NEAR(underFocal.longitude(), 0, 1e-9);
}

TEST(Transform, GestureMovesKeepTheirDirectionAcrossTheAntimeridian) {
    ManualClock clock;
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::None, ViewportMode::Default,
                        clock.function());
    transform.resize(800, 600);
    transform.jumpTo(centreZoom(0, 179, 5));
    transform.setGestureInProgress(true);
    // Taken before the move, while 800 is still 400 pixels right of the centre. That is about 8.8
    // degrees at this zoom, so the target is near 187.8 and not wrapped.
    const GeoPoint target = transform.screenCoordinateToLatLng({800, 300});
    ASSERT_GT(target.longitude(), 180);
    CameraAnimation animation;
    animation.duration = 1s;
    animation.easing = linearEase;
    transform.moveBy({-400, 0}, animation);
    // Half way lies east of the start, across the antimeridian, not back west round the world.
    transform.advanceTransitions(clock.now + 500ms);
    // The midpoint is formed from the unwrapped target, near 183.4. Using the wrapped one, near
    // -172.2, would put it close to 3 degrees, on the other side of the world.
    EXPECT_NEAR(std::remainder(transform.getLatLng().longitude() - (179 + target.longitude()) / 2, 360), 0, 1e-9);
    transform.advanceTransitions(clock.now + 1s);
    EXPECT_NEAR(transform.getLatLng(true).longitude(), target.longitude() - 360, 1e-9);
}

TEST(Transform, RotateByTurnsAboutAFarEnoughCentre) {
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::None);
    transform.resize(800, 600);
    transform.jumpTo(centreZoom(0, 0, 3));
    // First point 300 px right of the focal point, second straight below it: a quarter turn.
    transform.rotateBy({700, 300}, {400, 600});
    EXPECT_NEAR(transform.getBearing(), nearestEquivalentAngle(pi / 2, 0), 1e-12);

    // 50 px from the focal point: the turn is about (400 + 50 - 200, 300) = (250, 300).
    transform.jumpTo([] {
        CameraOptions c;
        c.bearing = 0;
        return c;
    }());
    const ScreenPoint first{450, 300};
    const ScreenPoint pivot{250, 300};
    // Placed 200 pixels from the pivot at an angle of 0.3, while first lies at angle 0 and the
    // same distance. Measured about the focal point instead, the turn would not come out as 0.3.
    const ScreenPoint second{pivot.x + 200 * std::cos(0.3), pivot.y + 200 * std::sin(0.3)};
    transform.rotateBy(first, second);
    EXPECT_NEAR(transform.getBearing(), 0.3, 1e-12);
}

TEST(Transform, InsetsMoveTheHorizonLimitAndInterpolate) {
    ManualClock clock;
    Transform transform(TransformObserver::nullObserver(), ConstrainMode::None, ViewportMode::Default,
                        clock.function());
    transform.resize(800, 600);
    CameraOptions camera;
    camera.pitch = 60;
    transform.jumpTo(camera);
    EXPECT_NEAR(transform.getPitch(), pi / 3, 1e-12);

    // A deep top inset lowers the focal point: less pitch keeps the horizon out of view.
    const ViewInsets deep(590, 0, 0, 0);
    const double limit = transform.maxPitchForInsets(deep);
    // The focal point drops to y = (600 + 590) / 2 = 595, written here as 300 + 295. The limit is
    // then about 0.973 radians or 55.7 degrees, below the fixed cap of 60. Without insets the same
    // expression gives about 71 degrees, so the cap decided the first check.
    EXPECT_NEAR(limit, pi / 2 - std::atan(1.03 * (300 + 295) / 900), 1e-12);
    EXPECT_LT(limit, pi / 3);
    camera.padding = deep;
    // The request still asks for 60 degrees and names the insets along with it. The pitch must be
    // limited by the new insets and not by the ones they replace.
    transform.jumpTo(camera);
    EXPECT_NEAR(transform.getPitch(), limit, 1e-12);
    EXPECT_EQ(transform.getState().getEdgeInsets(), deep);

    // During a gesture an ease interpolates the insets themselves.
    transform.setGestureInProgress(true);
    CameraOptions flat;
    flat.padding = ViewInsets(0, 100, 0, 0);
    flat.pitch = 0;
    CameraAnimation animation;
    animation.duration = 1s;
    animation.easing = linearEase;
    transform.easeTo(flat, animation);
    transform.advanceTransitions(clock.now + 500ms);
    // Half way each side is the mean of its two ends: the top goes from 590 to 295 and the left
    // from 0 to 50. The pitch is half the limited value it started from, since the target pitch is
    // 0.
    EXPECT_EQ(transform.getState().getEdgeInsets(), ViewInsets(295, 50, 0, 0));
    EXPECT_NEAR(transform.getPitch(), limit / 2, 1e-12);

    // Still images advance with the largest time point: whatever runs completes.
    transform.advanceTransitions(TimePoint::max());
    EXPECT_FALSE(transform.isTransitioning());
    EXPECT_EQ(transform.getState().getEdgeInsets(), ViewInsets(0, 100, 0, 0));
    EXPECT_EQ(transform.getPitch(), 0);
}

TEST(Transform, NearestEquivalentAngle) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows fix the result to the range from anchor - pi, excluded, to anchor + pi, included,
    // which is why -pi about 0 gives +pi. Whole turns are taken off at any distance, so 7 * pi
    // becomes pi. A NaN in either argument gives 0 and does not spread into the camera.
    struct Case {
        double angle, anchor, expected;
    } cases[] = {
        {0.1, 0, 0.1},
        {pi, 0, pi},
        {-pi, 0, pi},
        {3 * pi / 2, 0, -pi / 2},
        {-0.1, 2 * pi - 0.2, 2 * pi - 0.1},
        {0.1, -2 * pi, 0.1 - 2 * pi},
        {7 * pi, 0, pi},
        {nan, 1, 0},
        {1, nan, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(nearestEquivalentAngle(c.angle, c.anchor), c.expected, 1e-12) << c.angle << " " << c.anchor;
}

TEST(Transform, ScreenAndLocationRoundTripsOverPitchBearingAndInsets) {
    struct Case {
        double pitch, bearing;
        ViewInsets insets;
        ViewportMode mode;
    } cases[] = {
        {0, 0, {}, ViewportMode::Default},
        {45, 30, {50, 0, 10, 20}, ViewportMode::Default},
        {60, -100, {0, 120, 0, 0}, ViewportMode::Default},
        {20, 200, {100, 100, 100, 100}, ViewportMode::FlippedY},
    };
    for (const auto& c : cases) {
        // The height constraint is on, but at zoom 10.25 the world is far taller than the
        // 700-pixel viewport, so the requested centre is kept and the checks at the end can expect
        // it unchanged.
        Transform transform(TransformObserver::nullObserver(), ConstrainMode::HeightOnly, c.mode);
        transform.resize(1000, 700);
        CameraOptions camera = centreZoom(-33.9, 151.2, 10.25);
        camera.pitch = c.pitch;
        camera.bearing = c.bearing;
        camera.padding = c.insets;
        transform.jumpTo(camera);
        for (double x : {0.0, 250.0, 500.0, 999.0}) {
            for (double y : {350.0, 500.0, 699.0}) {
                const GeoPoint location = transform.screenCoordinateToLatLng({x, y});
                const ScreenPoint back = transform.latLngToScreenCoordinate(location);
                // Locations are compared after a second conversion as well as pixels after the
                // first, so an error in either direction shows up in the unit where it arises.
                const GeoPoint again = transform.screenCoordinateToLatLng(back);
                EXPECT_NEAR(again.latitude(), location.latitude(), 1e-9) << c.pitch << " " << x << "," << y;
                EXPECT_NEAR(again.longitude(), location.longitude(), 1e-9) << c.pitch << " " << x << "," << y;
                EXPECT_NEAR(back.x, x, 1e-6);
                EXPECT_NEAR(back.y, y, 1e-6);
            }
        }
        // The focal point of the insets shows the centre.
        const ScreenPoint focal = c.insets.getCenter(1000, 700);
        const GeoPoint centre = transform.screenCoordinateToLatLng(focal);
        EXPECT_NEAR(centre.latitude(), -33.9, 1e-9) << c.pitch;
        EXPECT_NEAR(centre.longitude(), 151.2, 1e-9) << c.pitch;
    }
}
