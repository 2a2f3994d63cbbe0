// Rendered-feature queries and feature state as an interactive host uses them:
// a real style with GeoJSON data drawn by the renderer on OpenGL ES, queried
// through the render sources of the scene, and judged against the geometry
// the test made (point in polygon, distance to a line in screen pixels).
#include "support/event_loop.hpp"
#include "support/file_contents.hpp"
#include "support/log_capture.hpp"
#include "support/style_frame_fixture.hpp"

#include <vdr/renderer/render_layer.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/renderer_observer.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/style/filter.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/util/geo_json_reader.hpp>
#include <vdr/util/json_convertible.hpp>
#include <vdr/util/rapidjson.hpp>
#include <vdr/util/run_loop.hpp>
#include <vdr/util/string.hpp>
#include <vdr/util/unique_id.hpp>

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vdr;
using QueryResult = RenderSource::QueryResult;

// World coordinates of the whole world as one 1 x 1 square, y down.
struct World {
    double x, y;
};
World project(double lat, double lng) {
    const double s = std::sin(lat * std::numbers::pi / 180);
    return {(lng + 180) / 360, 0.5 - 0.25 * std::log((1 + s) / (1 - s)) / std::numbers::pi};
}

bool inside(const std::vector<World>& ring, World p) {
    bool in = false;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        if ((ring[i].y > p.y) != (ring[j].y > p.y) &&
            p.x < (ring[j].x - ring[i].x) * (p.y - ring[i].y) / (ring[j].y - ring[i].y) + ring[i].x)
            in = !in;
    }
    return in;
}

// The distance of p to the segment a-b and the side it lies on (positive to the right of a->b, y down).
double signedDistance(ScreenPoint a, ScreenPoint b, ScreenPoint p) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    return ((p.x - a.x) * -dy + (p.y - a.y) * dx) / length;
}

// JSON numbers whatever the process's locale (std::to_string writes a decimal comma under de_DE).
std::string number(double value) {
    return util::toString(value);
}

std::string feature(std::uint64_t id, const std::string& geometry, const std::string& properties = "{}") {
    return R"({"type": "Feature", "id": )" + std::to_string(id) + R"(, "properties": )" + properties +
           R"(, "geometry": )" + geometry + "}";
}

class RenderedQueryTest : public vdr::test::StyleFrameFixture {
protected:
    static std::string styleWith(const std::string& features, const std::string& layers) {
        return R"({"version": 8, "sources": {"s": {"type": "geojson", "data": {"type": "FeatureCollection", "features": [)" +
               features + R"(]}}}, "layers": [)" + layers + "]}";
    }

    // Screen points with a top-left origin, as hosts give them.
    QueryResult query(const std::vector<ScreenPoint>& points, const std::vector<std::string>& layerIds,
                      const FeatureQueryOptions& options = {}) const {
        std::unordered_map<std::string, const RenderLayerBase*> layers;
        for (const auto& id : layerIds)
            if (const RenderLayer* layer = realScene->getRenderLayer(id))
                layers.emplace(id, layer);
        mat4 projection;
        state.getProjMatrix(projection);
        const RenderSource* source = realScene->getRenderSource("s");
        return source ? source->queryRenderedFeatures(points, state, layers, options, projection) : QueryResult{};
    }

    ScreenPoint toScreen(double lat, double lng) const {
        const ScreenPoint p = state.latLngToScreenCoordinate(GeoPoint(lat, lng));
        return {p.x, double(frameSize.height) - p.y};
    }
    World toWorld(ScreenPoint p) const {
        const TileCoordinate c = state.screenCoordinateToTileCoordinate({p.x, double(frameSize.height) - p.y}, 0);
        return {c.x, c.y};
    }

    static std::multiset<std::uint64_t> idsOf(const QueryResult& result, const std::string& layer) {
        std::multiset<std::uint64_t> ids;
        if (auto it = result.find(layer); it != result.end())
            for (const auto& f : it->second)
                ids.insert(f.id.get<std::uint64_t>());
        return ids;
    }
};

}  // namespace

