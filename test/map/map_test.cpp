/*
 * Checks the map's own logic without drawing: camera moves and fits, still image requests, style
 * loading and its errors, style images and annotations. The map pushes its snapshots into a
 * recording frontend and its events into a recording observer, and the tests read both back. Where
 * a renderer would answer, the tests call the frontend's observer themselves, so the order of
 * frame events is theirs to choose. Camera tests mostly make a round trip, applying a computed
 * camera or an unprojected place and projecting it back to pixels.
 */
#include "map_test_support.hpp"

#include <support/event_loop.hpp>
#include <support/http_test_server.hpp>
#include <support/log_capture.hpp>

#include <vdr/map/annotation_store.hpp>
#include <vdr/map/map.hpp>
#include <vdr/map/map_impl.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>
#include <vdr/util/exception.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vdr;
using namespace std::chrono_literals;
using vdr::test::RecordingFrontend;
using vdr::test::RecordingMapObserver;

namespace {

// The style's center lists longitude first, so this camera is at longitude 10, latitude 20, the
// reverse of GeoPoint's argument order.
const char* cameraStyle =
    R"({"version":8,"name":"cam","center":[10,20],"zoom":5,"bearing":30,"sources":{},"layers":[]})";

// A field passed as nullopt stays unset, which lets a test change the zoom alone and leave the
// centre as it was.
CameraOptions camera(std::optional<GeoPoint> center, std::optional<double> zoom) {
    CameraOptions options;
    options.center = center;
    options.zoom = zoom;
    return options;
}

// Rethrowing is the way to read an exception_ptr's message. The pointer must not be null, and an
// exception not derived from std::exception passes on to the caller.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

class MapTest : public ::testing::Test {
protected:
    // Maps made in one test share the fixture's frontend and observer, so recorded updates and
    // events add up across them. Each map is a local of its test and is gone before those two
    // members are.
    std::unique_ptr<Map> make(MapMode mode = MapMode::Continuous, Size size = {256, 256}) {
        MapOptions options;
        options.withMapMode(mode).withSize(size);
        return std::make_unique<Map>(frontend, observer, std::move(options), StorageOptions::Default(),
                                     ClientOptions().withName("veldra-test").withVersion("1.0"));
    }

