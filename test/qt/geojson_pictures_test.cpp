// GeoJSON sources drawn through the Qt API as demanding hosts use them: data
// replaced at a high rate while tiles load and the camera moves (the picture
// settles on the last data, drawn as QPainter draws the same shapes and as a
// fresh map draws that data, with a heap that does not grow from one round of
// updates to the next), and a line gradient over a line cut into tiles.
#include "support/coverage_masks.hpp"
#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/log_capture.hpp"

#include <QVeldra/map.hpp>

#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using QVeldra::Map;

namespace {

struct Square {
    double lng;
    double lat;
    double half;
};

QString feature(const Square& s, int id) {
    return QStringLiteral(R"({"type": "Feature", "id": %6, "properties": {"n": %6}, "geometry": {"type": "Polygon",
        "coordinates": [[[%1, %2], [%3, %2], [%3, %4], [%1, %4], [%1, %2]]]}})")
        .arg(s.lng - s.half)
        .arg(s.lat - s.half)
        .arg(s.lng + s.half)
        .arg(s.lat + s.half)
        .arg(id);
}

QByteArray collection(const std::vector<Square>& squares) {
    QStringList features;
    for (std::size_t i = 0; i < squares.size(); ++i)
        features.append(feature(squares[i], int(i)));
    return (QStringLiteral(R"({"type": "FeatureCollection", "features": [)") + features.join(", ") + "]}").toUtf8();
}

QString styleWith(const QByteArray& data) {
    return QStringLiteral(R"({"version": 8, "sources": {"live": {"type": "geojson", "data": %1}},
      "layers": [
        {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
        {"id": "fills", "type": "fill", "source": "live", "paint": {"fill-color": "#ff0000", "fill-antialias": false}}]})")
        .arg(QString::fromUtf8(data));
}

bool red(QRgb p) {
    return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
}

class GeoJSONPicturesTest : public vdr::test::GlContextFixture {
protected:
    std::unique_ptr<Map> makeMap(const QString& style) {
        settings.setCacheDatabasePath(QStringLiteral(":memory:"));
        settings.setMapMode(QVeldra::Settings::Continuous);
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
        auto map = std::make_unique<Map>(nullptr, settings, QSize(size.width, size.height), 1.0);
        map->createRenderer();
        map->updateRenderer(QSize(size.width, size.height), 1.0, framebuffer());
        Map* raw = map.get();
        QObject::connect(raw, &Map::needsRendering, raw, [this, raw] {
            ++frames;
            raw->render();
        });
        map->setStyleJson(style);
        map->setCoordinateZoom({0, 0}, 2);
        return map;
    }

    // Half a second without a frame, everything loaded; else which of the two never came.
    testing::AssertionResult rest(Map& map, const char* when) {
        const int start = frames;
        for (int i = 0; i < 60; ++i) {
            const int before = frames;
            vdr::test::settle(500);
            if (frames == before && map.isFullyLoaded())
                return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "no rest " << when << ": " << frames - start
                                           << " frames in 30 s, fully loaded " << map.isFullyLoaded();
    }

    // One round of updates: new data every few milliseconds, the camera
    // jumping between zoom levels and places as it goes.
    void churn(Map& map, std::mt19937& random, int steps) {
        std::uniform_real_distribution<double> lng(-40, 40), lat(-30, 30), half(0.5, 4), zoom(0.5, 5);
        for (int step = 0; step < steps; ++step) {
            std::vector<Square> squares;
            for (int i = 0; i < 30; ++i)
                squares.push_back({lng(random), lat(random), half(random)});
            map.updateSource("live", QVariantMap{{"data", collection(squares)}});
            map.setCoordinateZoom({lat(random) / 2, lng(random) / 2}, zoom(random));
            vdr::test::settle(step % 9 == 0 ? 30 : 2);
        }
    }

    QVeldra::Settings settings;
    int frames = 0;
};

const std::vector<Square> finalSquares = {{-2.5, 1, 1.5}, {3, -1.5, 1}, {0.5, 2.5, 0.6}};

}  // namespace

