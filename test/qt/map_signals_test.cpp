// The order and payloads of the map's signals around style loads, failures,
// frames and still images, for a host connected directly and for one that
// connects with Qt::QueuedConnection (as a host on another thread must).
#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/http_test_server.hpp"

#include <QVeldra/map.hpp>

#include <QMetaEnum>
#include <QOpenGLFramebufferObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using QVeldra::Map;

namespace {

// The point's data stands inside the style, so loading it takes no request beyond the one for the
// style itself. The tests use it both as the body of /style.json and directly through
// setStyleJson.
const char* const circleStyle = R"({"version": 8, "sources": {"a": {"type": "geojson",
    "data": {"type": "Point", "coordinates": [0, 0]}}}, "layers": [{"id": "c", "type": "circle", "source": "a"}]})";

// The enum's keys carry the prefix "MapChange", nine letters, which substr(9) cuts off:
// MapChangeDidFinishLoadingMap becomes "DidFinishLoadingMap". The value must be a declared
// enumerator, since valueToKey gives a null pointer for others.
std::string name(Map::MapChange change) {
    return std::string(QMetaEnum::fromType<Map::MapChange>().valueToKey(change)).substr(9);
}

// Every signal of the map as one line, in the order the host's handlers saw them.
class SignalLog : public QObject {
public:
    // All three connections use the same type, so the relative order of the signals is kept
    // whether they are delivered at once or through the event loop. The log is the context object
    // of each lambda, so destroying it also ends the connections.
    SignalLog(Map& map, Qt::ConnectionType type) {
        connect(
            &map, &Map::mapChanged, this, [this](Map::MapChange change) { lines.push_back(name(change)); }, type);
        connect(
            &map, &Map::mapLoadingFailed, this,
            [this](Map::MapLoadingFailure failure, const QString& reason) {
                lines.push_back(std::string("failed ") +
                                QMetaEnum::fromType<Map::MapLoadingFailure>().valueToKey(failure) + ": " +
                                reason.toStdString());
            },
            type);
        // A still image that succeeds has an empty error and is logged as "still: " with the
        // trailing space. The tests tell success from failure by that exact text.
        connect(
            &map, &Map::staticRenderFinished, this,
            [this](const QString& error) { lines.push_back("still: " + error.toStdString()); }, type);
    }

    // The lines without the frame signals, which come as often as the map draws.
    std::vector<std::string> withoutFrames() const {
        std::vector<std::string> result;
        for (const auto& line : lines) {
            // This matches both the start and the end of a frame,
            // "DidFinishRenderingFrameFullyRendered" included, but keeps "WillStartRenderingMap"
            // and the other map-wide lines.
            if (line.find("RenderingFrame") == std::string::npos) {
                result.push_back(line);
            }
        }
        return result;
    }
    // Compares whole lines: asking for "DidFinishRenderingFrame" does not count
    // "DidFinishRenderingFrameFullyRendered".
    long count(const std::string& line) const { return std::count(lines.begin(), lines.end(), line); }
    bool has(const std::string& line) const { return count(line) > 0; }

    std::vector<std::string> lines;
};

// The connection type applies to the log and to the handler that renders, so a queued case delays
// the drawing as well as the reports.
struct SignalsCase {
    Qt::ConnectionType connection;
    QVeldra::Settings::MapMode mode;
};

