/*
 * Drives a map through its public calls and checks what a host can observe: signals, values read
 * back, logged warnings and exceptions. The fixture gives its map an empty style, to which tests
 * add sources first and then the layers that use them. Results that may come later are awaited
 * through the event loop with spies or a log capture, while camera changes and style edits are
 * checked as soon as the call returns. Separate tests cover map sizes, the projection helpers,
 * which are compared with PROJ, and the ownership of custom layer hosts.
 */
#include "support/event_loop.hpp"
#include "support/log_capture.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/utils.hpp>

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

using QVeldra::Map;

namespace {

// Has no sources or layers, so the ids that tests add cannot clash with any in the style.
const char* const emptyStyle = R"({"version": 8, "sources": {}, "layers": []})";

class MapTest : public ::testing::Test {
protected:
    MapTest() { map.setStyleJson(emptyStyle); }

    // Must stay above the map: members are built in the order of declaration, and the map's
    // initialiser reads the settings.
    QVeldra::Settings settings;
    Map map{nullptr, settings, QSize(256, 256), 1.0};
};

// Reads the spy from its start on each call, so a test clears the spy to look only at what
// follows.
std::vector<Map::MapChange> changes(const QSignalSpy& spy) {
    std::vector<Map::MapChange> result;
    for (const auto& arguments : spy) {
        result.push_back(arguments.at(0).value<Map::MapChange>());
    }
    return result;
}

}  // namespace

TEST_F(MapTest, OneRenderRequestIsOutstandingHoweverManyUpdates) {
    QSignalSpy requests(&map, &Map::needsRendering);
    map.setZoom(1);
    // An absence cannot be waited for, so the event loop runs for a while and the count is checked
    // afterwards.
    vdr::test::settle(50);
    EXPECT_EQ(requests.count(), 0) << "no renderer, no request";

    // The waiting snapshot goes to the new renderer with one request.
    map.createRenderer();
    // The second call must not lead to a second request; the check after the next settle would
    // catch one that arrives late.
    map.createRenderer();
    ASSERT_TRUE(vdr::test::waitFor([&] { return requests.count() == 1; }));
    map.setZoom(2);
    map.setZoom(3);
    map.setBearing(10);
    vdr::test::settle(50);
    // The first request has not been answered by a render, so three more camera changes are
    // covered by it.
    EXPECT_EQ(requests.count(), 1);

    // Without a renderer render does nothing and the request stays outstanding.
    map.destroyRenderer();
    // If this call counted as an answer, the next zoom would emit a second request and the final
    // count would be 2.
    map.render();
    map.setZoom(4);
    vdr::test::settle(50);
    EXPECT_EQ(requests.count(), 1);
}

TEST_F(MapTest, CameraAndLoadingSignalsComeInOrder) {
    QSignalSpy changed(&map, &Map::mapChanged);
    QSignalSpy failed(&map, &Map::mapLoadingFailed);
    map.setZoom(5);
    // There is no wait in between: both signals are emitted before setZoom returns.
    EXPECT_EQ(changes(changed),
              (std::vector<Map::MapChange>{Map::MapChangeCameraWillChange, Map::MapChangeCameraDidChange}));
    EXPECT_EQ(map.zoom(), 5);
    // The scale is two to the power of the zoom: 2^5 = 32.
    EXPECT_EQ(map.scale(), 32);

    changed.clear();
    map.setStyleJson("{ not json");
    ASSERT_TRUE(vdr::test::waitFor([&] { return failed.count() == 1; }));
    const auto kinds = changes(changed);
    ASSERT_FALSE(kinds.empty());
    // By the time the failure signal has arrived, the change that announces it is already
    // recorded, as the last one.
    EXPECT_EQ(kinds.back(), Map::MapChangeDidFailLoadingMap);
    EXPECT_EQ(failed.at(0).at(0).value<Map::MapLoadingFailure>(), Map::StyleParseFailure);
    EXPECT_FALSE(failed.at(0).at(1).toString().isEmpty());

    changed.clear();
    QSignalSpy copyrights(&map, &Map::copyrightsChanged);
    // The vector sources list their tiles directly, so no source description has to be fetched.
    // "ab" is shorter than the other two attributions; "abc" and "xyz" tie at three letters, and
    // "abc" is the one expected below.
    map.setStyleJson(R"({"version": 8, "sources": {
        "a": {"type": "geojson", "data": {"type": "FeatureCollection", "features": []}},
        "b": {"type": "vector", "tiles": ["http://127.0.0.1:9/{z}/{x}/{y}.pbf"], "attribution": "ab"},
        "c": {"type": "vector", "tiles": ["http://127.0.0.1:9/{z}/{x}/{y}.pbf"], "attribution": "abc"},
        "d": {"type": "vector", "tiles": ["http://127.0.0.1:9/{z}/{x}/{y}.pbf"], "attribution": "xyz"}},
        "layers": []})");
    ASSERT_TRUE(vdr::test::waitFor([&] {
        const auto k = changes(changed);
        return std::find(k.begin(), k.end(), Map::MapChangeDidFinishLoadingStyle) != k.end();
    }));
    const auto loaded = changes(changed);
    EXPECT_EQ(loaded.front(), Map::MapChangeWillStartLoadingMap);
    // The longest attribution wins, each time a source changes.
    changed.clear();
    map.updateSource("a", {{"data", QByteArray(R"({"type":"FeatureCollection","features":[]})")}});
    ASSERT_TRUE(vdr::test::waitFor([&] { return !copyrights.isEmpty(); }));
    EXPECT_EQ(changes(changed).back(), Map::MapChangeSourceDidChange);
    EXPECT_EQ(copyrights.last().at(0).toString(), QStringLiteral("abc"));
}

