// A many-layer basemap with labels of every kind, drawn by the whole renderer
// on OpenGL ES over the bundled world archive and GeoJSON roads, rivers and
// places, and judged from the quads placement left in the buckets.
#include "support/event_loop.hpp"
#include "support/file_contents.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"
#include "support/style_frame_fixture.hpp"
#include "support/symbol_screen_quads.hpp"

#include <vdr/renderer/buckets/symbol_bucket.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/util/run_loop.hpp>

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vdr;
using vdr::test::ScreenQuad;

const std::string dataFolder = std::string(VELDRA_FIXTURES) + "/../../examples/data/";
const std::string styleFile = std::string(VELDRA_FIXTURES) + "/renderer/basemap/style.json";

std::string utf8(const std::u16string& text) {
    return QString::fromStdU16String(text).toStdString();
}

constexpr double degrees = std::numbers::pi / 180.0;

struct View {
    double lat, lng, zoom, pitch, bearing;
};

std::ostream& operator<<(std::ostream& out, const View& v) {
    return out << "(" << v.lat << ", " << v.lng << ") zoom " << v.zoom << " pitch " << v.pitch << " bearing "
               << v.bearing;
}

// Whole zooms at two pixels to a point draw the archive's tiles at the zoom above.
const std::vector<View> denseViews{{48, 10, 4, 0, 0}, {48.5, 9, 6, 0, 0}, {48, 10, 6, 60, 45}, {49, 10, 5, 0, 135}};

const std::vector<View> views{{48, 10, 2, 0, 0},    {48, 10, 3, 0, 0},    {48, 10, 4, 0, 0},     {48, 10, 5, 0, 0},
                              {48.5, 9, 6, 0, 0},   {47, 10.5, 7, 0, 0},  {46.5, 10.5, 9, 0, 0}, {48, 10, 6, 60, 45},
                              {50, 12, 5, 60, -30}, {20, 0, 0, 0, 0},     {20, 0, 1, 0, 0},      {51.4, 0, 8, 0, 0},
                              {49, 10, 5, 0, 135},  {47.5, 10, 6, 0, -60}};

class BasemapLabels : public vdr::test::StyleFrameFixture {
protected:
    void SetUp() override {
        StyleFrameFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        serve([](const std::string&) { return true; });
        styleJson = vdr::test::fileContents(styleFile);
        ASSERT_FALSE(styleJson.empty());
        replaceAll(styleJson, "@SERVER@", server.url(""));
        replaceAll(styleJson, "@WORLD@",
                   QDir::cleanPath(QString::fromStdString(dataFolder + "world.mbtiles")).toStdString());
    }

    // Every font stack the server has gets the one bundled face, as a glyph server that combines stacks would
    // answer; the others are not found.
    void serve(bool (*hasFontStack)(const std::string& target)) {
        server.setHandler([hasFontStack](const vdr::test::HttpTestServer::Request& request) {
            const std::string& target = request.target;
            if (target.starts_with("/fonts/") && hasFontStack(target)) {
                for (const char* range : {"0-255", "256-511"}) {
                    if (target.ends_with(std::string("/") + range + ".pbf")) {
                        vdr::test::HttpTestServer::Reply reply;
                        reply.body = vdr::test::fileContents(dataFolder + "glyphs/DejaVu Sans Book/" + range + ".pbf");
                        return reply;
                    }
                }
            }
            for (const char* name : {"sprite.json", "sprite.png", "sprite@2x.json", "sprite@2x.png"}) {
                if (target == std::string("/") + name) {
                    vdr::test::HttpTestServer::Reply reply;
                    reply.body = vdr::test::fileContents(dataFolder + name);
                    return reply;
                }
            }
            return vdr::test::HttpTestServer::status(404, "no such file");
        });
    }

    static void replaceAll(std::string& text, const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }

    void look(double lat, double lng, double zoom, double pitch = 0, double bearing = 0) {
        state = camera(lat, lng, zoom);
        state.setSize({frameSize.width / pixelRatio, frameSize.height / pixelRatio});
        state.setPitch(pitch * degrees);
        state.setBearing(bearing * degrees);
    }

    std::vector<std::string> symbolLayers() const {
        std::vector<std::string> ids;
        for (const RenderLayer* layer : realScene->getOrderedLayers()) {
            if (std::string_view(layer->baseImpl->getTypeInfo()->type) == "symbol")
                ids.push_back(layer->baseImpl->id);
        }
        return ids;
    }