class MapSignals : public vdr::test::GlContextFixture, public ::testing::WithParamInterface<SignalsCase> {
protected:
    void SetUp() override {
        GlContextFixture::SetUp();
        // A skip in the base's SetUp only returns from that function, so it has to be asked for
        // here before anything that needs the GL context is made.
        if (IsSkipped()) {
            return;
        }
        server.setHandler([](const vdr::test::HttpTestServer::Request& request) {
            if (request.target == "/style.json") {
                return vdr::test::HttpTestServer::status(200, circleStyle);
            }
            if (request.target == "/broken.json") {
                return vdr::test::HttpTestServer::status(200, "{ broken");
            }
            if (request.target == "/failing.json") {
                return vdr::test::HttpTestServer::status(500, "no");
            }
            // Any other path ends here, among them /missing.json, which the failure test relies
            // on.
            return vdr::test::HttpTestServer::status(404, "no");
        });
        // The map draws into this framebuffer through its bare handle, so it has to exist before
        // updateRenderer and outlive the renderer.
        target =
            std::make_unique<QOpenGLFramebufferObject>(QSize(64, 64), QOpenGLFramebufferObject::CombinedDepthStencil);
        QVeldra::Settings settings;
        settings.setMapMode(GetParam().mode);
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
        map = std::make_unique<Map>(nullptr, settings, QSize(64, 64), 1.0);
        // Connected before a test sets its style, so that the log also holds the first signal of
        // the load.
        log = std::make_unique<SignalLog>(*map, GetParam().connection);
        map->createRenderer();
        map->updateRenderer(QSize(64, 64), 1.0, target->handle());
        // With AutoConnection, a signal emitted on the map's own thread runs render inside the
        // emit; queued, the frame waits for a turn of the event loop. Without this handler a
        // continuous map would never draw and never finish loading.
        QObject::connect(
            map.get(), &Map::needsRendering, map.get(), [this] { map->render(); }, GetParam().connection);
    }

    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when there is no map. Otherwise the renderer
        // goes first, while the context and the framebuffer still exist, and the log goes before
        // the map so that it hears nothing of the map's destruction.
        if (map) {
            map->destroyRenderer();
        }
        log.reset();
        map.reset();
        target.reset();
        GlContextFixture::TearDown();
    }

    bool continuous() const { return GetParam().mode == QVeldra::Settings::Continuous; }
    QString url(const std::string& path) const { return QString::fromStdString(server.url(path)); }

    // Lets a continuous map draw until it has loaded, or a still image finish; then starts a fresh log.
    std::vector<std::string> settle() {
        if (continuous()) {
            vdr::test::waitFor([&] { return log->has("DidFinishLoadingMap") || log->has("DidFailLoadingMap"); });
            // The line with the failure's kind comes after DidFailLoadingMap, which already ends
            // the wait above. The extra time lets it arrive before the lines are copied.
            vdr::test::settle(200);
        } else {
            map->startStaticRender();
            vdr::test::waitFor([&] {
                // Only the start of the line is compared, so an image that ends with an error
                // stops the wait too.
                return std::any_of(log->lines.begin(), log->lines.end(),
                                   [](const std::string& line) { return line.rfind("still:", 0) == 0; });
            });
        }
        auto lines = log->withoutFrames();
        // The clear drops the frame lines as well, so whatever a test reads next was caused after
        // this call.
        log->lines.clear();
        return lines;
    }

    vdr::test::HttpTestServer server;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    std::unique_ptr<Map> map;
    std::unique_ptr<SignalLog> log;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_P(MapSignals, AStyleLoadsThenDrawsAndEveryFrameIsClosed) {
    map->setStyleUrl(url("/style.json"));
    // In still modes this has the style in place before settle asks for the image.
    vdr::test::waitFor([&] { return log->has("DidFinishLoadingStyle"); });
    const Lines lines = settle();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "WillStartLoadingMap");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DidFinishLoadingStyle"), 1);
    if (continuous()) {
        // Loading ends with the first full map.
        const Lines tail(lines.end() - 3, lines.end());
        EXPECT_EQ(tail, (Lines{"WillStartRenderingMap", "DidFinishRenderingMapFullyRendered", "DidFinishLoadingMap"}))
            << ::testing::PrintToString(lines);
    } else {
        EXPECT_EQ(lines.back(), "still: ");
        EXPECT_FALSE(std::count(lines.begin(), lines.end(), "DidFinishLoadingMap")) << "still modes keep loading";
    }
}

