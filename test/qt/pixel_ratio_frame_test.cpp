// A host on a high-density screen: maps made at pixel ratios 1, 1.5, 2 and 3 draw the same picture in logical
// pixels, ask the server for the sheets and tiles of their ratio, and keep their text sharp.
#include "frame_reference.hpp"
#include "still_frame.hpp"
#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/http_test_server.hpp"

#include <vdr/util/string.hpp>

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using vdr::test::FlatCamera;
using vdr::test::HttpTestServer;

const double ratios[] = {1, 1.5, 2, 3};

const QColor red(220, 0, 0), blue(0, 0, 220), green(0, 170, 0), white(255, 255, 255);

QVeldra::Settings stillSettings() {
    QVeldra::Settings settings;
    settings.setMapMode(QVeldra::Settings::Static);
    settings.setContextMode(QVeldra::Settings::UniqueGLContext);
    settings.setCacheDatabasePath(QStringLiteral(":memory:"));
    return settings;
}

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::string ratioName(double ratio) {
    char text[16];
    std::snprintf(text, sizeof text, "%g", ratio);
    std::string name(text);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

std::string glyphRange() {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/../../examples/data/glyphs/DejaVu Sans Book/0-255.pbf",
                     std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PixelRatioFrame : public vdr::test::GlContextFixture {
protected:
    std::optional<QImage> still(const std::string& style, const FlatCamera& camera, double ratio) {
        QString error;
        auto image = vdr::test::renderStillFrame(stillSettings(), QString::fromStdString(style), camera, error,
                                                 vdr::test::StillTilt{0, 0, ratio});
        EXPECT_TRUE(image) << error.toStdString();
        return image;
    }

    // The targets the server saw from the index on that start with the prefix.
    std::vector<std::string> targetsFrom(std::size_t from, const std::string& prefix) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < server.requests().size(); ++i) {
            if (server.requests()[i].target.starts_with(prefix)) {
                out.push_back(server.requests()[i].target);
            }
        }
        return out;
    }

    // Since the request `from` the server saw the two files of the sheet for the ratio, and nothing else of it.
    void expectSheetAsked(std::size_t from, const std::string& sheet, double ratio) const {
        const std::string suffix = ratio > 1 ? "@2x" : "";
        const auto asked = targetsFrom(from, "/sheets/");
        EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
                  (std::set<std::string>{sheet + suffix + ".json", sheet + suffix + ".png"}));
    }

    // A still drawn with one sprite sheet, saved under the name and the ratio, which asked only that sheet at
    // the ratio.
    std::optional<QImage> stillFromSheet(const std::string& style, const FlatCamera& camera, double ratio,
                                         const std::string& sheet, const std::string& name) {
        const std::size_t from = server.requests().size();
        auto frame = still(style, camera, ratio);
        if (frame)
            save(*frame, name + ratioName(ratio));
        expectSheetAsked(from, sheet, ratio);
        return frame;
    }

    // The first glyph range of the bundled font for every font stack; nothing else.
    void serveGlyphs() {
        server.setHandler([this](const HttpTestServer::Request& request) {
            HttpTestServer::Reply reply;
            if (request.target.ends_with("/0-255.pbf")) {
                reply.body = glyphs;
            } else {
                reply.status = 404;
            }
            return reply;
        });
    }

    HttpTestServer server;
    const std::string glyphs = glyphRange();
};

// The places of the geometry, as {latitude, longitude}.
const QPointF polygon[] = {{8, -15}, {10, -4}, {-3, -3}, {-7, -13}};
const QPointF path[] = {{-10, -15}, {5, 3}, {-6, 15}};
const QPointF dot(7, 10);

std::string coordinatesOf(const QPointF* points, int count, bool closed) {
    std::string out = "[";
    for (int i = 0; i < count + (closed ? 1 : 0); ++i) {
        const QPointF& p = points[i % count];
        out += (i ? ", [" : "[") + vdr::util::toString(p.y()) + ", " + vdr::util::toString(p.x()) + "]";
    }
    return out + "]";
}