    // The renderer and style of a host whose screen has two pixels to a point: a frame of half the size in points.
    void useHighDensityScreen() {
        useScreen(2.0f);
        pixelRatio = 2;
    }

    // The style drawn and settled at every view on a screen of one pixel to a point, then at some on a screen of
    // two, each judged.
    void eachView(const std::vector<View>& dense, const std::function<void(const View&)>& judge) {
        style->loadJSON(styleJson);
        for (const View& v : views) {
            look(v.lat, v.lng, v.zoom, v.pitch, v.bearing);
            ASSERT_TRUE(settle()) << v;
            save(readFrame(), shotName(v));
            judge(v);
        }
        SCOPED_TRACE("two pixels to a point");
        useHighDensityScreen();
        style->loadJSON(styleJson);
        for (const View& v : dense) {
            look(v.lat, v.lng, v.zoom, v.pitch, v.bearing);
            ASSERT_TRUE(settle()) << v;
            save(readFrame(), shotName(v) + "_2x");
            judge(v);
        }
    }

    static ScreenQuad shrunk(ScreenQuad q, float by) {
        q.x1 += by;
        q.y1 += by;
        q.x2 -= by;
        q.y2 -= by;
        return q;
    }

    static std::string shotName(const View& v) {
        return "veldra_basemap_z" + std::to_string(int(v.zoom)) + "_p" + std::to_string(int(v.pitch)) + "_b" +
               std::to_string(int(v.bearing)) + "_" + std::to_string(int(v.lng * 10));
    }

    // The GeoJSON features of one of the style's sources.
    QJsonArray featuresOf(const std::string& source) const {
        const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(styleJson)).object();
        return root["sources"][QString::fromStdString(source)]["data"]["features"].toArray();
    }

    // Frame pixels, y down like the quads.
    ScreenPoint screenOf(const QJsonArray& lngLat) const {
        const ScreenPoint p = state.latLngToScreenCoordinate(GeoPoint(lngLat[1].toDouble(), lngLat[0].toDouble()));
        return {p.x, double(state.getSize().height) - p.y};
    }

    // The visible labels of a layer: their glyph quads by bucket and placed symbol, in text order.
    std::vector<std::vector<ScreenQuad>> visibleLabels(const std::string& layer) const {
        std::map<std::pair<std::size_t, std::size_t>, std::vector<ScreenQuad>> labels;
        for (const ScreenQuad& q : vdr::test::symbolScreenQuads(*realScene, layer, state, true)) {
            if (q.visible)
                labels[{q.bucket, q.instance}].push_back(q);
        }
        std::vector<std::vector<ScreenQuad>> result;
        for (auto& [at, quads] : labels)
            result.push_back(std::move(quads));
        return result;
    }

    void moveCamera(std::chrono::milliseconds interval, bool judgeFlicker);

    static ScreenQuad boxOf(const std::vector<ScreenQuad>& quads) {
        ScreenQuad box = quads.front();
        for (const ScreenQuad& q : quads) {
            box.x1 = std::min(box.x1, q.x1);
            box.y1 = std::min(box.y1, q.y1);
            box.x2 = std::max(box.x2, q.x2);
            box.y2 = std::max(box.y2, q.y2);
        }
        return box;
    }

    static double distanceToSegment(double px, double py, const ScreenPoint& a, const ScreenPoint& b) {
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double length = dx * dx + dy * dy;
        const double t = length > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / length, 0.0, 1.0) : 0.0;
        return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
    }

    vdr::test::LogCapture log;
    vdr::test::HttpTestServer server;
    util::RunLoop loop{util::RunLoop::Type::Default};
    std::string styleJson;
    std::uint32_t pixelRatio = 1;
};

// Layers whose labels may overlap others.
const std::set<std::string> overlapping{"seam-labels"};