TEST_P(MapSignals, EachFrameStartIsFollowedByOneFrameEnd) {
    map->setStyleJson(circleStyle);
    settle();
    // Settling emptied the log, so a new zoom and a repaint are needed to provoke frames that can
    // be checked.
    map->setZoom(2);
    map->triggerRepaint();
    vdr::test::settle(300);
    // Goes 0, 1, 0 over a proper pair. Two starts in a row fail at the first check, an end without
    // a start at the second, and a frame left open after the loop.
    int open = 0;
    for (const auto& line : log->lines) {
        if (line == "WillStartRenderingFrame") {
            EXPECT_EQ(open, 0);
            ++open;
        } else if (line.rfind("DidFinishRenderingFrame", 0) == 0) {
            EXPECT_EQ(open, 1);
            --open;
        }
    }
    EXPECT_EQ(open, 0);
    if (continuous()) {
        EXPECT_GT(log->count("DidFinishRenderingFrameFullyRendered"), 0);
    } else {
        EXPECT_EQ(log->count("WillStartRenderingFrame"), 0) << "still modes report no frames";
    }
}

TEST_P(MapSignals, FailuresComeAsTheChangeThenTheKindWithItsReason) {
    // The kind depends on how the load fails: 404 has one of its own, 500 is a general load
    // failure, and a 200 with a bad body fails in the parser. In "{ broken" the brace is at offset
    // 0 and the space at 1, so the error is at offset 2.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/missing.json", "failed NotFoundFailure: loading style failed: HTTP status code 404"},
        {"/failing.json", "failed StyleLoadFailure: loading style failed: HTTP status code 500"},
        {"/broken.json",
         "failed StyleParseFailure: Failed to parse style: Missing a name for object member. at offset 2"},
    };
    for (const auto& [path, failure] : cases) {
        SCOPED_TRACE(path);
        map->setStyleUrl(url(path));
        Lines lines = settle();
        // The still image that settle requested ends with the style's error as its last line. Once
        // that is checked and removed, both modes must show the same three lines.
        if (!continuous()) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().rfind("still: ", 0), 0u);
            EXPECT_NE(lines.back(), "still: ") << "a failed still image has a reason";
            lines.pop_back();
        }
        EXPECT_EQ(lines, (Lines{"WillStartLoadingMap", "DidFailLoadingMap", failure}));
    }
    // Text given as JSON fails the same way (a queued host hears of it a turn of the event loop later).
    map->setStyleJson("{ broken");
    // Calling settle here would request an image in still modes and add a fourth line.
    vdr::test::waitFor([&] { return log->withoutFrames().size() >= 3; });
    EXPECT_EQ(
        log->withoutFrames(),
        (Lines{"WillStartLoadingMap", "DidFailLoadingMap",
               "failed StyleParseFailure: Failed to parse style: Missing a name for object member. at offset 2"}));
}

TEST_P(MapSignals, StillImagesAnswerOnceEachWithTheirError) {
    map->setStyleJson(circleStyle);
    settle();
    map->startStaticRender();
    map->startStaticRender();
    // In still modes the second request is refused while the first is still being worked on, so
    // the refusal is logged before the first one's success. A continuous map refuses both.
    vdr::test::waitFor([&] { return log->withoutFrames().size() >= 2; });
    // Gives a surplus third answer time to show up.
    vdr::test::settle(100);
    const Lines lines = log->withoutFrames();
    if (continuous()) {
        EXPECT_EQ(lines, (Lines{"still: Map is not in static or tile image render modes",
                                "still: Map is not in static or tile image render modes"}));
    } else {
        EXPECT_EQ(lines, (Lines{"still: Map is currently rendering an image", "still: "}));
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, MapSignals,
                         ::testing::Values(SignalsCase{Qt::AutoConnection, QVeldra::Settings::Continuous},
                                           SignalsCase{Qt::QueuedConnection, QVeldra::Settings::Continuous},
                                           SignalsCase{Qt::AutoConnection, QVeldra::Settings::Static},
                                           SignalsCase{Qt::QueuedConnection, QVeldra::Settings::Static}),
                         [](const auto& info) {
                             // Gives names such as "DirectContinuous" and "QueuedStatic"; they
                             // must be unique within the suite, and AutoConnection appears as
                             // "Direct".
                             return std::string(info.param.connection == Qt::QueuedConnection ? "Queued" : "Direct") +
                                    (info.param.mode == QVeldra::Settings::Static ? "Static" : "Continuous");
                         });