    RecordingFrontend frontend;
    RecordingMapObserver observer;
};

TEST_F(MapTest, ContinuousUpdatesCarryTheCameraAndTheStyle) {
    auto map = make();
    // Building the map is enough to register an observer with the frontend; the later tests that
    // play the renderer depend on this.
    ASSERT_NE(frontend.observer, nullptr);
    map->getStyle().loadJSON(cameraStyle);
    map->jumpTo(camera(GeoPoint(1, 2), 3.0));
    ASSERT_FALSE(frontend.updates.empty());
    // The reference stays valid after later updates and after the map is gone, as long as the
    // frontend's list still holds the snapshot.
    const UpdateParameters& last = *frontend.updates.back();
    EXPECT_TRUE(last.styleLoaded);
    EXPECT_EQ(last.mode, MapMode::Continuous);
    EXPECT_NEAR(last.transformState.getZoom(), 3.0, 1e-9);
    EXPECT_NEAR(last.transformState.getLatLng().latitude(), 1, 1e-9);
    // A continuous frame carries a real time, so transitions are seen part way; the maximum is
    // what a still image carries instead.
    EXPECT_LT(last.timePoint, std::numeric_limits<std::int64_t>::max());
    EXPECT_GT(last.timePoint, 0);
    EXPECT_EQ(last.prefetchZoomDelta, 4);
    EXPECT_TRUE(last.crossSourceCollisions);
    EXPECT_EQ(last.tileLodParameters[0], 3.0);
    EXPECT_EQ(last.tileLodParameters[1], 1.0);
    EXPECT_DOUBLE_EQ(last.tileLodParameters[2], 1.0471975511965976);
    EXPECT_EQ(last.tileLodZoomShift, 0.0);
    EXPECT_EQ(last.debugOptions, 0u);
    ASSERT_TRUE(last.layers);
    // The style's load put the annotation source and point layer in.
    ASSERT_EQ(last.layers->size(), 1u);
    EXPECT_EQ((*last.layers)[0]->id, AnnotationStore::PointLayerID);
    EXPECT_TRUE(last.annotationStore.lock());
    // The handle does not keep the store alive. That it no longer locks after the reset shows the
    // map's store is gone, although the recorded snapshots still hold handles to it.
    auto handle = last.annotationStore;
    map.reset();
    EXPECT_FALSE(handle.lock()) << "the store's handle outlived the map";
    EXPECT_EQ(frontend.resets, 1);
}

TEST_F(MapTest, StaticModeUpdatesOnlyForAStillImageWithTransitionsComplete) {
    auto map = make(MapMode::Static);
    map->jumpTo(camera(std::nullopt, 2.0));
    CameraAnimation slow;
    slow.duration = std::chrono::seconds(10);
    // Zoom 2 scaled by 4 ends at 2 + log2(4) = 4. The still below must show that end state
    // although the ten seconds have not passed.
    map->scaleBy(4.0, std::nullopt, slow);
    EXPECT_TRUE(frontend.updates.empty());

    int calls = 0;
    // Starting from an error makes the null check at the end meaningful: only a callback that ran
    // and reported success can have cleared it.
    std::exception_ptr result = std::make_exception_ptr(std::runtime_error("not called"));
    map->renderStill([&](std::exception_ptr error) {
        calls++;
        result = error;
    });
    ASSERT_EQ(frontend.updates.size(), 1u);
    const UpdateParameters& parameters = *frontend.updates.front();
    // The largest time there is lies past the end of any transition, so a still image never
    // catches one half done.
    EXPECT_EQ(parameters.timePoint, std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(parameters.stillImageRequest);
    EXPECT_NEAR(parameters.transformState.getZoom(), 4.0, 1e-9);

    // A partial frame does not end the request; the full one does, once.
    frontend.observer->onDidFinishRenderingFrame(RenderMode::Partial, false, false);
    EXPECT_EQ(calls, 0);
    frontend.observer->onDidFinishRenderingFrame(RenderMode::Full, false, false);
    frontend.observer->onDidFinishRenderingFrame(RenderMode::Full, false, false);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, nullptr);
    // Nothing of the still frames reaches the observer.
    EXPECT_FALSE(observer.saw("didFinishFrame 1"));
    // No style was loaded here, so the two answers are compared with each other and not with a
    // fixed value.
    EXPECT_TRUE(map->isFullyLoaded() == map->getStyle().impl->isLoaded());
}

TEST_F(MapTest, RenderStillMisuseIsReportedThroughTheCallback) {
    struct Case {
        MapMode mode;
        bool second;
        const char* message;
    };
    // With second set, a first valid request is left open, since no frame is ever finished here,
    // and the repeated one is the misuse. A continuous map already refuses the first.
    const Case cases[] = {
        {MapMode::Continuous, false, "Map is not in static or tile image render modes"},
        {MapMode::Static, true, "Map is currently rendering an image"},
        {MapMode::Tile, true, "Map is currently rendering an image"},
    };
    for (const Case& c : cases) {
        auto map = make(c.mode);
        std::vector<std::string> answers;
        const auto callback = [&](std::exception_ptr error) {
            answers.push_back(error ? errorText(error) : "ok");
            if (error) {
                EXPECT_THROW(std::rethrow_exception(error), util::MisuseException);
            }
        };
        map->renderStill(callback);
        if (c.second)
            map->renderStill(callback);
        // One answer in each case: the refused request's. It arrives before renderStill returns,
        // as nothing here waits, and the open first request stays silent.
        ASSERT_EQ(answers.size(), 1u) << c.message;
        EXPECT_EQ(answers[0], c.message);
    }
}

TEST_F(MapTest, RenderStillWithoutCallbackOnlyLogs) {
    vdr::test::LogCapture log;
    auto map = make(MapMode::Static);
    // An empty callback leaves nobody to tell, so the log is the only place the mistake shows, and
    // no snapshot may go out for it.
    map->renderStill({});
    EXPECT_TRUE(log.waitFor("StillImageCallback not set", "ERROR"));
    EXPECT_TRUE(frontend.updates.empty());
}

TEST_F(MapTest, FailedStyleLoadReachesAWaitingStillImageAndALaterOne) {
    vdr::test::HttpTestServer server;
    server.setHandler(
        [](const vdr::test::HttpTestServer::Request&) { return vdr::test::HttpTestServer::status(404, "missing"); });
    auto map = make(MapMode::Static);
    map->getStyle().loadURL(server.url("/style.json"));

    std::vector<std::exception_ptr> waiting;
    // This request is made right after loadURL, and the load's failure has to end it, because no
    // frame will come to do so.
    map->renderStill([&](std::exception_ptr error) { waiting.push_back(error); });
    ASSERT_TRUE(vdr::test::waitFor([&] { return !waiting.empty(); }, 10000)) << "the still image hung";
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_NE(waiting[0], nullptr);
    ASSERT_FALSE(observer.failures.empty());
    // A 404 is the not-found kind.
    EXPECT_EQ(observer.failures[0].first, MapLoadError::NotFoundError);
    EXPECT_NE(observer.failures[0].second.find("loading style failed"), std::string::npos);

    std::vector<std::exception_ptr> later;
    map->renderStill([&](std::exception_ptr error) { later.push_back(error); });
    // There is no wait before this check: the failure is remembered, and a new request gets it
    // within the call instead of waiting for a style that will not come.
    ASSERT_EQ(later.size(), 1u) << "a still image after the failure must answer at once";
    EXPECT_THROW(std::rethrow_exception(later[0]), util::NotFoundException);
    // The extra time would let a second answer to the first request show up; each request may be
    // answered only once.
    vdr::test::settle(50);
    EXPECT_EQ(waiting.size(), 1u);
}

TEST_F(MapTest, StyleErrorsMapToLoadingFailureKinds) {
    auto map = make();
    struct Case {
        std::exception_ptr error;
        MapLoadError kind;
        const char* message;
    };
    // The first three types have a kind of their own. Anything else is unknown, even the library's
    // own MisuseException, and the message is passed on unchanged.
    const Case cases[] = {
        {std::make_exception_ptr(util::StyleParseException("p")), MapLoadError::StyleParseError, "p"},
        {std::make_exception_ptr(util::StyleLoadException("l")), MapLoadError::StyleLoadError, "l"},
        {std::make_exception_ptr(util::NotFoundException("n")), MapLoadError::NotFoundError, "n"},
        {std::make_exception_ptr(std::out_of_range("o")), MapLoadError::UnknownError, "o"},
        {std::make_exception_ptr(util::MisuseException("m")), MapLoadError::UnknownError, "m"},
    };
    for (const Case& c : cases) {
        // Failures add up in the observer, so they are cleared each time for the count of one to
        // belong to this case.
        observer.failures.clear();
        map->impl().onStyleError(c.error);
        ASSERT_EQ(observer.failures.size(), 1u);
        EXPECT_EQ(observer.failures[0].first, c.kind) << c.message;
        EXPECT_EQ(observer.failures[0].second, c.message);
    }

    // And from a real parse failure.
    observer.failures.clear();
    // Parsing happens inside loadJSON, so the failure can be checked as soon as it returns, unlike
    // one from loadURL.
    map->getStyle().loadJSON("{not json");
    ASSERT_EQ(observer.failures.size(), 1u);
    EXPECT_EQ(observer.failures[0].first, MapLoadError::StyleParseError);
}

TEST_F(MapTest, StyleCameraAppliesOnceAndNeverAfterTheHostMovedIt) {
    {
        auto map = make();
        // A gesture flag by itself moves nothing, so it must not count as the host having moved
        // the camera; the style's camera still applies below.
        map->setGestureInProgress(true);
        map->getStyle().loadJSON(cameraStyle);
        const CameraOptions current = map->getCameraOptions();
        EXPECT_NEAR(current.center->longitude(), 10, 1e-9);
        EXPECT_NEAR(current.center->latitude(), 20, 1e-9);
        EXPECT_NEAR(*current.zoom, 5, 1e-9);
        EXPECT_NEAR(*current.bearing, 30, 1e-9);
        // A second style never moves the camera.
        map->getStyle().loadJSON(R"({"version":8,"center":[-50,-10],"zoom":1,"sources":{},"layers":[]})");
        // The second style asks for longitude -50 and zoom 1; the values of the first one stay,
        // since a style's camera is used only once.
        EXPECT_NEAR(map->getCameraOptions().center->longitude(), 10, 1e-9);
        EXPECT_NEAR(*map->getCameraOptions().zoom, 5, 1e-9);
    }
    using Move = std::function<void(Map&)>;
    // Each kind of move is tried on a fresh map, because any one of them alone must be enough to
    // keep the style's camera out.
    const Move moves[] = {
        [](Map& m) { m.jumpTo(camera(std::nullopt, 2.0)); }, [](Map& m) { m.moveBy({10, 0}); },
        [](Map& m) { m.scaleBy(2.0, std::nullopt); },        [](Map& m) { m.pitchBy(-10); },
        [](Map& m) { m.rotateBy({10, 10}, {20, 30}); },
    };
    for (const Move& move : moves) {
        auto map = make();
        move(*map);
        // The camera is read after the move, so the check does not depend on how far that move
        // went, only on the style's 10, 20, zoom 5 and bearing 30 not replacing it.
        const CameraOptions before = map->getCameraOptions();
        map->getStyle().loadJSON(cameraStyle);
        const CameraOptions after = map->getCameraOptions();
        EXPECT_NEAR(after.center->longitude(), before.center->longitude(), 1e-9);
        EXPECT_NEAR(*after.zoom, *before.zoom, 1e-9);
        EXPECT_NEAR(*after.bearing, *before.bearing, 1e-9);
    }
}

TEST_F(MapTest, CameraForLocationsFitsThePaddedViewport) {
    auto map = make(MapMode::Continuous, {400, 300});
    // Without any places there is nothing to fit, and the result has no zoom or centre; callers
    // must test for them before use.
    EXPECT_FALSE(map->cameraForLatLngs({}, {}).zoom);
    EXPECT_FALSE(map->cameraForLatLngs({}, {}).center);

    const CameraOptions one = map->cameraForLatLngs({GeoPoint(48.2, 16.4)}, {});
    EXPECT_NEAR(one.center->latitude(), 48.2, 1e-6);
    EXPECT_NEAR(one.center->longitude(), 16.4, 1e-6);
    // A single place has no extent, so every zoom fits it and the result stops at the map's upper
    // limit of 22.
    EXPECT_EQ(*one.zoom, 22);

    // The insets are given as top, left, bottom, right. In a 400 x 300 view that leaves x from 30
    // to 350 and y from 20 to 260.
    const ViewInsets insets(20, 30, 40, 50);
    const GeoBounds bounds(GeoPoint(40, -10), GeoPoint(50, 20));
    const CameraOptions fit = map->cameraForLatLngBounds(bounds, insets);
    ASSERT_TRUE(fit.zoom && fit.center && fit.padding);
    // The fit is checked by applying it and projecting the corners, so an error in either the zoom
    // or the padded centre shows up as a corner in the wrong place.
    map->jumpTo(fit);
    // Every corner lies inside the padded viewport, and the box fills it along one side.
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const GeoPoint& p : {bounds.northwest(), bounds.southwest(), bounds.southeast(), bounds.northeast()}) {
        const ScreenPoint s = map->pixelForLatLng(p);
        minX = std::min(minX, s.x), maxX = std::max(maxX, s.x);
        minY = std::min(minY, s.y), maxY = std::max(maxY, s.y);
    }
    EXPECT_GE(minX, 30 - 1e-6);
    EXPECT_LE(maxX, 400 - 50 + 1e-6);
    EXPECT_GE(minY, 20 - 1e-6);
    EXPECT_LE(maxY, 300 - 40 + 1e-6);
    // The free area is 320 x 240 pixels. The box keeps its own proportions, so in general only one
    // side can fill it; without this check a zoom far too small would pass too.
    const bool fillsWidth = std::abs((maxX - minX) - (400 - 30 - 50)) < 0.5;
    const bool fillsHeight = std::abs((maxY - minY) - (300 - 20 - 40)) < 0.5;
    EXPECT_TRUE(fillsWidth || fillsHeight) << (maxX - minX) << " x " << (maxY - minY);