TEST_F(BasemapLabels, NoTwoCollidingLabelsOverlapAtAnyZoomPitchOrBearing) {
    eachView(denseViews, [&](const View& v) {
        struct Drawn {
            std::string layer;
            ScreenQuad quad;
        };
        std::vector<Drawn> drawn;
        for (const std::string& id : symbolLayers()) {
            if (overlapping.contains(id))
                continue;
            for (const bool text : {true, false}) {
                for (const ScreenQuad& q : vdr::test::symbolScreenQuads(*realScene, id, state, text)) {
                    if (q.visible && q.crossTileID != 0)
                        drawn.push_back({id, shrunk(q, text ? 1.5f : 0.5f)});
                }
            }
        }
        int overlaps = 0;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            for (std::size_t j = i + 1; j < drawn.size(); ++j) {
                const Drawn& a = drawn[i];
                const Drawn& b = drawn[j];
                if (a.layer == b.layer && a.quad.crossTileID == b.quad.crossTileID)
                    continue;
                const float w = std::min(a.quad.x2, b.quad.x2) - std::max(a.quad.x1, b.quad.x1);
                const float h = std::min(a.quad.y2, b.quad.y2) - std::max(a.quad.y1, b.quad.y1);
                if (w > 1 && h > 1 && ++overlaps <= 5) {
                    ADD_FAILURE() << v << ": " << a.layer << " '" << utf8(a.quad.key) << "' overlaps " << b.layer
                                  << " '" << utf8(b.quad.key) << "' by " << w << " x " << h << " at " << a.quad.x1
                                  << "," << a.quad.y1;
                }
            }
        }
        EXPECT_GT(drawn.size(), 10u) << v << ": too few labels to judge";
        // Neither part of these labels is optional: the icon shows exactly when its text does.
        for (const std::string id : {"cities", "towns", "road-shields"}) {
            std::map<std::uint32_t, std::pair<bool, bool>> parts;
            for (const bool text : {true, false}) {
                for (const ScreenQuad& q : vdr::test::symbolScreenQuads(*realScene, id, state, text)) {
                    auto& [textShown, iconShown] = parts[q.crossTileID];
                    (text ? textShown : iconShown) |= q.visible;
                }
            }
            for (const auto& [crossTileID, shown] : parts) {
                EXPECT_EQ(shown.first, shown.second) << v << ": " << id << " label " << crossTileID << " shows its "
                                                     << (shown.first ? "text" : "icon") << " alone";
            }
        }
        // The peaks' text is optional, their icons are not.
        for (const auto& label : visibleLabels("peaks")) {
            bool icon = false;
            for (const ScreenQuad& q : vdr::test::symbolScreenQuads(*realScene, "peaks", state, false))
                icon |= q.visible && q.crossTileID == label.front().crossTileID;
            EXPECT_TRUE(icon) << v << ": the peak '" << utf8(label.front().key) << "' shows its text alone";
        }
    });
}

// Where each point label must sit against its feature, in pixels of the unpitched frame.
struct PointRule {
    const char* layer;
    const char* source;
    bool upcase;
    // The text size at the view's zoom.
    double (*size)(double zoom);
    // Whether the label box is where the layer's anchor puts it.
    bool (*fits)(const ScreenQuad& box, const ScreenPoint& at, double em);
};

bool centredBelow(const ScreenQuad& b, const ScreenPoint& p, double em, double offset) {
    return std::abs((b.x1 + b.x2) / 2 - p.x) < 3 && b.y1 > p.y && b.y1 - p.y < offset * em + 4;
}

bool beside(const ScreenQuad& b, const ScreenPoint& p, double em, double offset) {
    const double cx = (b.x1 + b.x2) / 2, cy = (b.y1 + b.y2) / 2;
    const double near = offset * em + 4;
    const bool left = std::abs(cy - p.y) < 3 && b.x1 > p.x && b.x1 - p.x < near;
    const bool right = std::abs(cy - p.y) < 3 && b.x2 < p.x && p.x - b.x2 < near;
    const bool top = std::abs(cx - p.x) < 3 && b.y1 > p.y && b.y1 - p.y < near;
    const bool bottom = std::abs(cx - p.x) < 3 && b.y2 < p.y && p.y - b.y2 < near;
    return left || right || top || bottom;
}

double interpolated(double zoom, double z0, double v0, double z1, double v1) {
    return v0 + (v1 - v0) * std::clamp((zoom - z0) / (z1 - z0), 0.0, 1.0);
}