// Squares and diamonds across the tile boundaries of zoom 1 and 2, under a
// turned and tilted camera: every probe point finds exactly the shapes that
// contain it, once, in the fill and in the extrusion layer alike.
TEST_F(RenderedQueryTest, FillsAndExtrusionsUnderPointsWithBearingAndPitch) {
    std::string features;
    std::map<std::uint64_t, std::vector<World>> shapes;
    std::uint64_t id = 1;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 5; ++column) {
            const double lat = -50 + row * 25, lng = -120 + column * 50;
            std::vector<std::pair<double, double>> ring;
            if ((row + column) % 2 == 0)
                ring = {{lat, lng}, {lat, lng + 40}, {lat + 20, lng + 40}, {lat + 20, lng}};
            else
                ring = {{lat, lng + 20}, {lat + 10, lng + 40}, {lat + 20, lng + 20}, {lat + 10, lng}};
            std::string coordinates;
            std::vector<World>& world = shapes[id];
            for (const auto& [a, b] : ring) {
                coordinates += "[" + number(b) + ", " + number(a) + "], ";
                world.push_back(project(a, b));
            }
            coordinates += "[" + number(ring[0].second) + ", " + number(ring[0].first) + "]";
            if (!features.empty())
                features += ", ";
            features += feature(id++, R"({"type": "Polygon", "coordinates": [[)" + coordinates + "]]}");
        }
    }
    style->loadJSON(
        styleWith(features, R"({"id": "fills", "type": "fill", "source": "s", "paint": {"fill-color": "#3070c0"}},
                    {"id": "boxes", "type": "fill-extrusion", "source": "s",
                     "paint": {"fill-extrusion-height": 200000, "fill-extrusion-opacity": 0.5}})"));

    struct Camera {
        double lat, lng, zoom, bearing, pitch;
    };
    for (const Camera& c : {Camera{0, 0, 1.6, 0, 0}, Camera{10, -30, 2.3, 35, 0}, Camera{-5, 20, 2.1, -60, 50},
                            Camera{0, 90, 2.4, 20, 60}}) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + ", bearing " + std::to_string(c.bearing));
        state = camera(c.lat, c.lng, c.zoom);
        state.setBearing(c.bearing * std::numbers::pi / 180);
        state.setPitch(c.pitch * std::numbers::pi / 180);
        ASSERT_TRUE(settle());
        save(readFrame(), "veldra_query_fills_" + std::to_string(int(c.zoom * 10)));

        std::mt19937 random(7);
        std::uniform_real_distribution<double> along(2, 254);
        int probed = 0, hits = 0;
        for (int i = 0; i < 300; ++i) {
            const ScreenPoint p{along(random), along(random)};
            const World w = toWorld(p);
            std::multiset<std::uint64_t> expected;
            bool nearEdge = false;
            for (const auto& [shape, ring] : shapes) {
                // A pixel's worth of world around the point: too close to an edge to judge.
                const double e = 1.5 / (512 * std::exp2(c.zoom)) * (c.pitch > 0 ? 4 : 1);
                const bool in = inside(ring, w);
                for (const World d : {World{e, 0}, World{-e, 0}, World{0, e}, World{0, -e}})
                    nearEdge |= inside(ring, {w.x + d.x, w.y + d.y}) != in;
                if (in)
                    expected.insert(shape);
            }
            if (nearEdge)
                continue;
            ++probed;
            hits += int(expected.size());
            const QueryResult result = query({p}, {"fills", "boxes"});
            EXPECT_EQ(idsOf(result, "fills"), expected) << "at " << p.x << ", " << p.y;
            EXPECT_EQ(idsOf(result, "boxes"), expected) << "at " << p.x << ", " << p.y;
        }
        EXPECT_GT(probed, 200);
        EXPECT_GT(hits, 30);
    }
}

// Lines with a width and an offset, across tiles: a probe hits when its screen
// distance to the offset line is within half the width.
TEST_F(RenderedQueryTest, LinesWithWidthAndOffset) {
    std::string features;
    const double lats[] = {-30, 0, 25};
    for (std::uint64_t i = 0; i < 3; ++i) {
        if (i)
            features += ", ";
        features += feature(i + 1, R"({"type": "LineString", "coordinates": [[-170, )" + number(lats[i]) + "], [170, " +
                                       number(lats[i]) + "]]}");
    }
    style->loadJSON(styleWith(features, R"({"id": "roads", "type": "line", "source": "s",
        "paint": {"line-width": 12, "line-offset": 9, "line-color": "#202020"}})"));
    for (const double bearing : {0.0, 40.0}) {
        SCOPED_TRACE("bearing " + std::to_string(bearing));
        state = camera(0, 10, 2.2);
        state.setBearing(bearing * std::numbers::pi / 180);
        ASSERT_TRUE(settle());
        save(readFrame(), "veldra_query_lines_" + std::to_string(int(bearing)));
        std::mt19937 random(3);
        std::uniform_real_distribution<double> along(2, 254);
        int hits = 0;
        for (int i = 0; i < 400; ++i) {
            const ScreenPoint p{along(random), along(random)};
            std::multiset<std::uint64_t> expected;
            bool unsure = false;
            for (std::uint64_t line = 0; line < 3; ++line) {
                const double d = signedDistance(toScreen(lats[line], -170), toScreen(lats[line], 170), p);
                // The offset moves the line to its right; the width is 12 pixels.
                const double off = std::abs(d - 9);
                unsure |= std::abs(off - 6) < 1;
                if (off < 6)
                    expected.insert(line + 1);
            }
            if (unsure)
                continue;
            hits += int(expected.size());
            EXPECT_EQ(idsOf(query({p}, {"roads"}), "roads"), expected) << "at " << p.x << ", " << p.y;
        }
        EXPECT_GT(hits, 10);
    }
}