    // The bearing and pitch asked for come back in the result, but the call is a query: the map
    // itself keeps the bearing of 0 that it had.
    const CameraOptions turned = map->cameraForLatLngBounds(bounds, insets, 90.0, 30.0);
    EXPECT_NEAR(*turned.bearing, 90, 1e-9);
    EXPECT_NEAR(*turned.pitch, 30, 1e-9);
    EXPECT_NEAR(*map->getCameraOptions().bearing, 0, 1e-9) << "the map's own camera must not turn";
}

TEST_F(MapTest, CameraForLocationsFitsTiltedTurnedAndFarAwayCameras) {
    // Longitudes may run past 180 so that a box can cross the antimeridian: 170 to 190 is 20
    // degrees wide, while 170 to -170 would read as running backwards. The start cameras differ in
    // place and zoom because the fit must not depend on where the map happens to be.
    const struct Case {
        const char* name;
        CameraOptions start;
        GeoBounds bounds;
        ViewInsets insets;
        std::optional<double> bearing, pitch;
    } cases[] = {
        {"pitch 30", camera(GeoPoint(0, 0), 2), {GeoPoint(40, -10), GeoPoint(50, 20)}, {20, 30, 40, 50}, 0.0, 30.0},
        {"pitch 60, turned", camera(GeoPoint(0, 0), 2), {GeoPoint(40, -10), GeoPoint(50, 20)}, {}, 30.0, 60.0},
        {"pitch 45, on its side", camera(GeoPoint(0, 0), 2), {GeoPoint(40, -10), GeoPoint(50, 20)}, {0, 100, 0, 0},
         90.0, 45.0},
        {"tilted, from the far side of the world", camera(GeoPoint(-30, 120), 8), {GeoPoint(40, -10), GeoPoint(50, 20)},
         {}, 0.0, 45.0},
        {"tilted, across the antimeridian", camera(GeoPoint(0, 0), 1), {GeoPoint(-10, 170), GeoPoint(10, 190)},
         {10, 10, 10, 10}, 20.0, 50.0},
        {"a small town, tilted", camera(GeoPoint(48, 11), 5), {GeoPoint(48.1, 11.5), GeoPoint(48.2, 11.7)}, {},
         -45.0, 55.0},
        {"the map's own pitch", [] {
             // The camera helper takes no pitch, so it is set here. The case passes no bearing or
             // pitch, and the fit then has to work with the map's own 40 degrees.
             CameraOptions c = camera(GeoPoint(0, 0), 2);
             c.pitch = 40;
             return c;
         }(),
         {GeoPoint(40, -10), GeoPoint(50, 20)}, {30, 0, 0, 0}, std::nullopt, std::nullopt},
        {"flat", camera(GeoPoint(0, 0), 2), {GeoPoint(40, -10), GeoPoint(50, 20)}, {20, 30, 40, 50}, 30.0, 0.0},
    };
    const Size size{800, 600};
    for (const Case& c : cases) {
        auto map = make(MapMode::Continuous, size);
        map->jumpTo(c.start);
        const CameraOptions fit = map->cameraForLatLngBounds(c.bounds, c.insets, c.bearing, c.pitch);
        ASSERT_TRUE(fit.center && fit.zoom) << c.name;
        map->jumpTo(fit);
        // The starting extremes lie far outside any viewport, so the first corner replaces all
        // four.
        double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
        for (const GeoPoint& p :
             {c.bounds.northwest(), c.bounds.southwest(), c.bounds.southeast(), c.bounds.northeast()}) {
            const ScreenPoint s = map->pixelForLatLng(p);
            minX = std::min(minX, s.x), maxX = std::max(maxX, s.x);
            minY = std::min(minY, s.y), maxY = std::max(maxY, s.y);
        }
        // For insets of 20, 30, 40, 50 in this 800 x 600 view, the box has to lie within x 30 to
        // 750 and y 20 to 560.
        const double left = c.insets.left(), right = size.width - c.insets.right();
        const double top = c.insets.top(), bottom = size.height - c.insets.bottom();
        // Inside the padded viewport, within a pixel, and filling it along one side.
        EXPECT_GE(minX, left - 1) << c.name;
        EXPECT_LE(maxX, right + 1) << c.name;
        EXPECT_GE(minY, top - 1) << c.name;
        EXPECT_LE(maxY, bottom + 1) << c.name;
        // Under pitch the box is drawn as an uneven shape, so its outermost corners are held
        // against the edges themselves: both opposite edges must be reached within a pixel, which
        // also catches a box of the right size that sits off centre.
        const bool fillsWidth = minX < left + 1 && maxX > right - 1;
        const bool fillsHeight = minY < top + 1 && maxY > bottom - 1;
        EXPECT_TRUE(fillsWidth || fillsHeight)
            << c.name << ": " << minX << ".." << maxX << " x " << minY << ".." << maxY;
    }
}