const PointRule pointRules[] = {
    {"cities", "places", true, [](double z) { return interpolated(z, 3, 10, 8, 15); },
     [](const ScreenQuad& b, const ScreenPoint& p, double em) { return centredBelow(b, p, em, 0.7); }},
    {"seam-labels", "places", false, [](double) { return 10.0; },
     [](const ScreenQuad& b, const ScreenPoint& p, double em) { return centredBelow(b, p, em, 0.5); }},
    {"towns", "places", false, [](double z) { return interpolated(z, 5, 9, 10, 13); },
     [](const ScreenQuad& b, const ScreenPoint& p, double em) { return beside(b, p, em, 0.8); }},
    {"peaks", "pois", false, [](double) { return 10.0; },
     [](const ScreenQuad& b, const ScreenPoint& p, double em) {
         return std::abs((b.y1 + b.y2) / 2 - p.y) < 4 && b.x1 > p.x && b.x1 - p.x < 0.9 * em + 4;
     }},
    {"sea-labels", "seas", false, [](double) { return 15.0; },
     [](const ScreenQuad& b, const ScreenPoint& p, double) {
         return std::abs((b.x1 + b.x2) / 2 - p.x) < 3 && std::abs((b.y1 + b.y2) / 2 - p.y) < 4;
     }},
};

TEST_F(BasemapLabels, PointLabelsSitWhereTheirAnchorPutsThemBesideTheirFeature) {
    int judged = 0;
    eachView(denseViews, [&](const View& v) {
        if (v.pitch != 0)
            return;
        for (const PointRule& rule : pointRules) {
            std::map<QString, ScreenPoint> points;
            for (const auto feature : featuresOf(rule.source)) {
                const QJsonObject f = feature.toObject();
                const QString name = f["properties"]["name"].toString();
                points[rule.upcase ? name.toUpper() : name] = screenOf(f["geometry"]["coordinates"].toArray());
            }
            for (const auto& label : visibleLabels(rule.layer)) {
                const QString key = QString::fromStdU16String(label.front().key).split('\n').front();
                const auto point = points.find(key);
                ASSERT_NE(point, points.end()) << rule.layer << " has a label of no feature: " << key.toStdString();
                const ScreenQuad box = boxOf(label);
                // Keep to the labels the frame shows whole.
                if (box.x1 < 0 || box.y1 < 0 || box.x2 > state.getSize().width || box.y2 > state.getSize().height)
                    continue;
                ++judged;
                EXPECT_TRUE(rule.fits(box, point->second, rule.size(v.zoom)))
                    << v << ": " << rule.layer << " '" << key.toStdString() << "' box " << box.x1 << "," << box.y1
                    << " - " << box.x2 << "," << box.y2 << " for its point " << point->second.x << ","
                    << point->second.y;
            }
        }
    });
    EXPECT_GT(judged, 15);
}