// 100,000 circles: a box far wider than the screen finds each of them once,
// a small box the ones whose circle reaches it, an unknown layer id nothing.
TEST_F(RenderedQueryTest, BoxesOverManyCircles) {
    constexpr int count = 100000;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> lngs(-60, 60), lats(-40, 40);
    std::vector<std::pair<double, double>> points;
    std::string features;
    features.reserve(std::size_t(count) * 110);
    for (int i = 0; i < count; ++i) {
        points.emplace_back(lats(random), lngs(random));
        if (i)
            features += ", ";
        features += feature(std::uint64_t(i),
                            R"({"type": "Point", "coordinates": [)" + number(points.back().second) + ", " +
                                number(points.back().first) + "]}",
                            R"({"odd": )" + std::to_string(i % 2) + "}");
    }
    style->loadJSON(styleWith(features, R"({"id": "dots", "type": "circle", "source": "s",
        "paint": {"circle-radius": 3, "circle-color": "#c03030"}})"));
    state = camera(0, 0, 0.6);
    ASSERT_TRUE(settle(std::chrono::milliseconds(170000)));
    save(readFrame(), "veldra_query_circles");

    // The box reaches far beyond four tiles around every rendered tile.
    const auto started = std::chrono::steady_clock::now();
    const QueryResult all = query({{-5000, -5000}, {5256, -5000}, {5256, 5256}, {-5000, 5256}}, {"dots"});
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto ids = idsOf(all, "dots");
    EXPECT_EQ(ids.size(), std::size_t(count));
    EXPECT_EQ(std::set<std::uint64_t>(ids.begin(), ids.end()).size(), std::size_t(count));
    EXPECT_LT(seconds, 20.0);

    const ScreenPoint min{100, 90}, max{140, 120};
    std::multiset<std::uint64_t> expected, odd, far;
    for (int i = 0; i < count; ++i) {
        const ScreenPoint p = toScreen(points[std::size_t(i)].first, points[std::size_t(i)].second);
        const double dx = std::max({min.x - p.x, 0.0, p.x - max.x});
        const double dy = std::max({min.y - p.y, 0.0, p.y - max.y});
        const double d = std::hypot(dx, dy);
        // The hit test compares whole screen pixels: a pixel either way is not judged.
        if (std::abs(d - 3) < 1.5)
            continue;
        if (d > 3) {
            far.insert(std::uint64_t(i));
        } else {
            expected.insert(std::uint64_t(i));
            if (i % 2)
                odd.insert(std::uint64_t(i));
        }
    }
    const std::vector<ScreenPoint> box{{min.x, min.y}, {max.x, min.y}, {max.x, max.y}, {min.x, max.y}};
    const auto found = idsOf(query(box, {"dots"}), "dots");
    for (const auto i : expected)
        EXPECT_EQ(found.count(i), 1u) << "circle " << i << " at " << toScreen(points[i].first, points[i].second).x
                                      << ", " << toScreen(points[i].first, points[i].second).y;
    for (const auto i : found)
        EXPECT_FALSE(far.count(i)) << "circle " << i;
    EXPECT_GT(expected.size(), 50u);
    FeatureQueryOptions options;
    JsonDocument document;
    document.Parse(R"(["==", ["get", "odd"], 1])");
    style::ExpressionParser parser(style::type::Boolean);
    options.filter = style::Filter(parser.parse(style::conversion::makeJsonConvertible(document)));
    const auto filtered = idsOf(query(box, {"dots"}, options), "dots");
    for (const auto i : filtered)
        EXPECT_EQ(i % 2, 1u);
    for (const auto i : odd)
        EXPECT_EQ(filtered.count(i), 1u) << "circle " << i;
    EXPECT_TRUE(query(box, {"no such layer"}).empty());
}

namespace {

// Two squares left and right of the centre, blue, red while hovered.
const char* squares = R"({"type": "Feature", "id": 1, "properties": {}, "geometry": {"type": "Polygon",
    "coordinates": [[[-40, -20], [-5, -20], [-5, 20], [-40, 20], [-40, -20]]]}},
  {"type": "Feature", "id": 2, "properties": {}, "geometry": {"type": "Polygon",
    "coordinates": [[[5, -20], [40, -20], [40, 20], [5, 20], [5, -20]]]}})";

style::conversion::ConvertibleValue convertible(const JsonDocument& document) {
    return style::conversion::makeJsonConvertible(document);
}

}  // namespace