TEST_F(MapTest, CameraForLocationsWithTooMuchPaddingKeepsTheZoom) {
    vdr::test::LogCapture log;
    auto map = make(MapMode::Continuous, {200, 100});
    map->jumpTo(camera(std::nullopt, 3.5));
    // Top and bottom padding add up to 120 pixels in a view 100 high. No zoom can fit that, so the
    // current 3.5 is returned and the error logged.
    const CameraOptions fit = map->cameraForLatLngs({GeoPoint(0, 0), GeoPoint(10, 10)}, ViewInsets(60, 0, 60, 0));
    EXPECT_NEAR(*fit.zoom, 3.5, 1e-9);
    EXPECT_TRUE(
        log.waitFor("Unable to calculate appropriate zoom level for bounds. Vertical or horizontal padding "
                    "is greater than map's height or width.",
                    "ERROR"));
}

TEST_F(MapTest, PixelForLatLngStaysBesideTheCentreAcrossTheAntimeridian) {
    auto map = make(MapMode::Continuous, {256, 256});
    map->jumpTo(camera(GeoPoint(0, -179), 4.0));
    // The raw longitudes are 358 degrees apart, but the short way across the antimeridian is only
    // 2.
    const ScreenPoint p = map->pixelForLatLng(GeoPoint(0, 179));
    // Two degrees west of the centre in a world of 512 x 2^4 pixels.
    EXPECT_NEAR(p.x, 128.0 - 2 * 512.0 * 16 / 360.0, 1e-6) << "a world away";
    const GeoPoint back = map->latLngForPixel(p);
    // The way back gives 179 and not -181, which is the same place counted from the centre at
    // -179.
    EXPECT_NEAR(back.longitude(), 179, 1e-6);
}