// Line labels keep every glyph on their line and read left to right.
TEST_F(BasemapLabels, LineLabelsFollowTheirLineAndNeverReadUpsideDown) {
    style->loadJSON(styleJson);
    const std::vector<std::pair<std::string, std::string>> layers{
        {"river-labels", "rivers"}, {"road-names", "roads"}, {"graticule-labels", "graticule"}};
    // The layers' text-max-angle: no bend between two glyphs of a label may exceed it.
    const std::map<std::string, double> maxAngle{{"river-labels", 30}, {"road-names", 25}, {"graticule-labels", 45}};
    std::map<std::string, int> judged;
    std::vector<View> lineViews = views;
    lineViews.push_back({52.4, 16, 7, 0, 0});
    lineViews.push_back({52.4, 16, 7, 0, 170});
    lineViews.push_back({49.5, 9.5, 7, 0, 100});
    lineViews.push_back({50.5, 7.5, 7, 0, 0});
    // The mountain pass turns far more sharply than its name may bend.
    lineViews.push_back({46.53, 10.45, 9, 0, 0});
    lineViews.push_back({46.53, 10.45, 10, 0, 30});
    lineViews.push_back({46.53, 10.45, 12, 0, 0});
    for (const View& v : lineViews) {
        look(v.lat, v.lng, v.zoom, v.pitch, v.bearing);
        ASSERT_TRUE(settle()) << v;
        save(readFrame(), shotName(v));
        for (const auto& [layer, source] : layers) {
            std::map<QString, std::vector<ScreenPoint>> lines;
            for (const auto feature : featuresOf(source)) {
                const QJsonObject f = feature.toObject();
                auto& line = lines[f["properties"]["name"].toString()];
                for (const auto point : f["geometry"]["coordinates"].toArray())
                    line.push_back(screenOf(point.toArray()));
            }
            for (const auto& label : visibleLabels(layer)) {
                const QString key = QString::fromStdU16String(label.front().key);
                ASSERT_TRUE(lines.contains(key)) << layer << " has a label of no line: " << key.toStdString();
                const auto& line = lines[key];
                // Half the glyph box's diagonal: a glyph centred on the line, turned any way.
                double worst = 0;
                for (const ScreenQuad& q : label) {
                    const double cx = (q.x1 + q.x2) / 2, cy = (q.y1 + q.y2) / 2;
                    double nearest = 1e9;
                    for (std::size_t i = 0; i + 1 < line.size(); ++i)
                        nearest = std::min(nearest, distanceToSegment(cx, cy, line[i], line[i + 1]));
                    worst = std::max(worst, nearest);
                }
                const ScreenQuad box = boxOf(label);
                if (v.pitch == 0) {
                    EXPECT_LT(worst, 4.0) << v << ": " << layer << " '" << key.toStdString() << "' leaves its line";
                }
                for (std::size_t g = 1; g < label.size(); ++g) {
                    const double turn =
                        std::remainder(double(label[g].angle - label[g - 1].angle), 2 * std::numbers::pi);
                    EXPECT_LE(std::abs(turn) / degrees, maxAngle.at(layer) + 1)
                        << v << ": " << layer << " '" << key.toStdString() << "' bends between glyphs " << g - 1
                        << " and " << g;
                }
                if (v.zoom == 9 && key == "Passo dello Stelvio")
                    ADD_FAILURE() << v << ": the pass's name bends over its hairpins";
                if (label.size() >= 2) {
                    const ScreenQuad& first = label.front();
                    const ScreenQuad& last = label.back();
                    EXPECT_LE((first.x1 + first.x2) / 2, (last.x1 + last.x2) / 2 + 1)
                        << v << ": " << layer << " '" << key.toStdString() << "' reads right to left at " << box.x1
                        << "," << box.y1;
                }
                ++judged[layer];
            }
        }
    }
    EXPECT_GT(judged["river-labels"], 4);
    EXPECT_GT(judged["road-names"], 1);
    EXPECT_GT(judged["graticule-labels"], 1);
}

// Points on tile edges are in the buffers of two or four tiles; each draws once.
TEST_F(BasemapLabels, LabelsOnTileEdgesDrawOnce) {
    style->loadJSON(styleJson);
    int judged = 0;
    for (const View& v : std::vector<View>{{51.4, 0.5, 3, 0, 0},
                                           {49, 0, 4, 0, 0},
                                           {48, 11, 5, 0, 0},
                                           {47, 11.25, 6, 0, 0},
                                           {48, 22.5, 7, 0, 0},
                                           {51.48, 0, 8, 0, 0},
                                           {48.9, 0, 8, 60, 45},
                                           {48, 22.5, 5, 45, 90}}) {
        look(v.lat, v.lng, v.zoom, v.pitch, v.bearing);
        ASSERT_TRUE(settle()) << v;
        std::map<std::u16string, int> drawn;
        for (const auto& label : visibleLabels("seam-labels"))
            ++drawn[label.front().key];
        std::map<std::u16string, int> icons;
        std::set<std::pair<std::size_t, std::size_t>> iconSymbols;
        for (const ScreenQuad& q : vdr::test::symbolScreenQuads(*realScene, "seam-labels", state, false)) {
            if (q.visible && iconSymbols.insert({q.bucket, q.instance}).second)
                ++icons[q.key];
        }
        for (const auto feature : featuresOf("places")) {
            const QJsonObject f = feature.toObject();
            if (f["properties"]["kind"] != "seam")
                continue;
            const ScreenPoint at = screenOf(f["geometry"]["coordinates"].toArray());
            const std::u16string name = f["properties"]["name"].toString().toStdU16String();
            if (at.x < 10 || at.y < 10 || at.x > frameSize.width - 10 || at.y > frameSize.height - 10) {
                EXPECT_LE(drawn[name], 1) << v << ": " << utf8(name);
                continue;
            }
            ++judged;
            EXPECT_EQ(drawn[name], 1) << v << ": " << utf8(name) << " at " << at.x << "," << at.y;
            EXPECT_EQ(icons[name], 1) << v << ": the icon of " << utf8(name);
        }
    }
    EXPECT_GE(judged, 7);
}