TEST_F(MapTest, MisuseIsAWarningAndChangesNothing) {
    vdr::test::LogCapture log;
    EXPECT_FALSE(map.setPaintProperty("nope", "fill-color", QStringLiteral("#ff0000")));
    EXPECT_TRUE(log.waitFor("Layer not found: \"nope\""));
    map.setFilter("nope", QVariantList{"==", "a", 1});
    // setFilter returns nothing, so the invalid variant read back shows that no filter was kept
    // for the unknown layer.
    EXPECT_FALSE(map.getFilter("nope").isValid());

    map.addSource("s", {{"type", "geojson"}, {"data", QByteArray(R"({"type":"FeatureCollection","features":[]})")}});
    ASSERT_TRUE(map.sourceExists("s"));
    map.addLayer("fill", {{"type", "fill"}, {"source", "s"}});
    ASSERT_TRUE(map.layerExists("fill"));
    // A layer added without naming another to go before ends up last, which is on top.
    EXPECT_EQ(map.layerIds().last(), QStringLiteral("fill"));

    // A colour name is not JSON and stays a string; "0.5" is JSON and becomes a number.
    EXPECT_TRUE(map.setPaintProperty("fill", "fill-color", QStringLiteral("#ff0000")));
    EXPECT_TRUE(map.setPaintProperty("fill", "fill-opacity", QStringLiteral("0.5")));
    // With its inner quotes the text is valid JSON for the string "loud". It is therefore parsed,
    // and then refused because an opacity is not a string.
    EXPECT_FALSE(map.setPaintProperty("fill", "fill-opacity", QStringLiteral("\"loud\"")));
    EXPECT_TRUE(log.waitFor("Error setting property \"fill-opacity\" on layer \"fill\" :"));

    map.addSource("v", {{"type", "vector"}, {"tiles", QVariantList{"https://example.org/{z}/{x}/{y}.pbf"}}});
    map.updateSource("v", {{"url", "https://example.org/other.json"}});
    EXPECT_TRUE(log.waitFor("Unable to update source: only GeoJSON and Image sources are mutable."));
    map.addLayer("bad", {{"type", "no-such-type"}});
    EXPECT_TRUE(log.waitFor("Unable to add layer with id \"bad\" :"));
    EXPECT_FALSE(map.layerExists("bad"));

    // Filters round-trip, unsigned values included; an empty list clears.
    map.setFilter("fill", QVariantList{"==", "rank", 1});
    const QVariant filter = map.getFilter("fill");
    // Three elements: the operator, the property name and the value.
    ASSERT_EQ(filter.toList().size(), 3);
    EXPECT_EQ(filter.toList().at(0).toString(), QStringLiteral("=="));
    map.setFilter("fill", QVariantList{});
    EXPECT_FALSE(map.getFilter("fill").toList().size() == 3);

    // A plain string is no annotation: a warning and the documented invalid id.
    EXPECT_EQ(map.addAnnotation(QStringLiteral("x")), Map::InvalidAnnotationId);
    EXPECT_TRUE(log.waitFor("Unable to convert annotation: QVariant(QString, \"x\")"));
    // A real annotation gets an id that differs from the invalid one, so a host can tell the two
    // results apart.
    const quint32 first = map.addAnnotation(QVariant::fromValue(QVeldra::SymbolAnnotation{{10, 20}, "dot"}));
    EXPECT_NE(first, Map::InvalidAnnotationId);
    map.removeAnnotation(Map::InvalidAnnotationId);  // removes nothing

    EXPECT_THROW(map.setLatitude(91), std::domain_error);
    EXPECT_EQ(map.nativeColorTexture(), nullptr);
    EXPECT_EQ(QVeldra::supportedRendererType(), 3);
}