std::string geometryStyle() {
    return R"({"version": 8, "sources": {
        "a": {"type": "geojson", "data": {"type": "Polygon", "coordinates": [)" +
           coordinatesOf(polygon, 4, true) + R"(]}},
        "b": {"type": "geojson", "data": {"type": "LineString", "coordinates": )" +
           coordinatesOf(path, 3, false) + R"(}},
        "c": {"type": "geojson", "data": {"type": "Point", "coordinates": [)" +
           vdr::util::toString(dot.y()) + ", " + vdr::util::toString(dot.x()) + R"(]}}},
      "layers": [
        {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
        {"id": "fill", "type": "fill", "source": "a", "paint": {"fill-color": "#dc0000"}},
        {"id": "line", "type": "line", "source": "b", "layout": {"line-join": "miter"},
         "paint": {"line-color": "#0000dc", "line-width": 6}},
        {"id": "circle", "type": "circle", "source": "c", "paint": {"circle-color": "#00aa00", "circle-radius": 10}}]})";
}

// The same geometry by QPainter at the camera's size times the ratio.
QImage paintGeometry(const FlatCamera& camera, double ratio) {
    QImage image(camera.size * ratio, QImage::Format_RGB32);
    image.fill(white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(ratio, ratio);
    QPolygonF area, line;
    for (const QPointF& place : polygon)
        area << camera.project(place.x(), place.y());
    for (const QPointF& place : path)
        line << camera.project(place.x(), place.y());
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawPolygon(area);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(blue, 6, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPolyline(line);
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    p.drawEllipse(camera.project(dot.x(), dot.y()), 10, 10);
    return image;
}

// Fills, lines and circles cover at every ratio what QPainter covers at the device size, and the frame scaled
// down to logical pixels is the ratio-1 frame.
TEST_F(PixelRatioFrame, FillsLinesAndCirclesKeepTheirLogicalSizeAtEveryRatio) {
    const FlatCamera camera{0, 0, 2, QSize(200, 150)};
    const std::vector<QColor> palette{red, blue, green, white};
    auto base = still(geometryStyle(), camera, 1);
    ASSERT_TRUE(base);
    for (const double ratio : ratios) {
        SCOPED_TRACE(ratio);
        auto frame = still(geometryStyle(), camera, ratio);
        ASSERT_TRUE(frame);
        save(*frame, "veldra_pixel_ratio_geometry_" + ratioName(ratio));
        ASSERT_EQ(frame->size(), camera.size * ratio);
        const QImage reference = paintGeometry(camera, ratio);
        const auto overlaps = vdr::test::classOverlaps(*frame, reference, palette, 3, 150);
        EXPECT_EQ(vdr::test::expectClassesCover(overlaps, 100, 0.9), 3);
        const QImage down = frame->scaled(camera.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const auto same = vdr::test::classOverlaps(down, *base, palette, 3, 150);
        EXPECT_EQ(vdr::test::expectClassesCover(same, 50, 0.9), 3);
    }
}

// A sheet of one square icon "box" of 16 logical pixels: orange at @1x, cyan at @2x.
const QColor orange(255, 140, 0), cyan(0, 200, 220);

HttpTestServer::Reply spriteReply(const std::string& target) {
    HttpTestServer::Reply reply;
    const bool twice = target.find("@2x") != std::string::npos;
    const int side = twice ? 32 : 16;
    if (target.ends_with(".json")) {
        reply.body = R"({"box": {"x": 0, "y": 0, "width": )" + std::to_string(side) + R"(, "height": )" +
                     std::to_string(side) + R"(, "pixelRatio": )" + (twice ? "2" : "1") + "}}";
    } else {
        QImage sheet(side, side, QImage::Format_ARGB32);
        sheet.fill(twice ? cyan : orange);
        reply.body = pngOf(sheet).toStdString();
    }
    return reply;
}

// The box around the pixels within a distance of the colour.
QRect extentOf(const QImage& image, const QColor& colour, int distance = 60) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                    std::abs(p.blue() - colour.blue()) <=
                distance) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// Above ratio 1 the map asks for the @2x sheet and draws its icon at the icon's logical size.
TEST_F(PixelRatioFrame, IconsComeFromTheSheetOfTheRatioAtTheirLogicalSize) {
    server.setHandler([](const HttpTestServer::Request& request) { return spriteReply(request.target); });
    const std::string style = R"({"version": 8, "sprite": ")" + server.url("/sheets/icons") + R"(",
        "sources": {"p": {"type": "geojson", "data": {"type": "Point", "coordinates": [0, 0]}}},
        "layers": [{"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
          {"id": "i", "type": "symbol", "source": "p", "layout": {"icon-image": "box", "icon-allow-overlap": true}}]})";
    const FlatCamera camera{0, 0, 3, QSize(120, 80)};
    for (const double ratio : ratios) {
        SCOPED_TRACE(ratio);
        auto frame = stillFromSheet(style, camera, ratio, "/sheets/icons", "veldra_pixel_ratio_icon_");
        ASSERT_TRUE(frame);
        const QRect drawn = extentOf(*frame, ratio > 1 ? cyan : orange);
        EXPECT_FALSE(extentOf(*frame, ratio > 1 ? orange : cyan).isValid()) << "the other sheet is drawn";
        EXPECT_NEAR(drawn.width(), 16 * ratio, 2) << drawn.width();
        EXPECT_NEAR(drawn.height(), 16 * ratio, 2) << drawn.height();
        EXPECT_NEAR(drawn.center().x() + 0.5, camera.size.width() * ratio / 2, 1.5);
        EXPECT_NEAR(drawn.center().y() + 0.5, camera.size.height() * ratio / 2, 1.5);
    }
}

// A style of several sheets asks each for the sheets of the ratio, query kept last, and draws an icon of one
// of them at its logical size.
TEST_F(PixelRatioFrame, EachOfSeveralSheetsIsAskedAtTheRatio) {
    server.setHandler([](const HttpTestServer::Request& request) {
        return spriteReply(request.target.substr(0, request.target.find('?')));
    });
    const std::string style = R"({"version": 8, "sprite": [{"id": "a", "url": ")" + server.url("/sheets/one") +
                              R"("}, {"id": "b", "url": ")" + server.url("/sheets/two?key=k") + R"("}],
        "sources": {"p": {"type": "geojson", "data": {"type": "Point", "coordinates": [0, 0]}}},
        "layers": [{"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
          {"id": "i", "type": "symbol", "source": "p", "layout": {"icon-image": "b:box"}}]})";
    const FlatCamera camera{0, 0, 3, QSize(120, 80)};
    for (const double ratio : ratios) {
        SCOPED_TRACE(ratio);
        const std::size_t from = server.requests().size();
        auto frame = still(style, camera, ratio);
        ASSERT_TRUE(frame);
        const std::string x = ratio > 1 ? "@2x" : "";
        const auto asked = targetsFrom(from, "/sheets/");
        EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
                  (std::set<std::string>{"/sheets/one" + x + ".json", "/sheets/one" + x + ".png",
                                         "/sheets/two" + x + ".json?key=k", "/sheets/two" + x + ".png?key=k"}));
        const QRect drawn = extentOf(*frame, ratio > 1 ? cyan : orange);
        EXPECT_NEAR(drawn.width(), 16 * ratio, 2) << drawn.width();
    }
}