// Feature state as a hover effect: the picture follows every change, a clear
// and a new hover in one frame leave the new one, and the state outlives a
// paint change, new data for the source and queries see it.
TEST_F(RenderedQueryTest, FeatureStatePaintsThroughChangesOfStyleAndData) {
    style->loadJSON(styleWith(squares, R"({"id": "fills", "type": "fill", "source": "s",
        "paint": {"fill-color": ["case", ["boolean", ["feature-state", "hover"], false], "#ff0000", "#0000ff"]}})"));
    state = camera(0, 0, 1);
    ASSERT_TRUE(settle());
    // Off the tile boundary at the equator, where both tiles would answer.
    const ScreenPoint left = toScreen(10, -22), right = toScreen(10, 22);
    const auto colours = [&](const std::string& name) {
        const QImage image = readFrame();
        save(image, "veldra_query_state_" + name);
        return std::pair{image.pixel(int(left.x), int(left.y)), image.pixel(int(right.x), int(right.y))};
    };
    const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255);
    RenderSource* source = realScene->getRenderSource("s");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(colours("none"), std::pair(blue, blue));

    source->setFeatureState(std::nullopt, "1", {{"hover", true}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(colours("left"), std::pair(red, blue));

    // The pointer moves from the left square to the right one within a frame.
    source->removeFeatureState(std::nullopt, std::nullopt, std::nullopt);
    source->setFeatureState(std::nullopt, "2", {{"hover", true}});
    const QueryResult hovered = query({right}, {"fills"});
    ASSERT_EQ(hovered.at("fills").size(), 1u);
    EXPECT_EQ(hovered.at("fills")[0].featureState, (PropertyMap{{"hover", true}}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(colours("right"), std::pair(blue, red));

    // A paint change of the layer keeps the state.
    JsonDocument opacity;
    opacity.Parse("0.5");
    ASSERT_FALSE(style->getLayer("fills")->setProperty("fill-opacity", convertible(opacity)));
    ASSERT_TRUE(settle());
    const auto [dimLeft, dimRight] = colours("dim");
    EXPECT_NEAR(qRed(dimRight), 128, 2);
    EXPECT_NEAR(qBlue(dimLeft), 128, 2);
    EXPECT_EQ(qRed(dimLeft), 0);

    // New data for the source: the tiles are parsed again and get the state anew.
    JsonDocument data;
    data.Parse((std::string(R"({"type": "FeatureCollection", "features": [)") + squares + "]}").c_str());
    auto* geojson = static_cast<style::GeoJSONSource*>(style->getSource("s"));
    geojson->setGeoJSON(parseGeoJson(data));
    ASSERT_TRUE(settle());
    const auto [newLeft, newRight] = colours("new_data");
    EXPECT_NEAR(qRed(newRight), 128, 2);
    EXPECT_EQ(qRed(newLeft), 0);
    EXPECT_EQ(idsOf(query({right}, {"fills"}), "fills"), (std::multiset<std::uint64_t>{2}));
    EXPECT_EQ(query({right}, {"fills"}).at("fills")[0].featureState, (PropertyMap{{"hover", true}}));
}

// 100,000 feature states: idle frames cost what they cost without states, the
// picture shows the states, and clearing them all in one frame clears the picture.
TEST_F(RenderedQueryTest, ManyFeatureStatesKeepIdleFramesCheap) {
    constexpr int count = 100000;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> lngs(-60, 60), lats(-40, 40);
    std::string features;
    for (int i = 0; i < count; ++i) {
        if (i)
            features += ", ";
        features += feature(std::uint64_t(i), R"({"type": "Point", "coordinates": [)" + number(lngs(random)) + ", " +
                                                  number(lats(random)) + "]}");
    }
    style->loadJSON(styleWith(features, R"({"id": "dots", "type": "circle", "source": "s", "paint": {
        "circle-radius": 2, "circle-color": ["case", ["boolean", ["feature-state", "on"], false], "#ff0000", "#0000ff"]}})"));
    state = camera(0, 0, 1.2);
    ASSERT_TRUE(settle(std::chrono::milliseconds(170000)));
    // The middle of five idle frames, in milliseconds.
    const auto idleFrame = [&] {
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            const auto started = std::chrono::steady_clock::now();
            frame();
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        }
        std::sort(times.begin(), times.end());
        return times[2];
    };
    const auto reds = [&](const std::string& name) {
        const QImage image = readFrame();
        save(image, "veldra_query_states_" + name);
        int red = 0, blue = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                red += qRed(image.pixel(x, y)) > 200;
                blue += qBlue(image.pixel(x, y)) > 200;
            }
        }
        return double(red) / std::max(1, red + blue);
    };
    const double without = idleFrame();
    EXPECT_EQ(reds("none"), 0.0);

    RenderSource* source = realScene->getRenderSource("s");
    ASSERT_NE(source, nullptr);
    for (int i = 0; i < count; ++i)
        source->setFeatureState(std::nullopt, std::to_string(i), {{"on", i % 2 == 0}});
    ASSERT_TRUE(settle());
    const double with = idleFrame();
    const double half = reds("half");
    EXPECT_GT(half, 0.3);
    EXPECT_LT(half, 0.7);
    std::printf("idle frame %.1f ms without states, %.1f ms with 100,000\n", without, with);
    EXPECT_LT(with, 2 * without + 20);

    // A state that changes every frame reaches the picture every frame.
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < count; i += 100)
            source->setFeatureState(std::nullopt, std::to_string(i), {{"on", round % 2 == 0}});
        frame();
    }
    source->removeFeatureState(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(settle());
    EXPECT_EQ(reds("cleared"), 0.0);
}