TEST_F(MapTest, PixelForLatLngFollowsACentreThatAnchoredMovesTookPastTheAntimeridian) {
    // Zooming or turning about a point keeps that point still and lets the centre run on, past
    // 180 degrees and, step by step, into further world copies.
    struct Step {
        // A factor of 0.5 zooms out by one level and 2 zooms in by one; the anchor is the pixel
        // whose place must not move.
        double factor;
        ScreenPoint anchor;
    };
    const struct Case {
        const char* name;
        double longitude, zoom, bearing;
        std::vector<Step> steps;
    } cases[] = {
        {"zoom out about the west edge", 179.9, 3, 0, {{0.5, {0, 256}}}},
        {"zoom out about the east edge", -179.9, 3, 0, {{0.5, {511, 256}}}},
        {"wheel out and in, drifting east", 170, 2, 0,
         {{0.5, {0, 256}}, {2, {511, 256}}, {0.5, {0, 256}}, {2, {511, 256}}, {0.5, {0, 256}}, {2, {511, 256}}}},
        {"turned", 179, 3, 90, {{0.5, {256, 511}}}},
    };
    // In the first case the world is 4096 pixels wide, so the west edge, 256 pixels from the
    // centre, is 22.5 degrees away at 157.4. After zooming out those 256 pixels span 45 degrees,
    // and with the edge held still the centre moves to 202.4.
    for (const Case& c : cases) {
        auto map = make(MapMode::Continuous, {512, 512});
        CameraOptions start = camera(GeoPoint(0, c.longitude), c.zoom);
        start.bearing = c.bearing;
        map->jumpTo(start);
        for (const Step& step : c.steps)
            map->scaleBy(step.factor, step.anchor, {});
        const GeoPoint centre = *map->getCameraOptions().center;
        // If this fails, the case no longer leaves the first world copy and the checks after it
        // would prove nothing.
        ASSERT_GT(std::abs(centre.longitude()), 180) << c.name << ": the centre stayed in the first world copy";
        // The centre's own place is drawn at the centre, and every pixel's place back at that pixel.
        const ScreenPoint middle = map->pixelForLatLng(centre);
        EXPECT_NEAR(middle.x, 256, 1e-6) << c.name;
        EXPECT_NEAR(middle.y, 256, 1e-6) << c.name;
        for (const ScreenPoint pixel : {ScreenPoint{10, 20}, ScreenPoint{500, 256}, ScreenPoint{256, 500}}) {
            // Both directions must agree on the world copy; a place brought back into -180 to 180
            // on one side only would land a whole world's width away from its pixel.
            const ScreenPoint back = map->pixelForLatLng(map->latLngForPixel(pixel));
            EXPECT_NEAR(back.x, pixel.x, 1e-6) << c.name;
            EXPECT_NEAR(back.y, pixel.y, 1e-6) << c.name;
        }
    }
}