// One colour for each tile of zoom 1 (in xyz rows).
QColor tileColour(int x, int y) {
    static const QColor colours[2][2] = {{QColor(255, 0, 0), QColor(0, 255, 0)},
                                         {QColor(0, 0, 255), QColor(255, 255, 0)}};
    return colours[y & 1][x & 1];
}

// A raster source of 512-pixel tiles whose URLs carry the ratio token: "@2x" tiles above ratio 1, the same tiles
// at every ratio, each tile where its logical place is, under the same attribution.
TEST_F(PixelRatioFrame, RasterTilesOfTheRatioTokenCoverTheSameTilesAtEveryRatio) {
    const std::string tileJson = R"({"tilejson": "2.2.0", "minzoom": 1, "maxzoom": 1, "attribution": "© Test Tiles",
        "tiles": [")" + server.url("/t/{z}/{x}/{y}{ratio}.png") +
                                 R"("]})";
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        if (request.target == "/tiles.json") {
            reply.body = tileJson;
            return reply;
        }
        int z = 0, x = 0, y = 0;
        std::sscanf(request.target.c_str(), "/t/%d/%d/%d", &z, &x, &y);
        const int side = request.target.find("@2x") != std::string::npos ? 1024 : 512;
        QImage tile(side, side, QImage::Format_RGB32);
        tile.fill(z == 1 ? tileColour(x, y) : QColor(128, 128, 128));
        reply.body = pngOf(tile).toStdString();
        return reply;
    });
    const std::string style = R"({"version": 8, "sources": {"r": {"type": "raster", "tileSize": 512, "url": ")" +
                              server.url("/tiles.json") + R"("}},
        "layers": [{"id": "r", "type": "raster", "source": "r", "paint": {"raster-fade-duration": 0}}]})";
    const FlatCamera camera{0, 0, 1.3, QSize(240, 180)};
    std::set<std::string> firstCover;
    for (const double ratio : ratios) {
        SCOPED_TRACE(ratio);
        const std::size_t from = server.requests().size();
        QString error, copyrights;
        auto frame = vdr::test::renderPreparedStill(
            stillSettings(), camera.size, ratio,
            [&](QVeldra::Map& map) {
                QObject::connect(&map, &QVeldra::Map::copyrightsChanged,
                                 [&](const QString& html) { copyrights = html; });
                map.setStyleJson(QString::fromStdString(style));
                map.setCoordinateZoom({camera.latitude, camera.longitude}, camera.zoom);
            },
            error);
        ASSERT_TRUE(frame) << error.toStdString();
        save(*frame, "veldra_pixel_ratio_raster_" + ratioName(ratio));
        EXPECT_EQ(copyrights, QStringLiteral("© Test Tiles"));
        std::set<std::string> cover;
        for (std::string target : targetsFrom(from, "/t/")) {
            const std::string ending = ratio > 1 ? "@2x.png" : ".png";
            EXPECT_TRUE(target.ends_with(ending)) << target;
            if (ratio > 1 && target.ends_with(ending)) {
                target.replace(target.size() - ending.size(), 3, "");
            }
            cover.insert(target);
        }
        if (firstCover.empty()) {
            firstCover = cover;
            EXPECT_EQ(cover.size(), 4u);
        }
        EXPECT_EQ(cover, firstCover);
        // The four tiles meet in the middle of the view.
        const int w = frame->width(), h = frame->height();
        const QPoint quarter[] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
        const QColor expected[] = {tileColour(0, 0), tileColour(1, 0), tileColour(0, 1), tileColour(1, 1)};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(frame->pixelColor(quarter[i]), expected[i]) << i;
        }
        // Where the tiles meet no pixel takes a colour of neither, nor the ground through a gap.
        long seam = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const QColor p = frame->pixelColor(x, y);
                seam += std::none_of(std::begin(expected), std::end(expected), [&](const QColor& c) {
                    return std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) +
                               std::abs(p.blue() - c.blue()) <=
                           6;
                });
            }
        }
        EXPECT_EQ(seam, 0);
    }
}