// Steady camera moves, each frame an interval after the last, judged per label and frame: a label drawn whole drops to
// nothing only by fading out and, when the flicker is judged, no placed label hides and is placed again a few frames
// later.
void BasemapLabels::moveCamera(std::chrono::milliseconds interval, bool judgeFlicker) {
    frameInterval = std::chrono::nanoseconds(interval).count();
    style->loadJSON(styleJson);
    const std::vector<std::string> layers{
        "cities", "towns", "country-labels", "sea-labels", "peaks", "tiny-country-labels", "seam-labels"};
    // A start and the camera's change per frame: zooms in and out, a pan across tile edges, a turn.
    struct Move {
        View from;
        View step;
    };
    for (const auto& [from, step] : std::vector<Move>{{{48, 10, 3.5, 0, 0}, {0, 0, 0.025, 0, 0}},
                                                      {{47.5, 10.5, 7.5, 0, 0}, {0, 0, -0.025, 0, 0}},
                                                      {{48, 10, 4, 60, 45}, {0, 0, 0.025, 0, 0}},
                                                      {{48.5, 7, 5.5, 0, 0}, {0, 0.04, 0, 0, 0}},
                                                      {{48, 10, 5, 30, 0}, {0, 0, 0, 0, 1.5}}}) {
        look(from.lat, from.lng, from.zoom, from.pitch, from.bearing);
        ASSERT_TRUE(settle()) << from;
        // Per label and frame: 1 placed, 0 not, -1 out of the frame or not laid out.
        std::map<std::pair<std::string, std::u16string>, std::vector<int>> placed;
        // Per label and frame: the opacity its placement started from, shown ones counted only when placed.
        std::map<std::pair<std::string, std::u16string>, std::vector<float>> opacity;
        constexpr int frames = 140;
        for (int f = 0; f < frames; ++f) {
            look(from.lat + step.lat * f, from.lng + step.lng * f, from.zoom + step.zoom * f, from.pitch,
                 from.bearing + step.bearing * f);
            frame();
            for (const std::string& layer : layers) {
                std::map<std::u16string, int> now;
                std::map<std::u16string, float> strength;
                for (const ScreenQuad& q : vdr::test::symbolScreenQuads(*realScene, layer, state, true)) {
                    if (!std::isfinite(q.x1) || q.x1 < 0 || q.y1 < 0 || q.x2 > frameSize.width ||
                        q.y2 > frameSize.height)
                        continue;
                    int& p = now[q.key];
                    p = std::max(p, q.visible ? 1 : 0);
                    float& o = strength[q.key];
                    o = std::max(o, q.visible ? q.opacity : std::min(q.opacity, 0.5f));
                }
                for (const auto& [key, p] : now) {
                    auto& series = placed[{layer, key}];
                    series.resize(std::size_t(f), -1);
                    series.push_back(p);
                    auto& o = opacity[{layer, key}];
                    o.resize(std::size_t(f), -1.0f);
                    o.push_back(strength[key]);
                }
            }
            vdr::test::settle(16);
        }
        for (auto& [key, series] : placed)
            series.resize(std::size_t(frames), -1);
        // A placement starts from the opacity the last one reached: a label drawn whole drops to nothing only
        // by fading out.
        for (const auto& [key, series] : opacity) {
            for (std::size_t f = 1; f < series.size(); ++f) {
                EXPECT_FALSE(series[f - 1] >= 0.95f && series[f] >= 0 && series[f] <= 0.05f)
                    << from << ": " << key.first << " '" << utf8(key.second) << "' vanishes at frame " << f;
            }
        }
        for (const auto& [key, series] : placed) {
            for (int f = 1; f < frames && judgeFlicker; ++f) {
                if (series[std::size_t(f - 1)] != 1 || series[std::size_t(f)] != 0)
                    continue;
                int back = f;
                while (back < frames && series[std::size_t(back)] == 0)
                    ++back;
                EXPECT_FALSE(back < frames && series[std::size_t(back)] == 1 && back - f <= 6)
                    << from << ": " << key.first << " '" << utf8(key.second) << "' hides at frame " << f
                    << " and shows again at " << back;
            }
        }
        EXPECT_GT(placed.size(), 10u) << from;
    }
}