// Nested lists from a host have no JSON parse to limit them: too deep is a
// warning, not a stack overflow, and what was set stays.
TEST_F(MapTest, ValuesNestedTooDeepAreRefusedWithAWarning) {
    // Wraps the leaf once per level: two levels of "!" around false give ["!", ["!", false]].
    const auto nested = [](int levels, const QString& op, QVariant leaf) {
        for (int i = 0; i < levels; ++i)
            leaf = QVariantList{op, leaf};
        return leaf;
    };
    vdr::test::LogCapture log;
    map.addSource("s", {{"type", "geojson"}, {"data", QByteArray(R"({"type":"Point","coordinates":[0,0]})")}});
    map.addLayer("c", {{"type", "circle"}, {"source", "s"}});
    ASSERT_TRUE(map.layerExists("c"));
    // The filter that has to survive each refusal below. It has three elements, while a nested "!"
    // list has two, so the size alone tells which one is in place.
    map.setFilter("c", QVariantList{"==", "rank", 1});

    // 300 lies a little above the limit of 256 named in the message; 20000 is deep enough that
    // unlimited recursion would endanger the stack.
    for (const int levels : {300, 20000}) {
        SCOPED_TRACE(levels);
        map.setFilter("c", nested(levels, "!", false));
        EXPECT_TRUE(log.waitFor("Error parsing filter:"));
        EXPECT_EQ(map.getFilter("c").toList().size(), 3);
        EXPECT_FALSE(map.setPaintProperty("c", "circle-radius", nested(levels, "abs", 2.0)));
        EXPECT_TRUE(log.waitFor("Expression nests deeper than 256 levels"));
        // Here plain data is nested instead of expressions: two levels give [[1.0]]. Inside
        // "literal" the lists are not operators, yet their depth has to be limited too.
        QVariant literal = 1.0;
        for (int i = 0; i < levels; ++i)
            literal = QVariantList{literal};
        EXPECT_FALSE(map.setPaintProperty(
            "c", "circle-opacity",
            QVariantList{"case", QVariantList{"==", QVariantList{"literal", literal}, 1}, 1, 0.5}));
        // A bad filter refuses the whole layer, so "d" does not exist and its id is free again for
        // the next round.
        map.addLayer("d", {{"type", "circle"}, {"source", "s"}, {"filter", nested(levels, "!", false)}});
        EXPECT_TRUE(log.waitFor("Unable to add layer with id \"d\" :"));
        EXPECT_FALSE(map.layerExists("d"));
    }
    // Within the limit all still works.
    EXPECT_TRUE(map.setPaintProperty("c", "circle-radius", nested(200, "abs", 2.0)));
    map.setFilter("c", nested(200, "!", false));
    // 200 negations of false give false, and the filter reads back as that constant instead of the
    // nested list.
    EXPECT_EQ(map.getFilter("c"), QVariant(false)) << "an even number of negations, folded";
}

TEST_F(MapTest, MarginsAndResize) {
    // Four different values, in the order left, top, right, bottom, so that two swapped sides
    // would show.
    map.setMargins(QMargins(10, 20, 30, 40));
    EXPECT_EQ(map.margins(), QMargins(10, 20, 30, 40));
    map.setCoordinateZoom({10, 20}, 4);
    EXPECT_NEAR(map.coordinate().first, 10, 1e-9);
    EXPECT_NEAR(map.coordinate().second, 20, 1e-9);
    map.resize(QSize(128, 64), 0);
    // The point is the middle of the new 128 by 64 size. Going from pixel to coordinate and back
    // must return the same pixel within rounding.
    const QPointF centre = map.pixelForCoordinate(map.coordinateForPixel(QPointF(64, 32)));
    EXPECT_NEAR(centre.x(), 64, 1e-6);
    EXPECT_NEAR(centre.y(), 32, 1e-6);
}

TEST(MapSize, ADefaultMapHasAnAreaAndANegativeSideHasNone) {
    // The centre's pixel tells the size the camera works with.
    const auto centre = [](const Map& map) { return map.pixelForCoordinate(map.coordinate()); };
    Map plain;
    EXPECT_EQ(centre(plain), QPointF(32, 32));

    // QSize() is -1 by -1. Together with the others this covers both sides negative, either one
    // negative, and a side of zero.
    for (const QSize& size : {QSize(), QSize(-5, 10), QSize(10, -1), QSize(0, 10)}) {
        try {
            Map map(nullptr, QVeldra::Settings(), size);
            // Reached only if the constructor did not throw; the centre in the message then shows
            // what size the map took.
            ADD_FAILURE() << size.width() << "x" << size.height() << " made a map whose centre is at "
                          << centre(map).x() << ", " << centre(map).y();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "failed to resize: size is empty");
        }
        try {
            plain.resize(size);
            ADD_FAILURE() << "resized to " << size.width() << "x" << size.height();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "failed to resize: size is empty");
        }
        // The same map is used for all sizes, so a refused one that left a trace would also be
        // noticed in later rounds.
        EXPECT_EQ(centre(plain), QPointF(32, 32)) << "a refused size changes nothing";
    }
}