struct Ink {
    QRect extent;      // of the dark pixels
    double edgeWidth;  // pixels between ink and ground for each crossing of the mid grey
};

// How large the dark text is, and how many pixels its edges take.
Ink inkOf(const QImage& image) {
    const auto grey = [&](int x, int y) { return qGray(image.pixel(x, y)); };
    Ink ink{QRect(), 0};
    long partial = 0, crossings = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int g = grey(x, y);
            if (g < 128) {
                ink.extent |= QRect(x, y, 1, 1);
            }
            if (g > 40 && g < 215) {
                ++partial;
            }
            if (x + 1 < image.width() && (g < 128) != (grey(x + 1, y) < 128)) {
                ++crossings;
            }
            if (y + 1 < image.height() && (g < 128) != (grey(x, y + 1) < 128)) {
                ++crossings;
            }
        }
    }
    ink.edgeWidth = crossings ? double(partial) / double(crossings) : 0;
    return ink;
}

// Text is as large in logical pixels at every ratio, and its edges are no wider in device pixels than at ratio 1:
// a ratio-1 label enlarged would have edges as wide as the ratio.
TEST_F(PixelRatioFrame, TextKeepsItsLogicalSizeAndSharpEdgesAtEveryRatio) {
    ASSERT_FALSE(glyphs.empty());
    serveGlyphs();
    const std::string style = R"({"version": 8, "glyphs": ")" + server.url("/fonts/{fontstack}/{range}.pbf") + R"(",
        "sources": {"p": {"type": "geojson", "data": {"type": "Feature", "properties": {"name": "HAMBURG 1842"},
          "geometry": {"type": "Point", "coordinates": [0, 0]}}}},
        "layers": [{"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
          {"id": "t", "type": "symbol", "source": "p", "layout": {"text-field": ["get", "name"],
            "text-font": ["DejaVu Sans Book"], "text-size": 20, "text-allow-overlap": true},
           "paint": {"text-color": "#000000"}}]})";
    const FlatCamera camera{0, 0, 3, QSize(200, 60)};
    auto base = still(style, camera, 1);
    ASSERT_TRUE(base);
    const Ink at1 = inkOf(*base);
    ASSERT_GT(at1.extent.width(), 60) << "no label at ratio 1";
    for (const double ratio : ratios) {
        SCOPED_TRACE(ratio);
        auto frame = still(style, camera, ratio);
        ASSERT_TRUE(frame);
        save(*frame, "veldra_pixel_ratio_text_" + ratioName(ratio));
        const Ink ink = inkOf(*frame);
        EXPECT_NEAR(ink.extent.width() / ratio, at1.extent.width(), 0.06 * at1.extent.width());
        EXPECT_NEAR(ink.extent.height() / ratio, at1.extent.height(), 0.1 * at1.extent.height());
        EXPECT_NEAR(ink.extent.center().x() / ratio, at1.extent.center().x(), 2);
        EXPECT_LT(ink.edgeWidth, 1.3 * at1.edgeWidth) << ink.edgeWidth << " against " << at1.edgeWidth;
    }
}

