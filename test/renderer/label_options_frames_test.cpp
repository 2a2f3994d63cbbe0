// Label layout options through the whole renderer on OpenGL ES, as a host styling its labels would use them:
// vertical writing of CJK text along lines, line breaking and justification, letter spacing, variable anchors,
// icons fitted to their text, sort keys and overlap. Glyph ranges come from an HTTP server on 127.0.0.1 and every
// judgement is made on the drawn pixels alone.
#include "support/event_loop.hpp"
#include "support/file_contents.hpp"
#include "support/http_test_server.hpp"
#include "support/style_frame_fixture.hpp"

#include <vdr/renderer/render_scene.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>
#include <vdr/util/run_loop.hpp>
#include <vdr/util/string.hpp>

#include <QColor>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vdr;

// A pixel box, inclusive; empty while x1 > x2.
struct Box {
    int x1 = 1 << 20, y1 = 1 << 20, x2 = -1, y2 = -1;
    bool empty() const { return x1 > x2; }
    int width() const { return x2 - x1 + 1; }
    int height() const { return y2 - y1 + 1; }
    double centreX() const { return (x1 + x2) / 2.0; }
    double centreY() const { return (y1 + y2) / 2.0; }
    void add(int x, int y) {
        x1 = std::min(x1, x);
        y1 = std::min(y1, y);
        x2 = std::max(x2, x);
        y2 = std::max(y2, y);
    }
    bool meets(const Box& o) const {
        return !empty() && !o.empty() && x1 <= o.x2 && o.x1 <= x2 && y1 <= o.y2 && o.y1 <= y2;
    }
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "(" << b.x1 << "," << b.y1 << ")-(" << b.x2 << "," << b.y2 << ")";
}

using Ink = std::function<bool(const QColor&)>;

const Ink dark = [](const QColor& c) { return qGray(c.rgb()) < 160; };
const Ink red = [](const QColor& c) { return c.red() - c.green() > 80 && c.red() - c.blue() > 60; };
const Ink blue = [](const QColor& c) { return c.blue() - c.red() > 80 && c.blue() - c.green() > 60; };

Box boxOf(const QImage& image, const Ink& ink) {
    Box box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (ink(image.pixelColor(x, y)))
                box.add(x, y);
    return box;
}

// Runs of rows (or columns) holding ink, each as its first and last index.
std::vector<std::pair<int, int>> bands(const QImage& image, const Ink& ink, bool rows) {
    const int n = rows ? image.height() : image.width();
    const int m = rows ? image.width() : image.height();
    std::vector<std::pair<int, int>> result;
    bool open = false;
    for (int i = 0; i < n; ++i) {
        bool any = false;
        for (int j = 0; j < m && !any; ++j)
            any = ink(rows ? image.pixelColor(j, i) : image.pixelColor(i, j));
        if (any && !open)
            result.push_back({i, i});
        if (any)
            result.back().second = i;
        open = any;
    }
    return result;
}

// The ink of the rows from y1 to y2.
Box boxOfRows(const QImage& image, const Ink& ink, int y1, int y2) {
    Box box;
    for (int y = y1; y <= y2; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (ink(image.pixelColor(x, y)))
                box.add(x, y);
    return box;
}

// Inside the zoom 3 tile 4/3.
constexpr double midLng = 22.5;
constexpr double midLat = 20;

// The centroids of the 8-connected pieces of ink, in no particular order.
std::vector<std::pair<double, double>> pieces(const QImage& image, const Ink& ink) {
    const int w = image.width();
    const int h = image.height();
    std::vector<char> seen(std::size_t(w) * h, 0);
    std::vector<std::pair<double, double>> result;
    for (int y0 = 0; y0 < h; ++y0) {
        for (int x0 = 0; x0 < w; ++x0) {
            if (seen[std::size_t(y0) * w + x0] || !ink(image.pixelColor(x0, y0)))
                continue;
            std::vector<std::pair<int, int>> stack{{x0, y0}};
            seen[std::size_t(y0) * w + x0] = 1;
            double sx = 0, sy = 0;
            int n = 0;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                sx += x;
                sy += y;
                ++n;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[std::size_t(ny) * w + nx] ||
                            !ink(image.pixelColor(nx, ny)))
                            continue;
                        seen[std::size_t(ny) * w + nx] = 1;
                        stack.push_back({nx, ny});
                    }
                }
            }
            if (n >= 4)
                result.push_back({sx / n + 0.5, sy / n + 0.5});
        }
    }
    return result;
}

class LabelOptionsFrames : public vdr::test::StyleFrameFixture {
protected:
    // Labels in the middle of one tile, so that no tile edge cuts their lines.
    LabelOptionsFrames() { state = camera(midLat, midLng, 3); }

    void SetUp() override {
        StyleFrameFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string latin = std::string(VELDRA_FIXTURES) + "/../../examples/data/glyphs/DejaVu Sans Book/";
        const std::string cjk = std::string(VELDRA_FIXTURES) + "/text/glyphs/WenQuanYi Zen Hei Regular/";
        const std::string sprites = std::string(VELDRA_FIXTURES) + "/../../examples/data/";
        server.setHandler([=, this](const vdr::test::HttpTestServer::Request& request) {
            vdr::test::HttpTestServer::Reply reply;
            for (const char* range : {"0-255", "256-511"}) {
                if (request.target.ends_with(std::string("/DejaVu%20Sans%20Book/") + range + ".pbf")) {
                    reply.body = vdr::test::fileContents(latin + range + ".pbf");
                    return reply;
                }
            }
            // Any folder under /fonts/ serves the same glyphs, so that a test can dodge the cache.
            if (request.target.ends_with("/DejaVu%20Sans%20Book/19968-20223.pbf") && rangeBody) {
                reply.body = *rangeBody;
                return reply;
            }
            if (request.target == "/fonts/WenQuanYi%20Zen%20Hei%20Regular/19968-20223.pbf") {
                reply.body = vdr::test::fileContents(cjk + "19968-20223.pbf");
                return reply;
            }
            for (const char* name : {"sprite.json", "sprite.png", "sprite@2x.json", "sprite@2x.png"}) {
                if (request.target == std::string("/") + name) {
                    reply.body = vdr::test::fileContents(sprites + name);
                    return reply;
                }
            }
            // The example's dot again, its red middle stretching and holding the content.
            if (request.target == "/stretchy.json") {
                reply.body = R"({"dot": {"x": 0, "y": 0, "width": 16, "height": 16, "pixelRatio": 1,
                    "stretchX": [[4, 12]], "stretchY": [[4, 12]], "content": [4, 4, 12, 12]}})";
                return reply;
            }
            if (request.target == "/stretchy.png") {
                reply.body = vdr::test::fileContents(sprites + "sprite.png");
                return reply;
            }
            return vdr::test::HttpTestServer::status(404, "no such file");
        });
    }

    // A style of white paper, one GeoJSON source of the given features, the given layers and the example sprite.
    std::string styleWith(const std::string& features, const std::string& layers) const {
        return R"({"version": 8, "sprite": ")" + server.url("/sprite") + R"(", "glyphs": ")" +
               server.url("/fonts/{fontstack}/{range}.pbf") +
               R"(", "sources": {"labels": {"type": "geojson", "data": {"type": "FeatureCollection", "features": [)" +
               features +
               R"(]}}}, "layers": [{"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}})" +
               layers + "]}";
    }

    QImage draw(const std::string& json, const std::string& shot, int resourceErrors = 0) {
        style->loadJSON(json);
        EXPECT_TRUE(settle()) << "the frame never settled";
        const QImage image = readFrame();
        save(image, shot);
        EXPECT_EQ(observer.resourceErrors, resourceErrors);
        return image;
    }

    // The frame pixel of a longitude and latitude, y down.
    std::pair<double, double> screenOf(double lng, double lat) const {
        const ScreenPoint p = state.latLngToScreenCoordinate(GeoPoint(lat + midLat, lng + midLng));
        return {p.x, double(state.getSize().height) - p.y};
    }

    // The longitude and latitude, relative to the middle, of a frame pixel (y down).
    std::pair<double, double> atPixel(double x, double y) const {
        const GeoPoint p = state.screenCoordinateToLatLng({x, double(state.getSize().height) - y});
        return {p.longitude() - midLng, p.latitude() - midLat};
    }

    // What the server answers for the Latin font's CJK range; nothing, a 404.
    std::optional<std::string> rangeBody;
    vdr::test::HttpTestServer server;
    util::RunLoop loop{util::RunLoop::Type::Default};
};