// Across the antimeridian: the copy of the world to the right answers for the
// features it shows, each once, with its own longitude.
TEST_F(RenderedQueryTest, WorldCopiesAnswerForTheFeaturesTheyShow) {
    style->loadJSON(styleWith(feature(1, R"({"type": "Point", "coordinates": [175, 10]})") + ", " +
                                  feature(2, R"({"type": "Point", "coordinates": [-175, -10]})"),
                              R"({"id": "dots", "type": "circle", "source": "s", "paint": {"circle-radius": 6}})"));
    for (const double bearing : {0.0, 70.0}) {
        SCOPED_TRACE("bearing " + std::to_string(bearing));
        state = camera(0, 180, 2.5);
        state.setBearing(bearing * std::numbers::pi / 180);
        ASSERT_TRUE(settle());
        save(readFrame(), "veldra_query_world_copies_" + std::to_string(int(bearing)));
        const ScreenPoint west = toScreen(10, 175), east = toScreen(-10, 185);
        ASSERT_TRUE(west.x > 0 && west.x < 256 && east.x > 0 && east.x < 256);
        EXPECT_EQ(idsOf(query({west}, {"dots"}), "dots"), (std::multiset<std::uint64_t>{1}));
        const QueryResult result = query({east}, {"dots"});
        ASSERT_EQ(idsOf(result, "dots"), (std::multiset<std::uint64_t>{2}));
        EXPECT_NEAR(result.at("dots")[0].geometry.get<Point<double>>().x, -175, 0.02);  // a tile unit at zoom 2
        const std::vector<ScreenPoint> everything{{0, 0}, {256, 0}, {256, 256}, {0, 256}};
        EXPECT_EQ(idsOf(query(everything, {"dots"}), "dots"), (std::multiset<std::uint64_t>{1, 2}));
    }
}

namespace {

// Where a layer's own pixels say a query must hit.
enum class Drawn { No, Yes, Unsure };

// Red features on white: a point is judged only when every pixel within two of it agrees.
Drawn drawnAt(const QImage& image, int x, int y) {
    int red = 0, white = 0, total = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const QRgb c =
                image.pixel(std::clamp(x + dx, 0, image.width() - 1), std::clamp(y + dy, 0, image.height() - 1));
            ++total;
            red += qRed(c) > 200 && qGreen(c) < 60;
            white += qRed(c) > 200 && qGreen(c) > 200;
        }
    }
    return red == total ? Drawn::Yes : white == total ? Drawn::No : Drawn::Unsure;
}

// Points on a grid 8 degrees by 5 apart.
std::string gridPoints() {
    std::string points;
    std::uint64_t id = 1;
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 45; ++column) {
            if (!points.empty())
                points += ", ";
            points += feature(id++, R"({"type": "Point", "coordinates": [)" + number(-176 + column * 8) + ", " +
                                        number(-60 + row * 5) + "]}");
        }
    }
    return points;
}

// Rectangles of 12 by 8 degrees, 40 by 20 apart, as polygons in even rows and as closed lines in odd ones.
std::string gridShapes() {
    std::string shapes;
    std::uint64_t id = 1;
    for (int row = 0; row < 7; ++row) {
        for (int column = 0; column < 9; ++column) {
            const double lat = -60 + row * 20, lng = -160 + column * 40;
            if (!shapes.empty())
                shapes += ", ";
            const std::string ring = "[[" + number(lng) + ", " + number(lat) + "], [" + number(lng + 12) + ", " +
                                     number(lat) + "], [" + number(lng + 12) + ", " + number(lat + 8) + "], [" +
                                     number(lng) + ", " + number(lat + 8) + "], [" + number(lng) + ", " +
                                     number(lat) + "]]";
            shapes += feature(id++, row % 2 ? R"({"type": "LineString", "coordinates": )" + ring + "}"
                                            : R"({"type": "Polygon", "coordinates": [)" + ring + "]}");
        }
    }
    return shapes;
}

struct PaintedCase {
    const char* name;
    const char* layer;  // type, paint and layout of the one layer "it"
    bool points;        // circles at the grid points, or fills and lines on the rectangles
    double zoom, bearing, pitch;
    ViewInsets insets;
};