// A checker of 8-logical-pixel squares, magenta and green, in a sheet of its own at @1x and @2x.
HttpTestServer::Reply checkerReply(const std::string& target) {
    HttpTestServer::Reply reply;
    const int scale = target.find("@2x") != std::string::npos ? 2 : 1;
    if (target.ends_with(".json")) {
        reply.body = R"({"checker": {"x": 0, "y": 0, "width": )" + std::to_string(16 * scale) + R"(, "height": )" +
                     std::to_string(16 * scale) + R"(, "pixelRatio": )" + std::to_string(scale) + "}}";
    } else {
        QImage sheet(16 * scale, 16 * scale, QImage::Format_ARGB32);
        for (int y = 0; y < sheet.height(); ++y)
            for (int x = 0; x < sheet.width(); ++x)
                sheet.setPixelColor(x, y, (x / (8 * scale) + y / (8 * scale)) % 2 ? QColor(255, 0, 255) : green);
        reply.body = pngOf(sheet).toStdString();
    }
    return reply;
}

// How often a row of the picture changes between pixels nearer `a` and pixels nearer `b`.
int changesAlong(const QImage& image, int row, const QColor& a, const QColor& b) {
    const auto distance = [](const QColor& p, const QColor& c) {
        return std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue());
    };
    int changes = 0, last = -1;
    for (int x = 0; x < image.width(); ++x) {
        const QColor p = image.pixelColor(x, row);
        const int side = distance(p, a) < distance(p, b) ? 0 : 1;
        changes += last >= 0 && side != last;
        last = side;
    }
    return changes;
}

// Patterns from the sheet of the ratio and dashes repeat at the same logical length at every ratio.
TEST_F(PixelRatioFrame, PatternsAndDashesRepeatAtTheirLogicalLengthAtEveryRatio) {
    server.setHandler([](const HttpTestServer::Request& request) { return checkerReply(request.target); });
    const FlatCamera camera{0, 0, 3, QSize(160, 96)};
    const std::string pattern = R"({"version": 8, "sprite": ")" + server.url("/sheets/checker") + R"(",
        "layers": [{"id": "b", "type": "background", "paint": {"background-pattern": "checker"}}]})";
    // Dashes of two line widths and gaps as long: 8 logical pixels each.
    const std::string dashes = R"({"version": 8, "sources": {"l": {"type": "geojson", "data":
          {"type": "LineString", "coordinates": [[-60, 0], [60, 0]]}}},
        "layers": [{"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
          {"id": "l", "type": "line", "source": "l",
           "paint": {"line-color": "#0000dc", "line-width": 4, "line-dasharray": [2, 2]}}]})";
    for (const double ratio : ratios) {
        SCOPED_TRACE(ratio);
        auto checker = stillFromSheet(pattern, camera, ratio, "/sheets/checker", "veldra_pixel_ratio_pattern_");
        ASSERT_TRUE(checker);
        // 160 logical pixels hold 20 squares: 19 or 20 changes, whichever the phase.
        const int row = int(checker->height() / 2 + 2 * ratio);
        EXPECT_NEAR(changesAlong(*checker, row, green, QColor(255, 0, 255)), 19.5, 1);

        auto dashed = still(dashes, camera, ratio);
        ASSERT_TRUE(dashed);
        save(*dashed, "veldra_pixel_ratio_dashes_" + ratioName(ratio));
        // 160 logical pixels hold ten dashes and ten gaps.
        EXPECT_NEAR(changesAlong(*dashed, dashed->height() / 2, blue, white), 19.5, 1);
    }
}