// Features placed relative to the middle of the view.
std::string point(const std::string& properties, double lng, double lat) {
    lng += midLng;
    lat += midLat;
    return R"({"type": "Feature", "properties": {)" + properties +
           R"(}, "geometry": {"type": "Point", "coordinates": [)" + util::toString(lng) + ", " + util::toString(lat) +
           "]}}";
}

std::string line(const std::string& properties, double lng1, double lat1, double lng2, double lat2) {
    lng1 += midLng;
    lng2 += midLng;
    lat1 += midLat;
    lat2 += midLat;
    return R"({"type": "Feature", "properties": {)" + properties +
           R"(}, "geometry": {"type": "LineString", "coordinates": [[)" + util::toString(lng1) + ", " +
           util::toString(lat1) + "], [" + util::toString(lng2) + ", " + util::toString(lat2) + "]]}}";
}

const std::string latinFont = R"("text-font": ["DejaVu Sans Book"])";
const std::string cjkFont = R"("text-font": ["WenQuanYi Zen Hei Regular"])";

struct LineCase {
    const char* name;
    double lng1, lat1, lng2, lat2;
    bool vertical;
};

// 一二三 are made of one, two and three horizontal strokes: written upright down a line the six strokes lie above
// one another in one column; turned with the line, they would stand side by side.
TEST_F(LabelOptionsFrames, CjkTextStandsUprightAlongVerticalLinesAndRunsAlongOthers) {
    for (const LineCase& c : {LineCase{"southwards", 0, 12, 0, -12, true}, LineCase{"northwards", 0, -12, 0, 12, true},
                              LineCase{"eastwards", -12, 0, 12, 0, false}}) {
        SCOPED_TRACE(c.name);
        const QImage image = draw(
            styleWith(
                line(R"("name": "一二三")", c.lng1, c.lat1, c.lng2, c.lat2),
                R"(, {"id": "road", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    cjkFont + R"(, "text-size": 24, "symbol-placement": "line-center"}})"),
            std::string("veldra_cjk_line_") + c.name);
        const Box ink = boxOf(image, dark);
        ASSERT_FALSE(ink.empty()) << "no label";
        const auto rows = bands(image, dark, true);
        const auto columns = bands(image, dark, false);
        // The middle of a line in the tile's projection is the middle of its ends on screen.
        const auto [x1, y1] = screenOf(c.lng1, c.lat1);
        const auto [x2, y2] = screenOf(c.lng2, c.lat2);
        EXPECT_NEAR(ink.centreX(), (x1 + x2) / 2, 2.5) << ink;
        EXPECT_NEAR(ink.centreY(), (y1 + y2) / 2, 2.5) << ink;
        if (c.vertical) {
            EXPECT_GT(ink.height(), 2 * ink.width()) << ink;
            EXPECT_EQ(rows.size(), 6u) << "six strokes one above the other";
            EXPECT_EQ(columns.size(), 1u);
            // Read from the top: one stroke, then two, then three.
            if (rows.size() == 6u) {
                EXPECT_LT(rows[0].second, rows[1].first);
                EXPECT_GT(rows[1].first - rows[0].second, rows[2].first - rows[1].second)
                    << "the gap between 一 and 二 is wider than between the strokes of 二";
            }
        } else {
            EXPECT_GT(ink.width(), 2 * ink.height()) << ink;
            EXPECT_EQ(columns.size(), 3u) << "three characters side by side";
            EXPECT_EQ(rows.size(), 3u) << "their strokes in three rows";
        }
    }
}

// A point label written vertically stacks its characters upright, beginning at its anchor's side.
TEST_F(LabelOptionsFrames, CjkPointLabelsFollowTheirWritingMode) {
    for (const char* mode : {"vertical", "horizontal"}) {
        SCOPED_TRACE(mode);
        const bool vertical = std::string(mode) == "vertical";
        const QImage image = draw(
            styleWith(
                point(R"("name": "一二三")", 0, 0),
                R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    cjkFont + R"(, "text-size": 24, "text-writing-mode": [")" + mode + R"("]}})"),
            std::string("veldra_cjk_point_") + mode);
        const Box ink = boxOf(image, dark);
        ASSERT_FALSE(ink.empty()) << "no label";
        const auto [cx, cy] = screenOf(0, 0);
        EXPECT_NEAR(ink.centreX(), cx, 4) << ink;
        EXPECT_NEAR(ink.centreY(), cy, 6) << ink;
        EXPECT_EQ(bands(image, dark, true).size(), vertical ? 6u : 3u);
        EXPECT_EQ(bands(image, dark, false).size(), vertical ? 1u : 3u);
    }
}

// A line breaks into lines of about the maximum width; each line then sits on the left, the middle or the right.
TEST_F(LabelOptionsFrames, LongTextBreaksAtItsMaxWidthAndEachLineIsJustified) {
    for (const char* justify : {"left", "center", "right"}) {
        SCOPED_TRACE(justify);
        const QImage image = draw(
            styleWith(
                point(R"("name": "HIM WIDE TITLE EMMA")", 0, 0),
                R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    latinFont + R"(, "text-size": 20, "text-max-width": 4, "text-justify": ")" + justify + R"("}})"),
            std::string("veldra_justify_") + justify);
        const auto rows = bands(image, dark, true);
        ASSERT_EQ(rows.size(), 3u) << "HIM WIDE, TITLE and EMMA: about 160 pixels of text in lines of at most 80";
        std::vector<Box> lines;
        for (const auto& [y1, y2] : rows)
            lines.push_back(boxOfRows(image, dark, y1, y2));
        const Box all = boxOf(image, dark);
        const auto [cx, cy] = screenOf(0, 0);
        EXPECT_NEAR(all.centreX(), cx, 3) << "the block is centred on its anchor";
        EXPECT_NEAR(all.centreY(), cy, 4);
        for (const Box& l : lines) {
            EXPECT_LE(l.width(), 4 * 20 + 30) << l;
            if (std::string(justify) == "left")
                EXPECT_NEAR(l.x1, all.x1, 2) << l;
            else if (std::string(justify) == "right")
                EXPECT_NEAR(l.x2, all.x2, 2) << l;
            else
                EXPECT_NEAR(l.centreX(), all.centreX(), 2) << l;
        }
        // Lines 1.2 ems apart.
        EXPECT_NEAR(rows[2].second - rows[1].second, 24, 1.5);
    }
}

// Letter spacing adds its ems after every letter but the last; a negative spacing draws the letters closer.
TEST_F(LabelOptionsFrames, LetterSpacingWidensALabelByItsEms) {
    std::optional<int> plain;
    for (const double spacing : {0.0, 0.5, 1.0, -0.1}) {
        SCOPED_TRACE(spacing);
        const QImage image = draw(
            styleWith(
                point(R"("name": "HIHIH")", 0, 0),
                R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    latinFont + R"(, "text-size": 20, "text-letter-spacing": )" + util::toString(spacing) + "}}"),
            "veldra_letter_spacing_" + util::toString(spacing));
        const Box ink = boxOf(image, dark);
        ASSERT_FALSE(ink.empty());
        const auto [cx, cy] = screenOf(0, 0);
        EXPECT_NEAR(ink.centreX(), cx, 2.5) << "spaced out about its anchor";
        if (spacing >= 0) {
            EXPECT_EQ(bands(image, dark, false).size(), 5u);
        }
        if (!plain)
            plain = ink.width();
        EXPECT_NEAR(ink.width() - *plain, 4 * spacing * 20, 2);
    }
}