TEST_F(GeoJSONPicturesTest, TheLastDataWinsAndTheHeapStaysFlat) {
    auto map = makeMap(styleWith(collection({{10, 10, 2}})));
    std::mt19937 random(5);

    // Warm the caches and the pools, then take four equal rounds (the same
    // data and camera moves each time). What the heap holds at rest swings by
    // several megabytes with the timing of the loads (a host under load sees
    // it more often), and the swing does not add up from round to round; a
    // leak does. So the lowest of the last two rounds may not keep more than
    // the lowest of the first two.
    churn(*map, random, 60);
    map->setCoordinateZoom({0, 0}, 2);
    ASSERT_TRUE(rest(*map, "after the warm-up"));
    const std::mt19937 roundStart = random;
    std::vector<std::size_t> inUse;
    for (int round = 1; round <= 4; ++round) {
        std::mt19937 moves = roundStart;
        churn(*map, moves, 150);
        map->setCoordinateZoom({0, 0}, 2);
        ASSERT_TRUE(rest(*map, "after a round of updates")) << "round " << round;
        malloc_trim(0);
        // Large blocks are mapped apart from the heap and counted apart.
        const auto heap = mallinfo2();
        inUse.push_back(heap.uordblks + heap.hblkhd);
    }
    std::string rounds;
    for (const std::size_t bytes : inUse)
        rounds += " " + std::to_string(bytes);
    const std::size_t early = std::min(inUse[0], inUse[1]), late = std::min(inUse[2], inUse[3]);
    EXPECT_LT(late, early + 4 * 1024 * 1024) << "bytes in use after each round:" << rounds;

    // The last data, given while the camera still moves.
    churn(*map, random, 20);
    map->updateSource("live", QVariantMap{{"data", collection(finalSquares)}});
    map->setCoordinateZoom({0, 0}, 2);
    ASSERT_TRUE(rest(*map, "after the last data"));
    const QImage picture = readPixels();
    save(picture, "veldra_geojson_updates_last");

    // QPainter draws the same squares where the map puts their corners.
    QImage painted(picture.size(), QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::white);
    {
        QPainter painter(&painted);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 0, 0));
        for (const auto& s : finalSquares) {
            QPolygonF ring;
            for (const auto& [x, y] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}})
                ring << map->pixelForCoordinate({s.lat + y * s.half, s.lng + x * s.half});
            painter.drawPolygon(ring);
        }
    }
    save(painted, "veldra_geojson_updates_painted");
    const double overlap = vdr::test::maskIntersectionOverUnion(picture, painted, red, red);
    EXPECT_GT(overlap, 0.93) << "the red of the map over the red QPainter draws";

    // A fresh map given only the last data draws the same picture.
    map->destroyRenderer();
    map.reset();
    auto fresh = makeMap(styleWith(collection(finalSquares)));
    ASSERT_TRUE(rest(*fresh, "on the fresh map"));
    const QImage expected = readPixels();
    save(expected, "veldra_geojson_updates_fresh");
    EXPECT_LE(largestDifference(picture, expected), 2) << "the updated map against a fresh map of the last data";
    fresh->destroyRenderer();
}

TEST_F(GeoJSONPicturesTest, ALineGradientRunsOnceAlongALineCutIntoTiles) {
    // From 40 degrees west to 40 east, seen around the prime meridian at zoom
    // 3: the two tiles there each hold a piece cut at their buffer, and each
    // piece must carry where it lies on the whole line.
    const QString style = QStringLiteral(R"({"version": 8, "sources": {"track": {"type": "geojson", "lineMetrics": true,
        "data": {"type": "Feature", "properties": {}, "geometry": {"type": "LineString",
          "coordinates": [[-40, 0], [-10, 0], [40, 0]]}}}},
      "layers": [
        {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
        {"id": "line", "type": "line", "source": "track", "layout": {"line-cap": "butt"},
         "paint": {"line-width": 12, "line-gradient": ["interpolate", ["linear"], ["line-progress"],
           0, "#ff0000", 1, "#0000ff"]}}]})");
    auto map = makeMap(style);
    map->setCoordinateZoom({0, 0}, 3);
    ASSERT_TRUE(rest(*map, "at zoom 3"));
    const QImage picture = readPixels();
    save(picture, "veldra_geojson_line_gradient");

    // Progress runs with longitude, since the line keeps to the equator.
    const int row = int(map->pixelForCoordinate({0, 0}).y());
    for (int x = 0; x < picture.width(); ++x) {
        const double t = (map->coordinateForPixel({x + 0.5, row + 0.5}).second + 40) / 80;
        const QColor c = picture.pixelColor(x, row);
        EXPECT_NEAR(c.red(), 255 * (1 - t), 10) << "x " << x << " t " << t;
        EXPECT_NEAR(c.blue(), 255 * t, 10) << "x " << x << " t " << t;
        EXPECT_LT(c.green(), 20) << "x " << x;
    }
    map->destroyRenderer();
}