// The weighted centre and the spread of the pixels whose colour differs from white, in logical pixels.
struct Blot {
    QPointF centre;
    double spread = 0;
    long pixels = 0;
};

Blot blotOf(const QImage& image, double ratio) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, weight = 0;
    long pixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            const double w = (765 - p.red() - p.green() - p.blue()) / 765.0;
            if (w <= 0.02)
                continue;
            ++pixels;
            const double lx = (x + 0.5) / ratio, ly = (y + 0.5) / ratio;
            sx += w * lx;
            sy += w * ly;
            sxx += w * lx * lx;
            syy += w * ly * ly;
            weight += w;
        }
    }
    Blot blot;
    if (weight > 0) {
        blot.centre = QPointF(sx / weight, sy / weight);
        blot.spread = std::sqrt(std::max(
            0.0, sxx / weight - blot.centre.x() * blot.centre.x() + syy / weight - blot.centre.y() * blot.centre.y()));
    }
    blot.pixels = pixels;
    return blot;
}

// A heatmap of two points lies where its points are and spreads as far in logical pixels at every ratio.
TEST_F(PixelRatioFrame, HeatmapsSpreadAsFarInLogicalPixelsAtEveryRatio) {
    const std::string style = R"j({"version": 8, "sources": {"h": {"type": "geojson", "data": {"type": "MultiPoint",
          "coordinates": [[-10, 5], [12, -4]]}}},
        "layers": [{"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
          {"id": "h", "type": "heatmap", "source": "h", "paint": {"heatmap-radius": 24, "heatmap-intensity": 1,
            "heatmap-color": ["interpolate", ["linear"], ["heatmap-density"], 0, "rgba(0, 0, 0, 0)",
                              1, "rgba(0, 0, 200, 1)"]}}]})j";
    const FlatCamera camera{0, 0, 2, QSize(200, 150)};
    auto base = still(style, camera, 1);
    ASSERT_TRUE(base);
    const Blot at1 = blotOf(*base, 1);
    ASSERT_GT(at1.pixels, 500) << "no heatmap at ratio 1";
    const QPointF middle = (camera.project(5, -10) + camera.project(-4, 12)) / 2;
    EXPECT_NEAR(at1.centre.x(), middle.x(), 2);
    EXPECT_NEAR(at1.centre.y(), middle.y(), 2);
    for (const double ratio : ratios) {
        SCOPED_TRACE(ratio);
        auto frame = still(style, camera, ratio);
        ASSERT_TRUE(frame);
        save(*frame, "veldra_pixel_ratio_heatmap_" + ratioName(ratio));
        const Blot blot = blotOf(*frame, ratio);
        EXPECT_NEAR(blot.centre.x(), at1.centre.x(), 1.5);
        EXPECT_NEAR(blot.centre.y(), at1.centre.y(), 1.5);
        EXPECT_NEAR(blot.spread, at1.spread, 0.08 * at1.spread);
        EXPECT_NEAR(double(blot.pixels) / (ratio * ratio), double(at1.pixels), 0.1 * at1.pixels);
    }
}