// Two labels at one point: the second tries its anchors in turn and takes the first that is free.
TEST_F(LabelOptionsFrames, AVariableAnchorMovesACrowdedLabelBesideItsNeighbour) {
    const auto paint = R"(, "paint": {"text-color": ["get", "colour"]})";
    const QImage image = draw(
        styleWith(
            point(R"("name": "Alpha", "colour": "#ff0000", "key": 1)", 0, 0) + ", " +
                point(R"("name": "Bravo", "colour": "#0000ff", "key": 2)", 0, 0),
            R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                latinFont +
                R"(, "text-size": 20, "symbol-sort-key": ["get", "key"], "text-variable-anchor": ["center", "top", "left"], "text-radial-offset": 1.5})" +
                paint + "}"),
        "veldra_variable_anchor");
    const Box first = boxOf(image, red);
    const Box second = boxOf(image, blue);
    ASSERT_FALSE(first.empty()) << "the first label is drawn";
    ASSERT_FALSE(second.empty()) << "the second label is drawn at another anchor";
    EXPECT_FALSE(first.meets(second)) << first << " " << second;
    const auto [cx, cy] = screenOf(0, 0);
    // The first at its centre anchor; the second, whose centre and top anchors collide, hangs below the point with
    // its box's top 1.5 ems less the baseline's 7 pixels under it: 24 pixels at size 20.
    EXPECT_NEAR(first.centreX(), cx, 2.5) << first;
    EXPECT_NEAR(first.centreY(), cy, 4) << first;
    EXPECT_NEAR(second.centreX(), cx, 2.5) << second;
    EXPECT_GT(second.y1, cy + 24) << second;
    EXPECT_LT(second.y1, cy + 24 + 8) << second;
}

// A lower sort key is placed first and so wins the room; allowing overlap shows both.
TEST_F(LabelOptionsFrames, SortKeysAndOverlapDecideWhichCrowdedLabelsShow) {
    struct Case {
        int redKey, blueKey;
        const char* extra;
        bool redShown, blueShown;
    };
    for (const Case& c : {Case{1, 2, "", true, false}, Case{2, 1, "", false, true},
                          Case{1, 2, R"(, "text-allow-overlap": true)", true, true},
                          Case{1, 2, R"(, "text-ignore-placement": true)", true, true}}) {
        SCOPED_TRACE(std::to_string(c.redKey) + " " + std::to_string(c.blueKey) + c.extra);
        const QImage image = draw(
            styleWith(
                point(R"("name": "Alpha", "colour": "#ff0000", "key": )" + std::to_string(c.redKey), -0.5, 0) + ", " +
                    point(R"("name": "Bravo", "colour": "#0000ff", "key": )" + std::to_string(c.blueKey), 0.5, 0),
                R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    latinFont + R"(, "text-size": 20, "symbol-sort-key": ["get", "key"])" + c.extra +
                    R"(}, "paint": {"text-color": ["get", "colour"]}})"),
            "veldra_sort_key");
        EXPECT_EQ(!boxOf(image, red).empty(), c.redShown);
        EXPECT_EQ(!boxOf(image, blue).empty(), c.blueShown);
    }
}

// icon-text-fit stretches the icon over the text's box and its padding.
TEST_F(LabelOptionsFrames, AFittedIconCoversItsTextAndPadding) {
    struct Case {
        const char* fit;
        int top, right, bottom, left;
    };
    for (const Case& c : {Case{"both", 4, 10, 4, 10}, Case{"width", 0, 6, 0, 6}, Case{"height", 6, 0, 6, 0}}) {
        SCOPED_TRACE(c.fit);
        const QImage image = draw(
            styleWith(
                point(R"("name": "WIDE")", 0, 0),
                R"(, {"id": "signs", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    latinFont + R"(, "text-size": 20, "icon-image": "dot", "icon-text-fit": ")" + c.fit +
                    R"(", "icon-text-fit-padding": [)" + std::to_string(c.top) + ", " + std::to_string(c.right) + ", " +
                    std::to_string(c.bottom) + ", " + std::to_string(c.left) +
                    R"(]}, "paint": {"text-color": "#0000ff"}})"),
            std::string("veldra_icon_text_fit_") + c.fit);
        const Box text = boxOf(image, blue);
        const Box icon = boxOf(image, red);
        ASSERT_FALSE(text.empty());
        ASSERT_FALSE(icon.empty());
        const auto [cx, cy] = screenOf(0, 0);
        EXPECT_NEAR(icon.centreX(), cx, 3) << icon;
        EXPECT_NEAR(icon.centreY(), cy, 3) << icon;
        // The dot's red fills columns and rows 4 to 12 of its 16 pixels; the icon's box, which the 16 pixels fill,
        // is the text's box (its advances, about its ink, and 1.2 ems of line height) and the padding.
        const double redShare = 9.0 / 16.0;
        if (std::string(c.fit) != "height")
            EXPECT_NEAR(icon.width(), redShare * (text.width() + 3 + c.left + c.right), 3) << icon << " " << text;
        else
            EXPECT_NEAR(icon.width(), 9, 1) << "the width stays the icon's own" << icon;
        if (std::string(c.fit) != "width")
            EXPECT_NEAR(icon.height(), redShare * (1.2 * 20 + c.top + c.bottom), 2) << icon;
        else
            EXPECT_NEAR(icon.height(), 9, 1) << "the height stays the icon's own" << icon;
    }
}

}  // namespace

namespace {

// The label and its fitted icon move together to the anchor that is free, also on a turned and pitched map.
TEST_F(LabelOptionsFrames, AFittedIconFollowsItsTextToAVariableAnchor) {
    struct View {
        double pitch, bearing;
    };
    for (const View v : {View{0, 0}, View{0, 30}, View{45, 0}, View{45, -40}}) {
        SCOPED_TRACE("pitch " + std::to_string(v.pitch) + " bearing " + std::to_string(v.bearing));
        state = camera(midLat, midLng, 3);
        state.setPitch(v.pitch * std::numbers::pi / 180);
        state.setBearing(v.bearing * std::numbers::pi / 180);
        const QImage image = draw(
            styleWith(
                point(R"("name": "Alpha", "key": 1)", 0, 0) + ", " + point(R"("name": "Bravo", "key": 2)", 0, 0),
                R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    latinFont +
                    R"(, "text-size": 20, "symbol-sort-key": ["get", "key"], "icon-image": "dot", "icon-text-fit": "both", "icon-text-fit-padding": [2, 4, 2, 4], "text-variable-anchor": ["center", "bottom"], "text-radial-offset": 1.5}, "paint": {"text-color": ["match", ["get", "key"], 1, "#00ff00", "#0000ff"]}})"),
            "veldra_fitted_variable_p" + std::to_string(int(v.pitch)) + "_b" + std::to_string(int(v.bearing)));
        const Ink green = [](const QColor& c) { return c.green() - c.red() > 80 && c.green() - c.blue() > 80; };
        const Box first = boxOf(image, green);
        const Box second = boxOf(image, blue);
        const Box icons = boxOf(image, red);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty()) << "the second label at its bottom anchor";
        EXPECT_FALSE(first.meets(second)) << first << " " << second;
        const auto [cx, cy] = screenOf(0, 0);
        // The bottom anchor puts the second label above the point, so the icons reach from above the first label
        // down to below it; each icon stays under its own text (the red of both lies near one of the two).
        EXPECT_LT(second.y2, first.y1) << first << " " << second;
        EXPECT_LE(icons.y1, second.y1 + 6) << "an icon under the second label " << icons << " " << second;
        EXPECT_GE(icons.y2, first.y2 - 6) << "an icon under the first label " << icons << " " << first;
        // No red between the two labels' rows beyond what the two fitted icons cover.
        const Box between = boxOfRows(image, red, second.y2 + 5, first.y1 - 5);
        EXPECT_TRUE(between.empty() || second.y2 + 5 > first.y1 - 5) << "icon ink between the labels " << between;
        EXPECT_NEAR(first.centreX(), cx, 3) << first;
    }
}

// Collisions cross sources: a label of another source that would overlap is left out.
TEST_F(LabelOptionsFrames, LabelsOfTwoSourcesCollide) {
    std::string json = styleWith(
        point(R"("name": "Alpha")", -0.5, 0),
        R"(, {"id": "first", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
            latinFont +
            R"(, "text-size": 20}, "paint": {"text-color": "#ff0000"}}, {"id": "second", "type": "symbol", "source": "others", "layout": {"text-field": ["get", "name"], )" +
            latinFont + R"(, "text-size": 20}, "paint": {"text-color": "#0000ff"}})");
    const std::string others = R"("others": {"type": "geojson", "data": {"type": "FeatureCollection", "features": [)" +
                               point(R"("name": "Bravo")", 0.5, 0) + "]}}, ";
    json.insert(json.find(R"("labels": {)"), others);
    const QImage image = draw(json, "veldra_two_sources");
    // The upper layer is placed first and keeps its room.
    EXPECT_TRUE(boxOf(image, red).empty());
    EXPECT_FALSE(boxOf(image, blue).empty());
}

// A long vertical label stacks all its characters upright in one column.
TEST_F(LabelOptionsFrames, ALongCjkLabelStacksDownItsVerticalLine) {
    const QImage image = draw(
        styleWith(
            line(R"("name": "中一一一一一一一一京")", 0, 12, 0, -12),
            R"(, {"id": "road", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                cjkFont + R"(, "text-size": 24, "symbol-placement": "line-center"}})"),
        "veldra_cjk_vertical_ones");
    // Eight 一 upright under 中 and above 京: eight separate horizontal strokes in one column.
    const Box ink = boxOf(image, dark);
    ASSERT_FALSE(ink.empty());
    EXPECT_GT(ink.height(), 8 * ink.width()) << ink;
    EXPECT_GE(bands(image, dark, true).size(), 10u);
}

// Ideographs break between any two characters: eight of them in lines of at most three ems.
TEST_F(LabelOptionsFrames, CjkTextBreaksBetweenAnyTwoCharacters) {
    const QImage image = draw(
        styleWith(
            point(R"("name": "中京东上下中京东")", 0, 0),
            R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                cjkFont + R"(, "text-size": 24, "text-max-width": 3}})"),
        "veldra_cjk_breaks");
    const auto rows = bands(image, dark, true);
    ASSERT_EQ(rows.size(), 3u) << "three lines";
    for (const auto& [y1, y2] : rows) {
        const Box l = boxOfRows(image, dark, y1, y2);
        EXPECT_LE(l.width(), 3 * 24) << l;
        EXPECT_GE(l.width(), 2 * 24 - 4) << l;
    }
}

// With auto justification, a text at a left or right anchor aligns its lines on that side.
TEST_F(LabelOptionsFrames, AutoJustificationFollowsTheVariableAnchorTaken) {
    struct Case {
        const char* anchors;
        bool left;
    };
    for (const Case& c : {Case{R"(["center", "left"])", true}, Case{R"(["center", "right"])", false}}) {
        SCOPED_TRACE(c.anchors);
        const QImage image = draw(
            styleWith(
                point(R"("name": "HIM WIDE TITLE", "key": 1)", 0, 0) + ", " +
                    point(R"("name": "WIDE TITLE EMMA HIM", "key": 2)", 0, 0),
                R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    latinFont +
                    R"(, "text-size": 16, "text-max-width": 5, "symbol-sort-key": ["get", "key"], "text-variable-anchor": )" +
                    c.anchors +
                    R"(, "text-justify": "auto", "text-radial-offset": 3}, "paint": {"text-color": ["match", ["get", "key"], 1, "#ff0000", "#0000ff"]}})"),
            std::string("veldra_auto_justify_") + (c.left ? "left" : "right"));
        const Box first = boxOf(image, red);
        const Box second = boxOf(image, blue);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty()) << "the second label beside the first";
        EXPECT_FALSE(first.meets(second)) << first << " " << second;
        const auto [cx, cy] = screenOf(0, 0);
        EXPECT_NEAR(first.centreX(), cx, 3) << "the first, centred, is centre-justified " << first;
        EXPECT_NEAR(second.centreY(), cy, 5) << second;
        EXPECT_EQ(c.left, second.x1 > cx) << second;
        const auto rows = bands(image, blue, true);
        ASSERT_GE(rows.size(), 2u) << "the second label has lines";
        for (const auto& [y1, y2] : rows) {
            const Box l = boxOfRows(image, blue, y1, y2);
            if (c.left)
                EXPECT_NEAR(l.x1, second.x1, 2) << "left-justified " << l;
            else
                EXPECT_NEAR(l.x2, second.x2, 2) << "right-justified " << l;
        }
    }
}

// Labels repeat along a long line at about the symbol spacing.
TEST_F(LabelOptionsFrames, LineLabelsRepeatAtTheSymbolSpacing) {
    for (const int spacing : {60, 100}) {
        SCOPED_TRACE(spacing);
        const QImage image = draw(
            styleWith(
                line(R"("name": "H")", -10, 0, 10, 0),
                R"(, {"id": "road", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    latinFont + R"(, "text-size": 16, "symbol-placement": "line", "symbol-spacing": )" +
                    std::to_string(spacing) + "}}"),
            "veldra_symbol_spacing_" + std::to_string(spacing));
        const auto columns = bands(image, dark, false);
        ASSERT_GE(columns.size(), 2u);
        for (std::size_t i = 1; i < columns.size(); ++i)
            EXPECT_NEAR(columns[i].first - columns[i - 1].first, spacing, 1.5) << i;
        const auto [x1, y1] = screenOf(-10, 0);
        const auto [x2, y2] = screenOf(10, 0);
        EXPECT_GE(columns.front().first, x1);
        EXPECT_LE(columns.back().second, x2);
        EXPECT_LT(columns.front().first - x1, spacing) << "no room for another label left out";
        EXPECT_LT(x2 - columns.back().second, spacing);
    }
}

// A label written vertically collides with its upright box, not with the box it would have written across.
TEST_F(LabelOptionsFrames, VerticalPointLabelsCollideWithTheirUprightBox) {
    struct Case {
        const char* name;
        double dx, dy;
        bool secondShown;
    };
    // The vertical label is about 24 pixels wide and 72 high, about its anchor; written across it would be 72 wide.
    for (const Case& c : {Case{"below, inside the column", 0, 30, false},
                          Case{"beside, outside the column", 28, 0, true}, Case{"far below", 0, 56, true}}) {
        SCOPED_TRACE(c.name);
        const auto [lng, lat] = atPixel(128 + c.dx, 128 + c.dy);
        const QImage image = draw(
            styleWith(
                point(R"("name": "一二三", "key": 1)", 0, 0) + ", " + point(R"("name": "I", "key": 2)", lng, lat),
                R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], "text-font": ["match", ["get", "key"], 1, ["literal", ["WenQuanYi Zen Hei Regular"]], ["literal", ["DejaVu Sans Book"]]], "text-size": ["match", ["get", "key"], 1, 24, 14], "text-padding": 0, "symbol-sort-key": ["get", "key"], "text-writing-mode": ["vertical"]}, "paint": {"text-color": ["match", ["get", "key"], 1, "#ff0000", "#0000ff"]}})"),
            std::string("veldra_vertical_collision_") + std::to_string(int(c.dx)) + "_" + std::to_string(int(c.dy)));
        const Box first = boxOf(image, red);
        const Box second = boxOf(image, blue);
        ASSERT_FALSE(first.empty());
        EXPECT_GT(first.height(), 2 * first.width()) << "written vertically " << first;
        EXPECT_EQ(!second.empty(), c.secondShown) << first << " " << second;
        EXPECT_FALSE(first.meets(second)) << first << " " << second;
    }
}

// A range the glyph server lacks, breaks or fills with other glyphs costs only the characters in it: the rest of
// the label draws, and the range is asked for once.
TEST_F(LabelOptionsFrames, ABadRangeCostsOnlyItsCharacters) {
    const std::string cjk = vdr::test::fileContents(std::string(VELDRA_FIXTURES) +
                                                    "/text/glyphs/WenQuanYi Zen Hei Regular/19968-20223.pbf");
    struct Case {
        const char* name;
        std::optional<std::string> body;
        int errors;
    };
    int folder = 0;
    for (const Case& c : {Case{"missing", std::nullopt, 1}, Case{"cut short", cjk.substr(0, cjk.size() / 2), 1},
                          Case{"empty", std::string(), 0},
                          Case{"another range's glyphs",
                               vdr::test::fileContents(std::string(VELDRA_FIXTURES) +
                                                       "/../../examples/data/glyphs/DejaVu Sans Book/0-255.pbf"),
                               0}}) {
        SCOPED_TRACE(c.name);
        rangeBody = c.body;
        ++folder;
        observer.resourceErrors = 0;
        const std::size_t before = server.requests().size();
        // Each case from its own folder: the cache holds what the last one was given.
        std::string json = styleWith(
            point(R"("name": "H中H")", 0, 0),
            R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                latinFont + R"(, "text-size": 20}})");
        json.replace(json.find("/fonts/"), 7, "/fonts/" + std::to_string(folder) + "/");
        const QImage image = draw(json, "veldra_bad_range", c.errors);
        EXPECT_EQ(bands(image, dark, false).size(), 2u) << "both H drawn";
        int asked = 0;
        for (std::size_t i = before; i < server.requests().size(); ++i)
            asked += server.requests()[i].target.find("19968-20223") != std::string::npos ? 1 : 0;
        EXPECT_EQ(asked, 1);
        // The next style starts from a fresh glyph store.
        useScreen(1.0f);
    }
}

// Zooming in hands a vertical label from tile to tile: it stays in view, upright and single, in every frame.
TEST_F(LabelOptionsFrames, AVerticalLabelStaysSingleWhileZooming) {
    style->loadJSON(styleWith(
        line(R"("name": "中京东")", 0.2, 3, 0.2, -3),
        R"(, {"id": "road", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
            cjkFont + R"(, "text-size": 20, "symbol-placement": "line-center"}})"));
    state = camera(midLat, midLng, 4);
    ASSERT_TRUE(settle());
    int frames = 0;
    for (double zoom = 4; zoom <= 6.5; zoom += 0.125) {
        state = camera(midLat, midLng, zoom);
        for (int i = 0; i < 3; ++i) {
            frame();
            vdr::test::settle(16);
            const QImage image = readFrame();
            ++frames;
            const auto columns = bands(image, dark, false);
            const Box ink = boxOf(image, dark);
            if (columns.size() != 1u || ink.height() < 50 || ink.height() > 70) {
                save(image, "veldra_vertical_zoom_fault");
                ADD_FAILURE() << "zoom " << zoom << ": " << columns.size() << " columns of ink in " << ink;
                return;
            }
        }
    }
    EXPECT_GT(frames, 50);
}

// A point label pitched with the map lies on it, foreshortened; one facing the viewport keeps its shape. One
// rotated with the map turns with the bearing.
TEST_F(LabelOptionsFrames, PitchAndRotationAlignmentLayPointLabelsOnTheMapOrFaceTheViewer) {
    struct Case {
        const char *pitchAlignment, *rotationAlignment;
        double pitch, bearing;
        double heightShare, widthShare;
    };
    const auto json = [&](const Case& c) {
        return styleWith(
            point(R"("name": "HIHIH")", 0, 0),
            R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                latinFont + R"(, "text-size": 24, "text-pitch-alignment": ")" + c.pitchAlignment +
                R"(", "text-rotation-alignment": ")" + c.rotationAlignment + R"("}})");
    };
    state = camera(midLat, midLng, 3);
    const Box flat = boxOf(draw(json(Case{"viewport", "viewport", 0, 0, 1, 1}), "veldra_alignment_flat"), dark);
    ASSERT_FALSE(flat.empty());
    // At the view's centre the camera sees the map at the pitch: lengths up the screen shrink by its cosine.
    for (const Case& c :
         {Case{"map", "map", 60, 0, 0.5, 1}, Case{"viewport", "viewport", 60, 0, 1, 1}, Case{"map", "map", 0, 90, 0, 0},
          Case{"viewport", "viewport", 0, 90, 1, 1}, Case{"viewport", "map", 0, 90, 0, 0}}) {
        SCOPED_TRACE(std::string(c.pitchAlignment) + " " + c.rotationAlignment + " pitch " + std::to_string(c.pitch) +
                     " bearing " + std::to_string(c.bearing));
        state = camera(midLat, midLng, 3);
        state.setPitch(c.pitch * std::numbers::pi / 180);
        state.setBearing(c.bearing * std::numbers::pi / 180);
        const Box ink =
            boxOf(draw(json(c), std::string("veldra_alignment_") + c.pitchAlignment + "_" + c.rotationAlignment + "_" +
                                    std::to_string(int(c.pitch)) + "_" + std::to_string(int(c.bearing))),
                  dark);
        ASSERT_FALSE(ink.empty());
        const auto [cx, cy] = screenOf(0, 0);
        EXPECT_NEAR(ink.centreX(), cx, 3) << ink;
        EXPECT_NEAR(ink.centreY(), cy, 3) << ink;
        if (c.heightShare == 0) {
            // Turned a quarter: the label's width runs up the screen.
            EXPECT_NEAR(ink.height(), flat.width(), 2) << ink << " " << flat;
            EXPECT_NEAR(ink.width(), flat.height(), 2) << ink << " " << flat;
        } else {
            EXPECT_NEAR(ink.height(), flat.height() * c.heightShare, 2.5) << ink << " " << flat;
            EXPECT_NEAR(ink.width(), flat.width() * c.widthShare, 2.5) << ink << " " << flat;
        }
    }
}