TEST(QtUtils, MetresPerPixelAndProjectedMetres) {
    // At zoom 0 the equator, 2π × 6378137 m or about 40075017 m, spans 512 pixels.
    EXPECT_DOUBLE_EQ(QVeldra::metersPerPixelAtLatitude(0, 0), 78271.51696402048);
    // Web Mercator's square ends near 85.05 degrees, so a latitude of 89 is clamped to that edge.
    EXPECT_DOUBLE_EQ(QVeldra::metersPerPixelAtLatitude(89, 3), QVeldra::metersPerPixelAtLatitude(85.0511287798066, 3));
    // NaN makes every ordered comparison false, so a plain test against the bounds could let it
    // through.
    EXPECT_THROW(QVeldra::projectedMetersCheck(std::nan(""), 0), std::domain_error);

    const auto there = QVeldra::coordinateForProjectedMeters(QVeldra::projectedMetersForCoordinate({48.5, 9.25}));
    EXPECT_NEAR(there.first, 48.5, 1e-9);
    EXPECT_NEAR(there.second, 9.25, 1e-9);

    // PROJ's Web Mercator is the judge.
    if (QStandardPaths::findExecutable("cs2cs").isEmpty()) {
        // Skipping this late keeps the results of the checks above, which need no outside program.
        GTEST_SKIP() << "PROJ's cs2cs is not installed";
    }
    QProcess cs2cs;
    cs2cs.start("cs2cs", {"-f", "%.6f", "EPSG:4326", "EPSG:3857"});
    ASSERT_TRUE(cs2cs.waitForStarted());
    cs2cs.write("48.5 9.25\n-33.9 151.2\n");
    // cs2cs reads until its input ends; without this it would keep waiting and waitForFinished
    // would time out.
    cs2cs.closeWriteChannel();
    ASSERT_TRUE(cs2cs.waitForFinished(10000));
    const QStringList lines = QString::fromUtf8(cs2cs.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    const QVeldra::Coordinate inputs[] = {{48.5, 9.25}, {-33.9, 151.2}};
    for (int i = 0; i < 2; ++i) {
        // The fields may be separated by tabs or spaces, and a height may follow the first two.
        const QStringList fields = lines[i].split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        ASSERT_GE(fields.size(), 2);
        const auto ours = QVeldra::projectedMetersForCoordinate(inputs[i]);
        // The order is crossed: cs2cs prints easting before northing, while our pair holds the
        // northing first, like latitude before longitude. The tolerance is one centimetre.
        EXPECT_NEAR(ours.second, fields[0].toDouble(), 0.01) << "easting " << i;
        EXPECT_NEAR(ours.first, fields[1].toDouble(), 0.01) << "northing " << i;
    }
}

namespace {

// Counts destroyed hosts in an int that belongs to the test. That int must outlive each host, and
// the fixture's map outlives the test body, so the layer has to be removed before the body ends.
class CountingHost final : public QVeldra::CustomLayerHostInterface {
public:
    explicit CountingHost(int& destroyed_) : destroyed(destroyed_) {}
    ~CountingHost() override { ++destroyed; }
    void initialize() override {}
    void render(const QVeldra::CustomLayerFrameParameters&) override {}
    void deinitialize() override {}
    int& destroyed;
};

}  // namespace

TEST_F(MapTest, ACustomLayerJoinsTheStyleAndItsHostLivesWithIt) {
    int destroyed = 0;
    map.addLayer("base", {{"type", "background"}});
    map.addCustomLayer("custom", std::make_unique<CountingHost>(destroyed), "base");
    const QStringList ids = map.layerIds();
    ASSERT_GE(ids.size(), 2);
    EXPECT_LT(ids.indexOf("custom"), ids.indexOf("base")) << "inserted before the given layer";
    // The style refuses a second layer of the same id, and says so by throwing.
    EXPECT_THROW(map.addCustomLayer("custom", std::make_unique<CountingHost>(destroyed)), std::exception);
    EXPECT_EQ(destroyed, 1) << "the refused host is not kept";
    map.removeLayer("custom");
    EXPECT_FALSE(map.layerExists("custom"));
    // Removing the layer destroys the first host as well, before removeLayer returns.
    EXPECT_EQ(destroyed, 2);
}