class RenderedQueryPixels : public RenderedQueryTest {
protected:
    void load(const PaintedCase& c) {
        style->loadJSON(styleWith(c.points ? gridPoints() : gridShapes(),
                                  std::string(R"({"id": "white", "type": "background",
                                      "paint": {"background-color": "#ffffff"}}, {"id": "it", "source": "s", )") +
                                      c.layer + "}"));
        state = camera(10, 0, c.zoom);
        state.setBearing(c.bearing * std::numbers::pi / 180);
        state.setPitch(c.pitch * std::numbers::pi / 180);
        state.setEdgeInsets(c.insets);
    }

    // Queries at random points hit exactly where the frame shows the layer's red.
    void judge(const std::string& name) {
        const QImage image = readFrame();
        save(image, "veldra_query_drawn_" + name);
        std::mt19937 random(13);
        std::uniform_real_distribution<double> along(1, 255);
        int hits = 0, misses = 0;
        for (int i = 0; i < 600; ++i) {
            const ScreenPoint p{along(random), along(random)};
            const Drawn drawn = drawnAt(image, int(p.x), int(p.y));
            if (drawn == Drawn::Unsure)
                continue;
            // A feature that crosses a tile edge may answer from both tiles; no two features are near each other.
            const auto ids = idsOf(query({p}, {"it"}), "it");
            const std::set<std::uint64_t> found(ids.begin(), ids.end());
            EXPECT_EQ(!found.empty(), drawn == Drawn::Yes) << "at " << p.x << ", " << p.y;
            EXPECT_LE(found.size(), 1u) << "at " << p.x << ", " << p.y;
            (drawn == Drawn::Yes ? hits : misses)++;
        }
        EXPECT_GT(hits, 15);
        EXPECT_GT(misses, 100);

        // Boxes: red well inside must be found; nothing but white around them finds nothing.
        std::uniform_real_distribution<double> sides(4, 24);
        int boxHits = 0, boxMisses = 0;
        for (int i = 0; i < 150; ++i) {
            const double x0 = along(random), y0 = along(random);
            const double x1 = std::min(254.0, x0 + sides(random)), y1 = std::min(254.0, y0 + sides(random));
            bool redInside = false, redAround = false;
            for (int y = int(y0) - 2; y <= int(y1) + 2; ++y) {
                for (int x = int(x0) - 2; x <= int(x1) + 2; ++x) {
                    const QRgb c = image.pixel(std::clamp(x, 0, 255), std::clamp(y, 0, 255));
                    const bool red = qRed(c) > 200 && qGreen(c) < 200;
                    redAround |= red;
                    redInside |= red && x >= x0 + 2 && x <= x1 - 2 && y >= y0 + 2 && y <= y1 - 2;
                }
            }
            if (redInside != redAround)
                continue;
            const QueryResult found = query({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, {"it"});
            EXPECT_EQ(!idsOf(found, "it").empty(), redInside) << "box " << x0 << ", " << y0 << " to " << x1 << ", " << y1;
            (redInside ? boxHits : boxMisses)++;
        }
        EXPECT_GT(boxHits, 10);
        EXPECT_GT(boxMisses, 10);
    }
};

}  // namespace