TEST_F(GeoJSONPicturesTest, OddDataDrawsOrIsRefusedWithTheReadersMessage) {
    const QString base = QStringLiteral(R"({"version": 8, "sources": {}, "layers": [
        {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}}]})");
    auto map = makeMap(base);
    map->setCoordinateZoom({0, 0}, 1);
    ASSERT_TRUE(rest(*map, "on the empty style"));

    struct Case {
        const char* data;
        const char* refusal;  // empty when the data is taken
        bool cluster = false;
    };
    const Case cases[] = {
        {R"({"type": "FeatureCollection", "features": []})", ""},
        {R"({"type": "FeatureCollection", "features": [], "bbox": [0, 0, 1, 1], "title": {"x": [1]}})", ""},
        {R"({"type": "Feature", "geometry": null, "properties": null})", ""},
        {R"({"type": "Feature", "id": "a", "geometry": {"type": "Point", "coordinates": [0, 90, 12]},
            "properties": {"nested": {"list": [1, null, {"deep": true}]}, "none": null}, "extra": 5})",
         ""},
        {R"({"type": "MultiPoint", "coordinates": [[180, -90], [-180, 89.999999], [540, 0]]})", ""},
        {R"({"type": "MultiPolygon", "coordinates": []})", ""},
        {R"({"type": "GeometryCollection", "geometries": [null, {"type": "GeometryCollection", "geometries": []}]})",
         ""},
        {R"({"type": "LineString", "coordinates": [[0, 0], [0, 0]]})", ""},
        {R"({"type": "Polygon", "coordinates": [[[0, 0], [0, 0], [0, 0], [0, 0]]]})", ""},
        {R"(null)", "GeoJSON must be an object"},
        {R"({"features": []})", "GeoJSON must have a type property"},
        {R"({"type": "FeatureCollection"})", "FeatureCollection must have features property"},
        {R"({"type": "FeatureCollection", "features": [null]})", "Feature must be an object"},
        {R"({"type": "Feature", "geometry": {"type": "Point", "coordinates": [1]}})",
         "coordinates array must have at least 2 numbers"},
        {R"({"type": "Feature", "id": null, "geometry": null})", "Feature id must be a string or number"},
        {R"({"type": "Circle", "coordinates": []})", "Circle not yet implemented"},
        {R"({"type": "FeatureCollection", "features": [)", "Invalid value. at offset 43"},
        {R"()", "The document is empty"},
        // Clustered: points at the poles and past the antimeridian, properties
        // missing, null or of the wrong kind for the aggregate, and a line.
        {R"({"type": "FeatureCollection", "features": [
            {"type": "Feature", "geometry": {"type": "Point", "coordinates": [0, 90]}, "properties": {"v": 1}},
            {"type": "Feature", "geometry": {"type": "Point", "coordinates": [0.001, 90]}, "properties": null},
            {"type": "Feature", "geometry": {"type": "Point", "coordinates": [540, -90]}, "properties": {"v": "x"}},
            {"type": "Feature", "geometry": {"type": "Point", "coordinates": [180, -90]}, "properties": {"v": {"a": 1}}},
            {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}, "properties": {}},
            {"type": "Feature", "geometry": null, "properties": {"v": 2}}]})",
         "", true},
        {R"({"type": "FeatureCollection", "features": [
            {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": []}, "properties": {}}]})",
         "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        vdr::test::LogCapture log;
        QVariantMap source{{"type", "geojson"}, {"data", QByteArray(c.data)}};
        if (c.cluster) {
            source["cluster"] = true;
            source["clusterProperties"] =
                QVariantMap{{"sum", QVariantList{"+", QVariantList{"get", "v"}}},
                            {"most", QVariantList{"max", QVariantList{"number", QVariantList{"get", "v"}, 0}}}};
        }
        map->addSource("odd", source);
        if (*c.refusal) {
            EXPECT_FALSE(map->sourceExists("odd"));
            EXPECT_TRUE(log.waitFor(c.refusal)) << log.text();
            continue;
        }
        ASSERT_TRUE(map->sourceExists("odd"));
        for (const char* type : {"circle", "line", "fill", "symbol"})
            map->addLayer(QStringLiteral("odd-") + type, QVariantMap{{"type", type}, {"source", "odd"}});
        for (double zoom : {1.0, 12.0}) {
            map->setCoordinateZoom({0, 180}, zoom);
            ASSERT_TRUE(rest(*map, "with the data"));
        }
        for (const char* type : {"circle", "line", "fill", "symbol"})
            map->removeLayer(QStringLiteral("odd-") + type);
        map->removeSource("odd");
        EXPECT_FALSE(map->sourceExists("odd"));
    }
}