// Pitched as far as it goes, the horizon lies just above the viewport: drags and pixels beyond it
// still head north, to the farthest place the camera sees, however far they go.
TEST_F(MapTest, PitchedPansAndPixelsBeyondTheHorizonHeadForTheFarthestVisiblePlace) {
    // Every pan starts on a new map, so the distances compared below are all measured from the
    // same camera and do not add up.
    const auto pitched = [this] {
        auto map = make(MapMode::Continuous, {800, 600});
        CameraOptions start = camera(GeoPoint(30, 10), 10.0);
        start.pitch = 60;
        map->jumpTo(start);
        return map;
    };
    const GeoPoint start = *pitched()->getCameraOptions().center;
    // A positive dy drags the ground down the screen, which takes the camera north.
    const auto pannedBy = [&](double dy) {
        auto map = pitched();
        map->moveBy({0, dy});
        return *map->getCameraOptions().center;
    };
    const double near = pannedBy(300).latitude();
    // The drags grow from half the view's height to 1.4 and then 10 times it. The result may not
    // turn back south once the drag passes the horizon, where a plain projection would flip to the
    // ground behind the camera.
    const double past = pannedBy(1.4 * 600).latitude();
    const double far = pannedBy(10 * 600).latitude();
    EXPECT_GT(near, start.latitude());
    EXPECT_GT(past, near);
    EXPECT_GE(far, past);
    // Once the farthest place is reached, more distance changes nothing: 6000 pixels and a
    // thousand million end at the same latitude. The longitude stays at 10, since the drag is
    // straight along the view.
    EXPECT_NEAR(pannedBy(1e9).latitude(), far, 1e-9);
    EXPECT_NEAR(pannedBy(1e9).longitude(), 10, 1e-8);
    EXPECT_LT(pannedBy(-1e9).latitude(), start.latitude());
    // A drag that is not a number has to be ignored entirely, so the centre is compared exactly,
    // without a tolerance.
    EXPECT_EQ(pannedBy(std::numeric_limits<double>::quiet_NaN()), start);

    auto map = pitched();
    const GeoPoint top = map->latLngForPixel({400, 0});
    // No ground is drawn at this pixel, so the answer is the farthest place in that column, north
    // of the one at the top edge.
    const GeoPoint beyond = map->latLngForPixel({400, -1000});
    EXPECT_GT(beyond.latitude(), top.latitude());
    EXPECT_NEAR(beyond.longitude(), 10, 1e-8);
    // Projected again, that place is not at y = -1000 but between there and the view's top edge,
    // which shows the answer was held at the visible ground.
    const ScreenPoint seen = map->pixelForLatLng(beyond);
    EXPECT_NEAR(seen.x, 400, 1e-6);
    EXPECT_LT(seen.y, 0);  // above the viewport, below the horizon
    EXPECT_GT(seen.y, -1000);
}