// Written vertically where it can, a crowded label tries its anchors upright before it tries them across.
TEST_F(LabelOptionsFrames, AVerticalLabelTriesItsAnchorsUprightFirst) {
    const QImage image = draw(
        styleWith(
            point(R"("name": "一二三", "key": 1)", 0, 0) + ", " + point(R"("name": "中京东", "key": 2)", 0, 0),
            R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                cjkFont +
                R"(, "text-size": 24, "symbol-sort-key": ["get", "key"], "text-writing-mode": ["vertical", "horizontal"], "text-variable-anchor": ["center", "left"], "text-radial-offset": 1}, "paint": {"text-color": ["match", ["get", "key"], 1, "#ff0000", "#0000ff"]}})"),
        "veldra_vertical_variable");
    const Box first = boxOf(image, red);
    const Box second = boxOf(image, blue);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty()) << "the second label at its left anchor";
    EXPECT_FALSE(first.meets(second)) << first << " " << second;
    EXPECT_GT(first.height(), 2 * first.width()) << "the first upright at its centre " << first;
    EXPECT_GT(second.height(), 2 * second.width()) << "the second upright too " << second;
    const auto [cx, cy] = screenOf(0, 0);
    EXPECT_NEAR(first.centreX(), cx, 3) << first;
    EXPECT_GT(second.x1, cx + 12) << second;
    EXPECT_NEAR(second.centreY(), cy, 6) << second;
}