// A label that hides for a moment and shows again while the camera zooms steadily flickers; placement making room, or
// taking it, holds for longer. The frames come at sixty a second whatever the renderer's speed, so the camera moves as
// far between two placements on every renderer and machine.
TEST_F(BasemapLabels, LabelsFadeWhileTheCameraMovesWithoutFlicker) {
    moveCamera(std::chrono::milliseconds(16), true);
}

// A host whose frames take longer than the placement period places every frame and fades each change in one frame.
// Labels then come and go with every small collision change, but none that was drawn whole loses it all at once.
TEST_F(BasemapLabels, LabelsFadeWhenEveryFrameOfASlowHostPlaces) {
    moveCamera(std::chrono::milliseconds(400), false);
}

// The style is valid: loading and drawing it at every zoom logs no warning and asks for no missing glyph or image.
TEST_F(BasemapLabels, TheStyleDrawsWithoutWarnings) {
    style->loadJSON(styleJson);
    for (const double zoom : {0.0, 2.0, 4.0, 5.5, 7.0, 9.0, 12.0, 14.0}) {
        look(47, 10.5, zoom);
        ASSERT_TRUE(settle()) << "zoom " << zoom;
    }
    EXPECT_EQ(observer.resourceErrors, 0);
    EXPECT_EQ(style->impl->getLayers().size(), 31u);
    for (const std::string& line : log.all()) {
        EXPECT_EQ(line.find("WARNING"), std::string::npos) << line;
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    }
}

// A glyph server without one of the style's font stacks costs the labels set in it and nothing more.
TEST_F(BasemapLabels, AMissingFontStackIsReportedAndCostsOnlyItsOwnLabels) {
    serve([](const std::string& target) { return target.find("Bold") == std::string::npos; });
    style->loadJSON(styleJson);
    look(48, 10, 5);
    ASSERT_TRUE(settle());
    EXPECT_GE(observer.resourceErrors, 1);
    EXPECT_TRUE(log.contains("Failed to load glyph range 0-255 for font stack DejaVu Sans Bold,DejaVu Sans Book"));
    EXPECT_TRUE(visibleLabels("country-labels").empty()) << "labels in the bold stack have no glyphs to draw";
    EXPECT_FALSE(visibleLabels("towns").empty());
    EXPECT_FALSE(visibleLabels("tiny-country-labels").empty());
}

// Each point label's box grows by its layer's text padding: two shown labels keep both paddings between them.
TEST_F(BasemapLabels, TextPaddingKeepsPointLabelsApart) {
    struct Padded {
        const char* layer;
        double padding;
        double (*size)(double zoom);
    };
    const Padded padded[] = {
        {"country-labels", 4,
         [](double z) { return z < 3 ? interpolated(z, 1, 9, 3, 11) : interpolated(z, 3, 11, 6, 16); }},
        {"towns", 3, [](double z) { return interpolated(z, 5, 9, 10, 13); }},
        {"cities", 2, [](double z) { return interpolated(z, 3, 10, 8, 15); }},
        {"tiny-country-labels", 1, [](double) { return 9.0; }},
    };
    int judged = 0;
    eachView(denseViews, [&](const View& v) {
        if (v.pitch != 0)
            return;
        struct Box {
            ScreenQuad box;
            double padding;
            std::string layer;
        };
        std::vector<Box> boxes;
        for (const Padded& p : padded) {
            // Glyph quads reach past the text box by the glyphs' 4-pixel border at the em of 24.
            const float border = float(4 * p.size(v.zoom) / 24);
            for (const auto& label : visibleLabels(p.layer))
                boxes.push_back({shrunk(boxOf(label), border), p.padding, p.layer});
        }
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                const ScreenQuad& a = boxes[i].box;
                const ScreenQuad& b = boxes[j].box;
                const double gap =
                    std::max(std::max(a.x1, b.x1) - std::min(a.x2, b.x2), std::max(a.y1, b.y1) - std::min(a.y2, b.y2));
                // A pixel of slack for glyphs that reach past their advance.
                EXPECT_GE(gap, boxes[i].padding + boxes[j].padding - 1.5)
                    << v << ": " << boxes[i].layer << " '" << utf8(a.key) << "' and " << boxes[j].layer << " '"
                    << utf8(b.key) << "'";
                ++judged;
            }
        }
    });
    EXPECT_GT(judged, 50);
}

}  // namespace