// Tiles of the ratio token are cached apart by ratio: a map of ratio 1 never takes an @2x tile cached by a map of
// ratio 2, and a map of ratio 1.5 finds the @2x tile it would ask for.
TEST_F(PixelRatioFrame, TheCacheKeepsTilesOfEachRatioApart) {
    server.setHandler([](const HttpTestServer::Request& request) {
        const bool twice = request.target.find("@2x") != std::string::npos;
        QImage tile(twice ? 1024 : 512, twice ? 1024 : 512, QImage::Format_RGB32);
        tile.fill(twice ? blue : red);
        HttpTestServer::Reply reply;
        reply.headers = {{"Cache-Control", "max-age=3600"}};
        reply.body = pngOf(tile).toStdString();
        return reply;
    });
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QVeldra::Settings settings = stillSettings();
    settings.setCacheDatabasePath(directory.filePath(QStringLiteral("cache.db")));
    const QString style = QString::fromStdString(R"({"version": 8, "sources": {"r": {"type": "raster",
        "tileSize": 512, "maxzoom": 0, "tiles": [")" +
                                                 server.url("/t/{z}/{x}/{y}{ratio}.png") + R"("]}},
        "layers": [{"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
          {"id": "r", "type": "raster", "source": "r", "paint": {"raster-fade-duration": 0}}]})");
    const FlatCamera camera{0, 0, 0, QSize(128, 96)};
    const auto middle = [&](double ratio) {
        QString error;
        auto frame = vdr::test::renderStillFrame(settings, style, camera, error, vdr::test::StillTilt{0, 0, ratio});
        EXPECT_TRUE(frame) << error.toStdString();
        return frame ? frame->pixelColor(frame->width() / 2, frame->height() / 2) : QColor();
    };
    EXPECT_EQ(middle(2), blue);
    std::size_t from = server.requests().size();
    EXPECT_EQ(middle(1.5), blue) << "the cached @2x tile";
    EXPECT_TRUE(targetsFrom(from, "/t/").empty()) << "a fresh tile in the cache is asked for again";
    from = server.requests().size();
    EXPECT_EQ(middle(1), red) << "an @2x tile for ratio 1";
    EXPECT_EQ(targetsFrom(from, "/t/"), std::vector<std::string>{"/t/0/0/0.png"});
}

// Labels collide by their logical size: two labels that overlap at ratio 1 show one of them at every ratio, two
// that clear each other show both.
TEST_F(PixelRatioFrame, LabelsCollideByTheirLogicalSizeAtEveryRatio) {
    ASSERT_FALSE(glyphs.empty());
    serveGlyphs();
    const FlatCamera camera{0, 0, 3, QSize(240, 60)};
    // Two labels whose middles lie `apart` logical pixels from each other.
    const auto style = [&](double apart) {
        const std::string lon = vdr::util::toString(apart / 2 / (4096 / 360.0));
        return R"({"version": 8, "glyphs": ")" + server.url("/fonts/{fontstack}/{range}.pbf") + R"(",
            "sources": {"p": {"type": "geojson", "data": {"type": "MultiPoint",
              "coordinates": [[-)" +
               lon + R"(, 0], [)" + lon + R"(, 0]]}}},
            "layers": [{"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
              {"id": "t", "type": "symbol", "source": "p", "layout": {"text-field": "MMMM",
                "text-font": ["DejaVu Sans Book"], "text-size": 20}, "paint": {"text-color": "#000000"}}]})";
    };
    auto single = still(style(0), camera, 1);
    ASSERT_TRUE(single);
    const int width = inkOf(*single).extent.width();
    ASSERT_GT(width, 40) << "no label";
    for (const double ratio : ratios) {
        SCOPED_TRACE(ratio);
        auto near = still(style(width * 0.6), camera, ratio);
        auto far = still(style(width * 1.4), camera, ratio);
        ASSERT_TRUE(near && far);
        save(*near, "veldra_pixel_ratio_labels_near_" + ratioName(ratio));
        save(*far, "veldra_pixel_ratio_labels_far_" + ratioName(ratio));
        EXPECT_NEAR(inkOf(*near).extent.width() / ratio, width, 3) << "both overlapping labels are drawn";
        EXPECT_NEAR(inkOf(*far).extent.width() / ratio, width * 2.4, 3) << "a label is hidden";
    }
}

// A host hands over a framebuffer of the device pixels Qt gives its window or widget (the logical size times the
// ratio, rounded) and the map covers all of it, also at fractional ratios and odd sizes, also after a resize.
TEST_F(PixelRatioFrame, TheMapCoversTheWholeFramebufferOfTheHostAtFractionalRatios) {
    const std::string style = R"({"version": 8, "layers": [
        {"id": "b", "type": "background", "paint": {"background-color": "#dc0000"}}]})";
    QVeldra::Settings settings = stillSettings();
    settings.setMapMode(QVeldra::Settings::Continuous);
    struct Case {
        double ratio;
        QSize first, second;
    };
    for (const Case& c : {Case{1.5, QSize(101, 65), QSize(77, 43)}, Case{1.25, QSize(99, 61), QSize(103, 59)},
                          Case{2.75, QSize(33, 21), QSize(41, 27)}, Case{3, QSize(35, 23), QSize(31, 19)}}) {
        SCOPED_TRACE(c.ratio);
        QVeldra::Map map(nullptr, settings, c.first, c.ratio);
        map.setStyleJson(QString::fromStdString(style));
        map.createRenderer();
        for (const QSize& size : {c.first, c.second}) {
            SCOPED_TRACE(size.width());
            const QSize pixels = size * c.ratio;
            QOpenGLFramebufferObject target(pixels, QOpenGLFramebufferObject::CombinedDepthStencil);
            ASSERT_TRUE(target.isValid());
            target.bind();
            context().functions()->glClearColor(0, 0, 0, 1);
            context().functions()->glClear(GL_COLOR_BUFFER_BIT);
            map.resize(size, 0);
            map.updateRenderer(size, c.ratio, target.handle());
            ASSERT_TRUE(vdr::test::waitFor([&] {
                map.render();
                return map.isFullyLoaded();
            }));
            map.render();
            const QImage picture = target.toImage().convertToFormat(QImage::Format_RGB32);
            save(picture, "veldra_pixel_ratio_cover_" + ratioName(c.ratio) + "_" + std::to_string(size.width()));
            long off = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    off += picture.pixelColor(x, y) != QColor(220, 0, 0);
            EXPECT_EQ(off, 0) << "of " << pixels.width() << " x " << pixels.height() << " pixels";
        }
        map.destroyRenderer();
    }
}