// Texts that hold nothing to draw leave no label and no error.
TEST_F(LabelOptionsFrames, EmptyAndBlankTextsDrawNothing) {
    for (const char* text : {"", " ", "\\n\\n", "\\t \\n "}) {
        SCOPED_TRACE(text);
        const QImage image = draw(
            styleWith(
                point(std::string(R"("name": ")") + text + "\"", 0, 0),
                R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    latinFont + R"(, "text-size": 20}})"),
            "veldra_blank_text");
        EXPECT_TRUE(boxOf(image, dark).empty()) << boxOf(image, dark);
    }
}

// An anchor given with its own offset in ems sits where the same anchor with a radial offset of that length does.
TEST_F(LabelOptionsFrames, AnchorOffsetsPlaceTextAsRadialOffsetsDo) {
    struct Case {
        const char *anchor, *offset;
    };
    for (const Case& c :
         {Case{"top", "[0, 1]"}, Case{"bottom", "[0, -1]"}, Case{"left", "[1, 0]"}, Case{"right", "[-1, 0]"}}) {
        SCOPED_TRACE(c.anchor);
        const auto json = [&](const std::string& anchors) {
            return styleWith(
                point(R"("name": "HIH")", 0, 0),
                R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    latinFont + R"(, "text-size": 20, )" + anchors + "}}");
        };
        const Box radial =
            boxOf(draw(json(std::string(R"("text-variable-anchor": [")") + c.anchor + R"("], "text-radial-offset": 1)"),
                       std::string("veldra_radial_") + c.anchor),
                  dark);
        const Box given =
            boxOf(draw(json(std::string(R"("text-variable-anchor-offset": [")") + c.anchor + "\", " + c.offset + "]"),
                       std::string("veldra_anchor_offset_") + c.anchor),
                  dark);
        // Given beside variable anchors, the anchors with offsets win.
        const Box both =
            boxOf(draw(json(std::string(R"("text-variable-anchor": ["center"], "text-variable-anchor-offset": [")") +
                            c.anchor + "\", " + c.offset + "]"),
                       std::string("veldra_anchor_offset_both_") + c.anchor),
                  dark);
        ASSERT_FALSE(radial.empty());
        EXPECT_EQ(given.x1, radial.x1) << given << " " << radial;
        EXPECT_EQ(given.y1, radial.y1) << given << " " << radial;
        EXPECT_EQ(given.x2, radial.x2);
        EXPECT_EQ(given.y2, radial.y2);
        EXPECT_EQ(both.x1, given.x1) << both << " " << given;
        EXPECT_EQ(both.y1, given.y1) << both << " " << given;
        const auto [cx, cy] = screenOf(0, 0);
        const std::string a = c.anchor;
        // One em from the point, less the 7 pixel baseline shift up and down, at size 20.
        if (a == "top") {
            EXPECT_GT(radial.y1, cy + 17 * 20 / 24.0 - 1) << radial;
        }
        if (a == "bottom") {
            EXPECT_LT(radial.y2, cy - 17 * 20 / 24.0 + 1) << radial;
        }
        if (a == "left") {
            EXPECT_GE(radial.x1, cx + 20 - 1) << radial;
        }
        if (a == "right") {
            EXPECT_LE(radial.x2, cx - 20 + 1) << radial;
        }
    }
}

// An icon with stretch zones and a content box stretches only its zones, so that its content covers the text and
// the padding while its fixed edges keep their pixels.
TEST_F(LabelOptionsFrames, AStretchableIconFitsItsContentToTheText) {
    for (const char* text : {"WIDE", "HI", "HIM WIDE TITLE"}) {
        SCOPED_TRACE(text);
        std::string json = styleWith(
            point(std::string(R"("name": ")") + text + "\"", 0, 0),
            R"(, {"id": "signs", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                latinFont +
                R"(, "text-size": 20, "text-max-width": 5, "icon-image": "dot", "icon-text-fit": "both", "icon-text-fit-padding": [3, 5, 3, 5]}, "paint": {"text-color": "#0000ff"}})");
        json.replace(json.find("/sprite"), 7, "/stretchy");
        const QImage image = draw(json, "veldra_stretchy_icon");
        const Box textInk = boxOf(image, blue);
        // Red, or the blue text over it.
        const Box icon =
            boxOf(image, [](const QColor& c) { return c.red() - c.green() > 80 || c.blue() - c.green() > 80; });
        ASSERT_FALSE(textInk.empty());
        ASSERT_FALSE(icon.empty());
        // The red middle is the text's box (its advances, about its ink, and 1.2 ems a line) and the padding.
        const int lines = int(bands(image, blue, true).size());
        EXPECT_NEAR(icon.width(), textInk.width() + 3 + 10, 3) << icon << " " << textInk;
        EXPECT_NEAR(icon.height(), lines * 1.2 * 20 + 6, 2) << icon << " " << textInk;
        EXPECT_NEAR(icon.centreX(), textInk.centreX(), 2) << icon << " " << textInk;
        // The fixed rims, a white outline around the red, lie outside the content.
        const QColor above = image.pixelColor(int(icon.centreX()), icon.y1 - 2);
        EXPECT_GT(above.red() + above.green() + above.blue(), 3 * 230) << "white, not red, above the content";
    }
}

// Crowded labels along a line that crosses a tile edge collide across the edge as within a tile: the strokes of
// single-character labels never overlap.
TEST_F(LabelOptionsFrames, CrowdedLineLabelsAcrossATileEdgeNeverOverlap) {
    for (const bool vertical : {true, false}) {
        SCOPED_TRACE(vertical ? "down across the equator" : "east across the meridian");
        // The edge through the middle of the frame: latitude 0 or longitude 0.
        state = vertical ? camera(0, midLng, 3) : camera(midLat, 0, 3);
        const std::string feature = vertical ? line(R"("name": "一")", 0, -midLat - 9, 0, -midLat + 9)
                                             : line(R"("name": "一")", -midLng - 9, 0, -midLng + 9, 0);
        const QImage image = draw(
            styleWith(
                feature,
                R"(, {"id": "road", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    cjkFont +
                    R"(, "text-size": 20, "symbol-placement": "line", "symbol-spacing": 1, "text-padding": 0}})"),
            std::string("veldra_crowded_edge_") + (vertical ? "vertical" : "horizontal"));
        const auto strokes = bands(image, dark, vertical);
        ASSERT_GE(strokes.size(), 4u) << "labels on both sides of the edge";
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            const int size = strokes[i].second - strokes[i].first + 1;
            EXPECT_LE(size, vertical ? 4 : 20) << "one stroke, not two overlapping, at " << strokes[i].first;
            if (i > 0) {
                EXPECT_GE(strokes[i].first - strokes[i - 1].first, 18)
                    << "labels a character apart at " << strokes[i].first;
            }
        }
    }
}

// Overlapping labels that may overlap draw from the back of the screen to the front, or in source order.
TEST_F(LabelOptionsFrames, ZOrderDecidesWhichOverlappingLabelDrawsOnTop) {
    struct Case {
        const char* order;
        bool redOnTop;
    };
    // Red comes first in the source and lower on the screen.
    const auto [lngLow, latLow] = atPixel(128, 134);
    const auto [lngHigh, latHigh] = atPixel(128, 122);
    for (const Case& c : {Case{"viewport-y", true}, Case{"auto", true}, Case{"source", false}}) {
        SCOPED_TRACE(c.order);
        const QImage image = draw(
            styleWith(
                point(R"("name": "HH", "colour": "#ff0000")", lngLow, latLow) + ", " +
                    point(R"("name": "HH", "colour": "#0000ff")", lngHigh, latHigh),
                R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    latinFont + R"(, "text-size": 40, "text-allow-overlap": true, "symbol-z-order": ")" + c.order +
                    R"("}, "paint": {"text-color": ["get", "colour"]}})"),
            std::string("veldra_z_order_") + c.order);
        int reds = 0, blues = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                reds += red(image.pixelColor(x, y)) ? 1 : 0;
                blues += blue(image.pixelColor(x, y)) ? 1 : 0;
            }
        }
        ASSERT_GT(reds, 50);
        ASSERT_GT(blues, 50);
        // The label on top shows all its ink; the other loses where the stems overlap.
        EXPECT_EQ(reds > blues, c.redOnTop) << reds << " red, " << blues << " blue";
    }
}