TEST_F(GeoJSONPicturesTest, APolygonOverTheAntimeridianIsDrawnWhole) {
    // Longitudes run on past 180, as GeoJSON writers leave them for shapes that
    // cross it; the tiler's wrapped copy fills the western side.
    const QString style = QStringLiteral(R"({"version": 8, "sources": {"box": {"type": "geojson",
        "data": {"type": "Polygon", "coordinates": [[[170, -5], [190, -5], [190, 5], [170, 5], [170, -5]]]}}},
      "layers": [
        {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
        {"id": "fill", "type": "fill", "source": "box", "paint": {"fill-color": "#ff0000", "fill-antialias": false}}]})");
    auto map = makeMap(style);
    map->setCoordinateZoom({0, 180}, 1);
    ASSERT_TRUE(rest(*map, "over the antimeridian"));
    const QImage picture = readPixels();
    save(picture, "veldra_geojson_antimeridian");

    // The box is symmetric about the camera's centre.
    const QPointF centre = map->pixelForCoordinate({0, 180});
    const QPointF corner = map->pixelForCoordinate({5, 170});
    QImage painted(picture.size(), QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::white);
    {
        QPainter painter(&painted);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 0, 0));
        painter.drawRect(QRectF(corner, QPointF(2 * centre.x() - corner.x(), 2 * centre.y() - corner.y())));
    }
    save(painted, "veldra_geojson_antimeridian_painted");
    EXPECT_GT(vdr::test::maskIntersectionOverUnion(picture, painted, red, red), 0.95);
    map->destroyRenderer();
}

TEST_F(GeoJSONPicturesTest, NestedPropertiesReachFiltersAndPaint) {
    // Objects and arrays in properties, read by "get" on an object and "at".
    const QString style = QStringLiteral(R"({"version": 8, "sources": {"nested": {"type": "geojson", "data":
        {"type": "FeatureCollection", "features": [
          {"type": "Feature", "properties": {"a": {"b": 1, "rgb": [0, 0, 255]}},
           "geometry": {"type": "Polygon", "coordinates": [[[-8, -3], [-2, -3], [-2, 3], [-8, 3], [-8, -3]]]}},
          {"type": "Feature", "properties": {"a": {"b": 2, "rgb": [0, 255, 0]}},
           "geometry": {"type": "Polygon", "coordinates": [[[2, -3], [8, -3], [8, 3], [2, 3], [2, -3]]]}},
          {"type": "Feature", "properties": {"a": null},
           "geometry": {"type": "Polygon", "coordinates": [[[-1, 1], [1, 1], [1, 3], [-1, 3], [-1, 1]]]}}]}}},
      "layers": [
        {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
        {"id": "fill", "type": "fill", "source": "nested",
         "filter": ["==", ["get", "b", ["object", ["get", "a"], ["literal", {}]]], 1],
         "paint": {"fill-antialias": false, "fill-color": ["rgb",
           ["number", ["at", 0, ["array", ["get", "rgb", ["object", ["get", "a"]]]]]],
           ["number", ["at", 1, ["array", ["get", "rgb", ["object", ["get", "a"]]]]]],
           ["number", ["at", 2, ["array", ["get", "rgb", ["object", ["get", "a"]]]]]]]}}]})");
    auto map = makeMap(style);
    map->setCoordinateZoom({0, 0}, 2);
    ASSERT_TRUE(rest(*map, "with the nested properties"));
    const QImage picture = readPixels();
    save(picture, "veldra_geojson_nested");
    const QPointF west = map->pixelForCoordinate({0, -5});
    const QPointF east = map->pixelForCoordinate({0, 5});
    const QPointF north = map->pixelForCoordinate({2, 0});
    EXPECT_EQ(picture.pixelColor(west.toPoint()), QColor(0, 0, 255));
    EXPECT_EQ(picture.pixelColor(east.toPoint()), QColor(255, 255, 255));
    EXPECT_EQ(picture.pixelColor(north.toPoint()), QColor(255, 255, 255));
    map->destroyRenderer();
}
