// A host on a high-density screen: maps made at pixel ratios 1, 1.5, 2 and 3 draw the same picture in logical
// pixels, ask the server for the sheets and tiles of their ratio, and keep their text sharp.
#include "frame_reference.hpp"
#include "still_frame.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/http_test_server.hpp"

#include <vdr/util/string.hpp>

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <algorithm>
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

    HttpTestServer server;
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
        const std::size_t from = server.requests().size();
        auto frame = still(style, camera, ratio);
        ASSERT_TRUE(frame);
        save(*frame, "veldra_pixel_ratio_icon_" + ratioName(ratio));
        const std::string suffix = ratio > 1 ? "@2x" : "";
        const auto asked = targetsFrom(from, "/sheets/");
        EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
                  (std::set<std::string>{"/sheets/icons" + suffix + ".json", "/sheets/icons" + suffix + ".png"}));
        const QRect drawn = extentOf(*frame, ratio > 1 ? cyan : orange);
        EXPECT_FALSE(extentOf(*frame, ratio > 1 ? orange : cyan).isValid()) << "the other sheet is drawn";
        EXPECT_NEAR(drawn.width(), 16 * ratio, 2) << drawn.width();
        EXPECT_NEAR(drawn.height(), 16 * ratio, 2) << drawn.height();
        EXPECT_NEAR(drawn.center().x() + 0.5, camera.size.width() * ratio / 2, 1.5);
        EXPECT_NEAR(drawn.center().y() + 0.5, camera.size.height() * ratio / 2, 1.5);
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

std::string glyphRange() {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/../../examples/data/glyphs/DejaVu Sans Book/0-255.pbf",
                     std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    const std::string glyphs = glyphRange();
    ASSERT_FALSE(glyphs.empty());
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        if (request.target.ends_with("/0-255.pbf")) {
            reply.body = glyphs;
        } else {
            reply.status = 404;
        }
        return reply;
    });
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

}  // namespace