// Whether a line label is written upright follows the line on screen: turning the map a quarter turns a
// north-south road into an east-west one on screen and back; a pitch keeps the line's direction.
TEST_F(LabelOptionsFrames, CjkLineLabelsTurnUprightWhereTheirLineRunsUpTheScreen) {
    struct Case {
        const char* name;
        bool northSouth;
        double bearing, pitch;
        bool upright;
    };
    for (const Case& c :
         {Case{"north-south turned a quarter", true, 90, 0, false},
          Case{"east-west turned a quarter", false, 90, 0, true},
          Case{"east-west turned back a quarter", false, -90, 0, true}, Case{"north-south pitched", true, 0, 50, true},
          Case{"east-west turned a quarter and pitched", false, 90, 50, true}}) {
        SCOPED_TRACE(c.name);
        state = camera(midLat, midLng, 3);
        state.setBearing(c.bearing * std::numbers::pi / 180);
        state.setPitch(c.pitch * std::numbers::pi / 180);
        const std::string feature =
            c.northSouth ? line(R"("name": "一二三")", 0, 8, 0, -8) : line(R"("name": "一二三")", -8, 0, 8, 0);
        const QImage image = draw(
            styleWith(
                feature,
                R"(, {"id": "road", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    cjkFont + R"(, "text-size": 24, "symbol-placement": "line-center"}})"),
            std::string("veldra_cjk_turned_") + (c.northSouth ? "ns" : "ew") + "_" + std::to_string(int(c.bearing)) +
                "_" + std::to_string(int(c.pitch)));
        const Box ink = boxOf(image, dark);
        ASSERT_FALSE(ink.empty()) << "no label";
        const auto rows = bands(image, dark, true);
        const auto columns = bands(image, dark, false);
        if (c.upright) {
            EXPECT_EQ(rows.size(), 6u) << "six strokes one above the other " << ink;
            EXPECT_EQ(columns.size(), 1u) << ink;
        } else {
            // Written across: 一二三 side by side, their strokes horizontal.
            EXPECT_EQ(columns.size(), 3u) << ink;
            EXPECT_EQ(rows.size(), 3u) << ink;
        }
    }
}