// Layers that move, widen or tilt what they draw (translate under both anchors,
// pitch scale and alignment of circles, line offset and width, the steepest
// pitch, a padded camera): a query at a probe point hits exactly where the
// frame shows the layer's colour.
TEST_F(RenderedQueryPixels, HitsFollowTheDrawnPixels) {
    const PaintedCase cases[] = {
        {"circle_translate_map", R"("type": "circle", "paint": {"circle-radius": 9, "circle-color": "#ff0000",
            "circle-translate": [30, -20]})", true, 2.2, 40, 0, {}},
        {"circle_translate_viewport", R"("type": "circle", "paint": {"circle-radius": 9, "circle-color": "#ff0000",
            "circle-translate": [30, -20], "circle-translate-anchor": "viewport"})", true, 2.2, 40, 0, {}},
        {"circle_pitch_map_map", R"("type": "circle", "paint": {"circle-radius": 9, "circle-color": "#ff0000",
            "circle-pitch-alignment": "map", "circle-pitch-scale": "map"})", true, 2.4, 20, 60, {}},
        {"circle_pitch_viewport_map", R"("type": "circle", "paint": {"circle-radius": 9, "circle-color": "#ff0000",
            "circle-pitch-scale": "map"})", true, 2.4, 20, 60, {}},
        {"circle_pitch_viewport_viewport", R"("type": "circle", "paint": {"circle-radius": 9,
            "circle-color": "#ff0000"})", true, 2.4, -30, 55, {}},
        {"circle_pitch_map_viewport", R"("type": "circle", "paint": {"circle-radius": 9, "circle-color": "#ff0000",
            "circle-pitch-alignment": "map"})", true, 2.4, -30, 55, {}},
        {"circle_stroke_padded", R"("type": "circle", "paint": {"circle-radius": 6, "circle-color": "#ff0000",
            "circle-stroke-width": 5, "circle-stroke-color": "#ff0000"})", true, 2.2, 0, 45, ViewInsets(60, 10, 0, 40)},
        {"fill_translate_map", R"("type": "fill", "paint": {"fill-color": "#ff0000", "fill-translate": [25, 15]})",
         false, 2.3, 30, 0, {}},
        {"fill_translate_viewport", R"("type": "fill", "paint": {"fill-color": "#ff0000", "fill-translate": [25, 15],
            "fill-translate-anchor": "viewport"})", false, 2.3, 30, 0, {}},
        {"fill_horizon", R"("type": "fill", "paint": {"fill-color": "#ff0000"})", false, 2.6, 75, 60, {}},
        {"fill_horizon_padded", R"("type": "fill", "paint": {"fill-color": "#ff0000", "fill-translate": [-10, 20],
            "fill-translate-anchor": "viewport"})", false, 2.6, -20, 60, ViewInsets(90, 0, 0, 0)},
        {"line_offset_pitch", R"("type": "line", "layout": {"line-cap": "round"}, "paint": {"line-color": "#ff0000",
            "line-width": 10, "line-offset": -6})", false, 2.4, 15, 50, {}},
        {"line_translate_viewport", R"("type": "line", "paint": {"line-color": "#ff0000", "line-width": 14,
            "line-translate": [12, 12], "line-translate-anchor": "viewport"})", false, 2.4, 60, 0, {}},
        {"line_translate_map", R"("type": "line", "paint": {"line-color": "#ff0000", "line-width": 8,
            "line-translate": [12, 12]})", false, 2.4, 0, 0, {}},
        {"line_data_driven", R"("type": "line", "layout": {"line-cap": "round"}, "paint": {"line-color": "#ff0000",
            "line-width": ["+", 4, ["*", 4, ["%", ["id"], 3]]], "line-offset": ["-", ["%", ["id"], 2], 3]})", false, 2.4,
         -40, 30, {}},
        {"circle_data_driven", R"("type": "circle", "paint": {"circle-color": "#ff0000",
            "circle-radius": ["+", 4, ["*", 4, ["%", ["id"], 3]]], "circle-stroke-width": ["%", ["id"], 2],
            "circle-stroke-color": "#ff0000"})", true, 2.2, 10, 40, {}},
    };
    for (const PaintedCase& c : cases) {
        SCOPED_TRACE(c.name);
        load(c);
        ASSERT_TRUE(settle());
        judge(c.name);
    }
}