TEST_F(MapTest, BoundsReportZoomAndPitchLimits) {
    auto small = make(MapMode::Continuous, {256, 256});
    CameraLimits limits = small->getBounds();
    EXPECT_EQ(*limits.minZoom, 0);
    EXPECT_EQ(*limits.maxZoom, 22);
    EXPECT_EQ(*limits.minPitch, 0);
    EXPECT_NEAR(*limits.maxPitch, 60, 1e-9);
    auto tall = make(MapMode::Continuous, {256, 2048});
    // The world is 512 pixels high at zoom 0, so a view of 2048 needs 2048 / 512 = 4 = 2^2 times
    // that, zoom 2. The view of 256 would allow -1, but the limit does not go below 0.
    EXPECT_NEAR(*tall->getBounds().minZoom, 2, 1e-9);
}

TEST_F(MapTest, SizeAndOptions) {
    // A size with no width or no height is refused when the map is built, and again by setSize
    // below.
    EXPECT_THROW(make(MapMode::Continuous, {0, 10}), std::runtime_error);
    auto map = make(MapMode::Tile, {300, 200});
    EXPECT_THROW(map->setSize({10, 0}), std::runtime_error);
    // These are read after the refused setSize, so they also show that the old 300 x 200 was kept.
    // The constrain mode was not set by make and is the default.
    const MapOptions options = map->getMapOptions();
    EXPECT_EQ(options.mapMode(), MapMode::Tile);
    EXPECT_EQ(options.size(), (Size{300, 200}));
    EXPECT_EQ(options.constrainMode(), ConstrainMode::HeightOnly);
    EXPECT_EQ(map->getClientOptions().name(), "veldra-test");
    EXPECT_EQ(map->getClientOptions().version(), "1.0");
}