// While the map turns, a CJK line label switches between upright and across without ever showing both or none.
TEST_F(LabelOptionsFrames, ATurningMapSwitchesACjkLineLabelCleanly) {
    style->loadJSON(styleWith(
        line(R"("name": "一二三")", 0, 8, 0, -8),
        R"(, {"id": "road", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
            cjkFont + R"(, "text-size": 24, "symbol-placement": "line-center"}})"));
    ASSERT_TRUE(settle());
    const auto inkOf = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += dark(image.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    const int reference = inkOf(readFrame());
    ASSERT_GT(reference, 100);
    for (int bearing = 0; bearing <= 360; bearing += 3) {
        state = camera(midLat, midLng, 3);
        state.setBearing(bearing * std::numbers::pi / 180);
        frame();
        vdr::test::settle(16);
        const QImage image = readFrame();
        const int ink = inkOf(image);
        if (ink < reference * 6 / 10 || ink > reference * 14 / 10) {
            save(image, "veldra_cjk_turning_fault");
            ADD_FAILURE() << "bearing " << bearing << ": " << ink << " pixels of ink, " << reference << " upright";
            return;
        }
    }
}

// Latin letters set in their own font inside vertical CJK text lie on their side, turned clockwise so that they
// read down the line, between the upright ideographs; whichever way the line was drawn.
TEST_F(LabelOptionsFrames, LatinSectionsInVerticalTextTurnClockwise) {
    for (const bool southwards : {true, false}) {
        SCOPED_TRACE(southwards ? "southwards" : "northwards");
        const QImage image = draw(
            styleWith(
                southwards ? line(R"("name": "x")", 0, 12, 0, -12) : line(R"("name": "x")", 0, -12, 0, 12),
                R"(, {"id": "road", "type": "symbol", "source": "labels", "layout": {"text-field": ["format", "一", {"text-font": ["literal", ["WenQuanYi Zen Hei Regular"]]}, "L", {"text-font": ["literal", ["DejaVu Sans Book"]]}, "一", {"text-font": ["literal", ["WenQuanYi Zen Hei Regular"]]}], "text-size": 24, "symbol-placement": "line-center"}})"),
            "veldra_vertical_mixed");
        const Box ink = boxOf(image, dark);
        ASSERT_FALSE(ink.empty());
        EXPECT_LE(ink.width(), 24) << "one column " << ink;
        const auto rows = bands(image, dark, true);
        ASSERT_EQ(rows.size(), 3u) << "一, the L and 一 " << ink;
        // Turned clockwise, the L's stem is a bar along its top and its foot hangs down on the left.
        const Box top = boxOfRows(image, dark, rows[1].first, rows[1].first + 1);
        const Box bottom = boxOfRows(image, dark, rows[1].second - 1, rows[1].second);
        EXPECT_GT(top.width(), 2 * bottom.width()) << top << " " << bottom;
        EXPECT_LT(bottom.centreX(), top.centreX()) << top << " " << bottom;
    }
}

// On a screen of two pixels to a point every label draws twice as large in pixels, in the same place.
TEST_F(LabelOptionsFrames, OnAHighDensityScreenLabelsDrawTwiceAsLarge) {
    const std::vector<std::pair<std::string, std::string>> styles{
        {"vertical",
         styleWith(
             line(R"("name": "一二三")", 0, 6, 0, -6),
             R"(, {"id": "road", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                 cjkFont + R"(, "text-size": 12, "symbol-placement": "line-center"}})")},
        {"justified",
         styleWith(
             point(R"("name": "HIM WIDE TITLE EMMA")", 0, 0),
             R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                 latinFont + R"(, "text-size": 10, "text-max-width": 4, "text-justify": "left"}})")},
        {"fitted",
         styleWith(
             point(R"("name": "WIDE")", 0, 0),
             R"(, {"id": "signs", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                 latinFont +
                 R"(, "text-size": 10, "icon-image": "dot", "icon-text-fit": "both", "icon-text-fit-padding": [2, 5, 2, 5]}, "paint": {"text-color": "#0000ff"}})")}};
    const Ink any = [](const QColor& c) { return qGray(c.rgb()) < 200 || c.red() - c.green() > 80; };
    std::vector<Box> single;
    // One pixel to a point: the frame's 256 pixels at zoom 3 show what 128 points at zoom 2 show.
    for (const auto& [name, json] : styles) {
        state = camera(midLat, midLng, 3);
        single.push_back(boxOf(draw(json, "veldra_density_1x_" + name), any));
    }
    useScreen(2.0f);
    for (std::size_t i = 0; i < styles.size(); ++i) {
        SCOPED_TRACE(styles[i].first);
        state = camera(midLat, midLng, 2);
        state.setSize({128, 128});
        const Box one = single[i];
        const Box two = boxOf(draw(styles[i].second, "veldra_density_2x_" + styles[i].first), any);
        ASSERT_FALSE(one.empty());
        ASSERT_FALSE(two.empty());
        EXPECT_NEAR(two.width(), 2 * one.width(), 3) << one << " " << two;
        EXPECT_NEAR(two.height(), 2 * one.height(), 3) << one << " " << two;
        EXPECT_NEAR(two.centreX(), one.centreX(), 2) << one << " " << two;
        EXPECT_NEAR(two.centreY(), one.centreY(), 2) << one << " " << two;
    }
}

// Along a zig-zag line each letter sits on the line, one after the other, none piled onto its neighbour at a corner.
TEST_F(LabelOptionsFrames, LettersFollowAZigZagLineOneAfterTheOther) {
    // Teeth of about 40 by 20 pixels at zoom 3.
    std::vector<std::pair<double, double>> teeth;
    for (int i = -4; i <= 4; ++i)
        teeth.push_back({i * 3.5, (i % 2 == 0 ? -1.0 : 1.0) * 0.9});
    std::string coordinates;
    for (const auto& [lng, lat] : teeth)
        coordinates += (coordinates.empty() ? "[" : ", [") + util::toString(lng + midLng) + ", " +
                       util::toString(lat + midLat) + "]";
    std::string letters;
    for (int i = 0; i < 8; ++i)
        letters += std::string(i ? ", " : "") + R"("H", {"text-color": ")" + (i % 2 ? "#0000ff" : "#ff0000") + R"("})";
    const QImage image = draw(
        styleWith(R"({"type": "Feature", "properties": {}, "geometry": {"type": "LineString", "coordinates": [)" +
                      coordinates + "]}}",
                  R"(, {"id": "road", "type": "symbol", "source": "labels", "layout": {"text-field": ["format", )" +
                      letters + "], " + latinFont +
                      R"(, "text-size": 16, "text-max-angle": 90, "symbol-placement": "line-center"}})"),
        "veldra_zig_zag");
    std::vector<std::pair<double, double>> line;
    for (const auto& [lng, lat] : teeth)
        line.push_back(screenOf(lng, lat));
    const auto distanceToLine = [&](double x, double y) {
        double best = 1e9;
        for (std::size_t i = 1; i < line.size(); ++i) {
            const auto [ax, ay] = line[i - 1];
            const auto [bx, by] = line[i];
            const double t = std::clamp(
                ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)), 0.0,
                1.0);
            best = std::min(best, std::hypot(x - ax - t * (bx - ax), y - ay - t * (by - ay)));
        }
        return best;
    };
    auto reds = pieces(image, red);
    auto blues = pieces(image, blue);
    ASSERT_EQ(reds.size(), 4u) << "four red letters, each whole";
    ASSERT_EQ(blues.size(), 4u) << "four blue letters, each whole";
    std::vector<std::pair<double, double>> all = reds;
    all.insert(all.end(), blues.begin(), blues.end());
    std::sort(all.begin(), all.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto [x, y] = all[i];
        EXPECT_LT(distanceToLine(x, y), 4) << "a letter off the line at " << x << "," << y;
        // H advances about 11.6 pixels at size 16; at a corner the chord is a little shorter.
        if (i > 0) {
            EXPECT_GT(std::hypot(x - all[i - 1].first, y - all[i - 1].second), 8)
                << "letters piled at " << x << "," << y;
        }
    }
}

// Each text anchor puts the label's box corner or edge on its point: QPainter, drawing the same font at the same
// size on the box's baseline, puts its ink where the renderer does.
TEST_F(LabelOptionsFrames, TextAnchorsPlaceTheTextAsQPainterDrawsItInItsBox) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20);
    font.setHintingPreference(QFont::PreferNoHinting);
    ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans"));
    const QString text = QStringLiteral("HIM");
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    struct Case {
        const char* anchor;
        double h, v;
    };
    for (const Case& c : {Case{"center", 0.5, 0.5}, Case{"left", 0, 0.5}, Case{"right", 1, 0.5}, Case{"top", 0.5, 0},
                          Case{"bottom", 0.5, 1}, Case{"top-left", 0, 0}, Case{"top-right", 1, 0},
                          Case{"bottom-left", 0, 1}, Case{"bottom-right", 1, 1}}) {
        SCOPED_TRACE(c.anchor);
        const QImage image = draw(
            styleWith(
                point(R"("name": "HIM")", 0, 0),
                R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    latinFont + R"(, "text-size": 20, "text-anchor": ")" + c.anchor + R"("}})"),
            std::string("veldra_anchor_") + c.anchor);
        // The box is the advances wide and 1.2 ems high; the baseline lies 21.4 of the 24 pixel em below its top.
        const auto [cx, cy] = screenOf(0, 0);
        const double left = cx - c.h * width;
        const double top = cy - c.v * 1.2 * 20;
        QImage reference(image.size(), QImage::Format_RGB32);
        reference.fill(Qt::white);
        {
            QPainter painter(&reference);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QPointF(left, top + 21.4 * 20 / 24), text);
        }
        save(reference, std::string("veldra_anchor_reference_") + c.anchor);
        const Box drawn = boxOf(image, dark);
        const Box expected = boxOf(reference, dark);
        ASSERT_FALSE(drawn.empty());
        EXPECT_NEAR(drawn.x1, expected.x1, 1.5) << drawn << " " << expected;
        EXPECT_NEAR(drawn.x2, expected.x2, 1.5) << drawn << " " << expected;
        EXPECT_NEAR(drawn.y1, expected.y1, 1.5) << drawn << " " << expected;
        EXPECT_NEAR(drawn.y2, expected.y2, 1.5) << drawn << " " << expected;
    }
}