// A paint change that needs no new layout (a wider line or circle, a
// translation) reaches the queries with the picture.
TEST_F(RenderedQueryPixels, HitsFollowAPaintChangeWithoutANewLayout) {
    struct Change {
        PaintedCase before;
        const char* property;
        const char* value;
    };
    const Change changes[] = {
        {{"circle_radius", R"("type": "circle", "paint": {"circle-radius": 3, "circle-color": "#ff0000"})", true, 2.2,
          30, 0, {}},
         "circle-radius", "14"},
        {{"circle_translate", R"("type": "circle", "paint": {"circle-radius": 10, "circle-color": "#ff0000"})", true,
          2.2, 30, 0, {}},
         "circle-translate", "[25, -25]"},
        {{"line_width", R"("type": "line", "layout": {"line-cap": "round"},
            "paint": {"line-width": 2, "line-color": "#ff0000"})", false, 2.4, 30, 0, {}},
         "line-width", "16"},
        {{"line_translate", R"("type": "line", "paint": {"line-width": 8, "line-color": "#ff0000"})", false, 2.4, 0,
          0, {}},
         "line-translate", "[20, 20]"},
        {{"fill_translate", R"("type": "fill", "paint": {"fill-color": "#ff0000"})", false, 2.4, 30, 0, {}},
         "fill-translate", "[30, 20]"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.before.name);
        load(c.before);
        ASSERT_TRUE(settle());
        JsonDocument value;
        value.Parse(c.value);
        ASSERT_FALSE(style->getLayer("it")->setProperty(c.property, convertible(value)));
        ASSERT_TRUE(settle());
        judge(std::string(c.before.name) + "_changed");
    }
}

namespace {

// The names in a fixture of sorted lines.
std::vector<std::string> namesIn(const std::string& file) {
    std::vector<std::string> names;
    std::istringstream lines(vdr::test::fileContents(std::string(VELDRA_FIXTURES) + "/renderer/source_query/" + file));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            names.push_back(line);
    return names;
}

std::vector<std::string> namesOf(const std::vector<QueriedFeature>& features) {
    std::vector<std::string> names;
    for (const auto& f : features)
        if (auto it = f.properties.find("name"); it != f.properties.end() && it->second.is<std::string>())
            names.push_back(it->second.get<std::string>());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<style::Filter> filterOf(const char* json) {
    JsonDocument document;
    document.Parse(json);
    style::ExpressionParser parser(style::type::Boolean);
    return style::Filter(parser.parse(style::conversion::makeJsonConvertible(document)));
}

}  // namespace

// The features of a vector tile's source layers, with and without a filter,
// are the ones GDAL's MBTiles reader finds in the same tile; without a source
// layer nothing is found, and the host is told why.
TEST_F(RenderedQueryTest, SourceFeaturesOfAVectorTileMatchWhatGdalReads) {
    const std::string world =
        QDir::cleanPath(QString::fromStdString(std::string(VELDRA_FIXTURES) + "/../../examples/data/world.mbtiles"))
            .toStdString();
    style->loadJSON(R"({"version": 8, "sources": {"w": {"type": "vector", "url": "mbtiles://)" + world + R"("}},
        "layers": [{"id": "land", "type": "fill", "source": "w", "source-layer": "countries"}]})");
    state = camera(0, 0, 0);
    ASSERT_TRUE(settle());
    const RenderSource* source = realScene->getRenderSource("w");
    ASSERT_NE(source, nullptr);

    struct Case {
        std::vector<std::string> layers;
        const char* filter;
        const char* expected;
    };
    for (const Case& c : {Case{{"countries"}, R"(["==", ["get", "continent"], "Africa"])", "countries_africa.txt"},
                          Case{{"countries"}, R"([">=", ["get", "mapcolor7"], 6])", "countries_mapcolor7_6.txt"},
                          Case{{"country_labels"}, nullptr, "country_labels.txt"},
                          Case{{"no such layer", "country_labels"}, nullptr, "country_labels.txt"}}) {
        SCOPED_TRACE(c.expected);
        SourceQueryOptions options;
        options.sourceLayers = c.layers;
        if (c.filter)
            options.filter = filterOf(c.filter);
        const std::vector<std::string> expected = namesIn(c.expected);
        ASSERT_GT(expected.size(), 30u);
        EXPECT_EQ(namesOf(source->querySourceFeatures(options)), expected);
    }

    vdr::test::LogCapture log;
    EXPECT_TRUE(source->querySourceFeatures({}).empty());
    EXPECT_TRUE(log.waitFor("At least one sourceLayer required"));
}

// One key of one feature's state removed: the other key stays in what the
// source reports, in what a query carries and in the picture; and after a new
// style with the same source, the picture shows whatever state the source then
// reports.
TEST_F(RenderedQueryTest, RemovingOneKeyLeavesTheOthersInPictureAndQueries) {
    const std::string layers = R"({"id": "fills", "type": "fill", "source": "s", "paint": {"fill-color": ["case",
        ["boolean", ["feature-state", "hover"], false], "#ff0000",
        ["boolean", ["feature-state", "selected"], false], "#00ff00", "#0000ff"]}})";
    style->loadJSON(styleWith(squares, layers));
    state = camera(0, 0, 1);
    ASSERT_TRUE(settle());
    const ScreenPoint left = toScreen(10, -22), right = toScreen(10, 22);
    const auto colours = [&](const std::string& name) {
        const QImage image = readFrame();
        save(image, "veldra_query_state_keys_" + name);
        return std::pair{image.pixel(int(left.x), int(left.y)), image.pixel(int(right.x), int(right.y))};
    };
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255);
    RenderSource* source = realScene->getRenderSource("s");
    ASSERT_NE(source, nullptr);
    source->setFeatureState(std::nullopt, "1", {{"hover", true}, {"selected", true}});
    source->setFeatureState(std::nullopt, "2", {{"hover", true}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(colours("both"), std::pair(red, red));

    source->removeFeatureState(std::nullopt, std::string("1"), std::string("hover"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(colours("one_key_left"), std::pair(green, red));
    PropertyMap reported;
    source->getFeatureState(reported, std::nullopt, "1");
    EXPECT_EQ(reported, (PropertyMap{{"selected", true}}));
    const QueryResult hit = query({left}, {"fills"});
    ASSERT_EQ(idsOf(hit, "fills"), (std::multiset<std::uint64_t>{1}));
    EXPECT_EQ(hit.at("fills")[0].featureState, (PropertyMap{{"selected", true}}));

    // The whole of feature 2's state goes; feature 1 keeps its own.
    source->removeFeatureState(std::nullopt, std::string("2"), std::nullopt);
    ASSERT_TRUE(settle());
    EXPECT_EQ(colours("feature_cleared"), std::pair(green, blue));
    EXPECT_TRUE(query({right}, {"fills"}).at("fills")[0].featureState.empty());

    // A new style document with the same source and layer.
    style->loadJSON(styleWith(squares, layers));
    ASSERT_TRUE(settle());
    source = realScene->getRenderSource("s");
    ASSERT_NE(source, nullptr);
    PropertyMap after;
    source->getFeatureState(after, std::nullopt, "1");
    const QRgb expected = after.count("selected") ? green : blue;
    EXPECT_EQ(colours("new_style"), std::pair(expected, blue));
    EXPECT_EQ(query({left}, {"fills"}).at("fills")[0].featureState, after);
}