TEST_F(MapTest, ContinuousFramesDriveIdleAndLoadingEvents) {
    auto map = make();
    map->getStyle().loadJSON(cameraStyle);
    // From here the test plays the renderer, sending frame events in the order a real one would.
    // The reference is good only while the map lives.
    RendererObserver& renderer = *frontend.observer;
    renderer.onWillStartRenderingMap();
    renderer.onWillStartRenderingFrame();
    std::size_t before = frontend.updates.size();
    renderer.onDidFinishRenderingFrame(RenderMode::Partial, true, false);
    EXPECT_EQ(frontend.updates.size(), before + 1) << "a repaint request runs the update flow";
    EXPECT_FALSE(observer.saw("idle"));
    // A full frame that asks for no repaint leaves nothing to do, and only then is the map idle;
    // the partial frame before it must not count.
    renderer.onDidFinishRenderingFrame(RenderMode::Full, false, false);
    EXPECT_TRUE(observer.saw("idle"));
    EXPECT_TRUE(map->isFullyLoaded());
    // Sent twice on purpose, as the map may be drawn completely many times while the host should
    // hear of the end of loading once.
    renderer.onDidFinishRenderingMap();
    renderer.onDidFinishRenderingMap();
    int loaded = 0;
    for (const auto& e : observer.events)
        loaded += e == "didFinishLoading";
    EXPECT_EQ(loaded, 1) << "only the first complete render ends loading";
    EXPECT_TRUE(observer.saw("willStartMap"));
    EXPECT_TRUE(observer.saw("didFinishMap 1"));

    before = frontend.updates.size();
    // An invalidation from the renderer goes through the same update flow as a repaint request and
    // gives exactly one new snapshot.
    renderer.onInvalidate();
    EXPECT_EQ(frontend.updates.size(), before + 1);
}

TEST_F(MapTest, StyleImagesAskTheHost) {
    auto map = make();
    map->getStyle().loadJSON(cameraStyle);
    map->getStyle().addImage(std::make_unique<style::Image>("pin", PremultipliedRgbaImage(Size{2, 2}), 1.0f));
    RendererObserver& renderer = *frontend.observer;

    int done = 0;
    // The completion has to be called whether the image exists or not, since the renderer waits
    // for it. The style already has this one, so the host is not asked.
    renderer.onStyleImageMissing("pin", [&] { done++; });
    renderer.onStyleImageMissing("absent", [&] { done++; });
    EXPECT_EQ(done, 2);
    EXPECT_FALSE(observer.saw("missing pin"));
    EXPECT_TRUE(observer.saw("missing absent"));

    // The host may refuse a removal: the same request first leaves the image in the style and
    // then, once allowed, takes it out.
    observer.allowRemoval = false;
    renderer.onRemoveUnusedStyleImages({"pin"});
    EXPECT_TRUE(map->getStyle().getImage("pin"));
    observer.allowRemoval = true;
    renderer.onRemoveUnusedStyleImages({"pin"});
    EXPECT_FALSE(map->getStyle().getImage("pin"));
}

TEST_F(MapTest, AnnotationsRequestFramesOnlyWhenTheyChange) {
    auto map = make();
    map->getStyle().loadJSON(cameraStyle);
    std::size_t before = frontend.updates.size();
    const AnnotationID id = map->addAnnotation(SymbolAnnotation{{10, 20}, "pin"});
    // Raising the expected count inside the check keeps it in step with the list, so each later
    // check asks for exactly one more frame than the last.
    EXPECT_EQ(frontend.updates.size(), ++before);

    // The style asks for a frame for any new image; the map adds none of its own for an annotation image.
    map->getStyle().addImage(std::make_unique<style::Image>("plain", PremultipliedRgbaImage(Size{2, 2}), 1.0f));
    // The cost of a plain image is measured and not assumed, so the next check holds however many
    // frames the style itself asks for.
    const std::size_t perStyleImage = frontend.updates.size() - before;
    before = frontend.updates.size();
    map->addAnnotationImage(std::make_unique<style::Image>("pin", PremultipliedRgbaImage(Size{2, 2}), 1.0f));
    EXPECT_EQ(frontend.updates.size(), before + perStyleImage);
    // Annotation images are stored in the style under a prefix, so an image of the style's own
    // called pin would not be overwritten.
    EXPECT_TRUE(map->getStyle().getImage("org.veldra.annotations.pin"));
    before = frontend.updates.size();

    // Once the tiles have the change, an update that changes nothing requests no frame.
    frontend.updates.back()->annotationStore.lock()->updateData();
    // The same position and icon as before, so the annotation is equal to the stored one. Below, a
    // change of one coordinate from 10 to 11 is enough to ask for a frame, and so is the removal.
    map->updateAnnotation(id, SymbolAnnotation{{10, 20}, "pin"});
    EXPECT_EQ(frontend.updates.size(), before);
    map->updateAnnotation(id, SymbolAnnotation{{11, 20}, "pin"});
    EXPECT_EQ(frontend.updates.size(), ++before);
    map->removeAnnotation(id);
    EXPECT_EQ(frontend.updates.size(), ++before);
}

}  // namespace