// A rotated label collides with the box around its turned text, not with its unturned one.
TEST_F(LabelOptionsFrames, RotatedTextCollidesWithItsTurnedBox) {
    struct Case {
        const char* name;
        double dx, dy;
        bool secondShown;
    };
    // Turned a quarter, HIHIHIH is about 24 pixels wide and 80 high about its anchor.
    for (const Case& c : {Case{"below, inside the turned box", 0, 34, false},
                          Case{"beside, inside only the unturned box", 32, 0, true}}) {
        SCOPED_TRACE(c.name);
        const auto [lng, lat] = atPixel(128 + c.dx, 128 + c.dy);
        const QImage image = draw(
            styleWith(
                point(R"("name": "HIHIHIH", "key": 1)", 0, 0) + ", " + point(R"("name": "I", "key": 2)", lng, lat),
                R"(, {"id": "places", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                    latinFont +
                    R"(, "text-size": ["match", ["get", "key"], 1, 20, 12], "text-rotate": ["match", ["get", "key"], 1, 90, 0], "text-padding": 0, "symbol-sort-key": ["get", "key"]}, "paint": {"text-color": ["match", ["get", "key"], 1, "#ff0000", "#0000ff"]}})"),
            std::string("veldra_rotated_collision_") + std::to_string(int(c.dx)) + "_" + std::to_string(int(c.dy)));
        const Box first = boxOf(image, red);
        const Box second = boxOf(image, blue);
        ASSERT_FALSE(first.empty());
        EXPECT_GT(first.height(), 2 * first.width()) << "turned " << first;
        EXPECT_EQ(!second.empty(), c.secondShown) << first << " " << second;
        EXPECT_FALSE(first.meets(second)) << first << " " << second;
    }
}

// An icon fitted to a label written vertically stands upright around the vertical text.
TEST_F(LabelOptionsFrames, AFittedIconStandsAroundVerticalText) {
    const QImage image = draw(
        styleWith(
            point(R"("name": "一二三")", 0, 0),
            R"(, {"id": "signs", "type": "symbol", "source": "labels", "layout": {"text-field": ["get", "name"], )" +
                cjkFont +
                R"(, "text-size": 24, "text-writing-mode": ["vertical"], "icon-image": "dot", "icon-text-fit": "both", "icon-text-fit-padding": [4, 4, 4, 4]}, "paint": {"text-color": "#0000ff"}})"),
        "veldra_vertical_fitted_icon");
    const Box text = boxOf(image, blue);
    const Box icon = boxOf(image, red);
    ASSERT_FALSE(text.empty());
    ASSERT_FALSE(icon.empty());
    EXPECT_GT(text.height(), 2 * text.width()) << "written vertically " << text;
    // The dot's red is 9 of its 16 pixels each way; the box is three ems down and 1.2 ems across, and the padding.
    EXPECT_NEAR(icon.height(), 9.0 / 16 * (3 * 24 + 8), 2) << "the icon stands upright " << icon;
    EXPECT_NEAR(icon.width(), 9.0 / 16 * (1.2 * 24 + 8), 2) << icon;
    EXPECT_NEAR(icon.centreX(), text.centreX(), 2) << icon << " " << text;
    EXPECT_NEAR(icon.centreY(), text.centreY(), 2) << icon << " " << text;
}

}  // namespace