// An interactive map of vector tiles asks for the same tiles at every ratio for the same logical size, and its
// framebuffer holds the device pixels.
TEST_F(PixelRatioFrame, AnInteractiveMapAsksForTheSameVectorTilesAtEveryRatio) {
    server.setHandler([](const HttpTestServer::Request&) { return HttpTestServer::Reply{}; });
    QVeldra::Settings settings = stillSettings();
    settings.setMapMode(QVeldra::Settings::Continuous);
    const QSize size(300, 200);
    std::optional<std::set<std::string>> first;
    int index = 0;
    for (const double ratio : ratios) {
        SCOPED_TRACE(ratio);
        // A prefix of its own for each map, so that none is served from another's cache.
        const std::string prefix = "/v" + std::to_string(index++) + "/";
        const std::string style = R"({"version": 8, "sources": {"v": {"type": "vector", "tiles": [")" +
                                  server.url(prefix + "{z}/{x}/{y}.pbf") + R"("], "maxzoom": 14}},
            "layers": [{"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
              {"id": "l", "type": "line", "source": "v", "source-layer": "roads"}]})";
        QOpenGLFramebufferObject target(size * ratio, QOpenGLFramebufferObject::CombinedDepthStencil);
        QVeldra::Map map(nullptr, settings, size, ratio);
        map.setCoordinateZoom({48.2, 16.4}, 5.6);
        map.createRenderer();
        map.updateRenderer(size, ratio, target.handle());
        QObject::connect(&map, &QVeldra::Map::needsRendering, &map, [&map] { map.render(); });
        map.setStyleJson(QString::fromStdString(style));
        ASSERT_TRUE(vdr::test::waitFor([&] { return map.isFullyLoaded(); }, 10000));
        std::set<std::string> cover;
        for (const std::string& target : targetsFrom(0, prefix)) {
            cover.insert(target.substr(prefix.size()));
        }
        EXPECT_FALSE(cover.empty());
        if (!first) {
            first = cover;
        }
        EXPECT_EQ(cover, *first);
        const QImage picture = target.toImage();
        EXPECT_EQ(picture.size(), size * ratio);
        EXPECT_EQ(picture.pixelColor(picture.width() - 1, 0), white) << "the top right corner is not drawn";
        map.destroyRenderer();
    }
}

}  // namespace
