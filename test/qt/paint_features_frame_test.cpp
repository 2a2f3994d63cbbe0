// Paint features of line, fill, fill-extrusion, circle and symbol layers drawn through the Qt map's still
// path as a host styling a map richly uses them: dashes, patterns from a sprite sheet at @1x and @2x, offsets,
// joins and caps, distance-field icons with halos, pitched circles and lit extrusions, judged against QPainter
// drawing the same geometry or against the sizes and shades worked out here.
#include "continuous_map_fixture.hpp"
#include "frame_reference.hpp"
#include "still_frame.hpp"
#include "support/coverage_masks.hpp"
#include "support/gl_context_fixture.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double pi = std::numbers::pi;

// The place under a pixel of a flat camera.
struct Screen {
    vdr::test::FlatCamera camera;

    double worldSize() const { return 512 * std::exp2(camera.zoom); }
    QPointF lngLat(QPointF px) const {
        const double wx = (px.x() - camera.size.width() / 2.0) / worldSize() + (camera.longitude + 180) / 360;
        const double my = std::log(std::tan(pi / 4 + camera.latitude * pi / 360));
        const double wy = (px.y() - camera.size.height() / 2.0) / worldSize() + (1 - my / pi) / 2;
        const double lon = wx * 360 - 180;
        const double lat = std::atan(std::sinh(pi * (1 - 2 * wy))) * 180 / pi;
        return {lon, lat};
    }
    QString coordinates(const std::vector<QPointF>& pixels) const {
        QStringList parts;
        for (const QPointF& p : pixels) {
            const QPointF ll = lngLat(p);
            parts << QStringLiteral("[%1, %2]").arg(ll.x(), 0, 'g', 17).arg(ll.y(), 0, 'g', 17);
        }
        return "[" + parts.join(", ") + "]";
    }
};

QVeldra::Settings staticSettings() {
    QVeldra::Settings settings;
    settings.setMapMode(QVeldra::Settings::Static);
    settings.setContextMode(QVeldra::Settings::UniqueGLContext);
    settings.setCacheDatabasePath(QStringLiteral(":memory:"));
    return settings;
}

class PaintFeaturesFrame : public vdr::test::GlContextFixture {
protected:
    std::optional<QImage> still(const QString& style, const Screen& screen, double pixelRatio = 1) {
        QString error;
        auto image = vdr::test::renderStillFrame(staticSettings(), style, screen.camera, error,
                                                 vdr::test::StillTilt{0, 0, pixelRatio});
        EXPECT_TRUE(image) << error.toStdString();
        return image;
    }
};

QString lineStyle(const QString& geometry, const QString& layout, const QString& paint) {
    return QStringLiteral(R"({"version": 8, "sources": {"s": {"type": "geojson", "data": {"type": "Feature",
        "properties": {}, "geometry": %1}}},
      "layers": [
        {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
        {"id": "l", "type": "line", "source": "s", "layout": {%2}, "paint": {%3}}]})")
        .arg(geometry, layout, paint);
}

// A sprite sheet of our own in a temporary folder: "stripe" (16 x 8, red on the left half, blue on the right),
// "checker" (16 x 16, 8-pixel squares of green and magenta), at @1x and @2x.
struct Sprite {
    QTemporaryDir dir;
    Sprite() {
        for (int ratio : {1, 2}) {
            QImage sheet(32 * ratio, 16 * ratio, QImage::Format_ARGB32);
            sheet.fill(Qt::transparent);
            QPainter p(&sheet);
            p.scale(ratio, ratio);
            p.fillRect(QRectF(0, 0, 8, 8), QColor(255, 0, 0));
            p.fillRect(QRectF(8, 0, 8, 8), QColor(0, 0, 255));
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    p.fillRect(QRectF(16 + 8 * x, 8 * y, 8, 8), (x + y) % 2 ? QColor(255, 0, 255) : QColor(0, 160, 0));
            p.end();
            const QString suffix = ratio == 1 ? QString() : QStringLiteral("@2x");
            sheet.save(dir.filePath("sprite" + suffix + ".png"));
            QFile json(dir.filePath("sprite" + suffix + ".json"));
            json.open(QIODevice::WriteOnly);
            json.write(QStringLiteral(R"({"stripe": {"x": 0, "y": 0, "width": %1, "height": %2, "pixelRatio": %3},
                "checker": {"x": %4, "y": 0, "width": %4, "height": %4, "pixelRatio": %3}})")
                           .arg(16 * ratio)
                           .arg(8 * ratio)
                           .arg(ratio)
                           .arg(16 * ratio)
                           .toUtf8());
        }
    }
    QString url() const { return "file://" + dir.filePath("sprite"); }
};

QString styleWithSprite(const Sprite& sprite, const QString& geometry, const QString& layer) {
    return QStringLiteral(
               R"({"version": 8, "sprite": "%1", "sources": {"s": {"type": "geojson", "data": {"type": "Feature",
        "properties": {}, "geometry": %2}}},
      "layers": [
        {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}}, %3]})")
        .arg(sprite.url(), geometry, layer);
}

// An icon sheet "disc": a signed distance field of a disc of radius 6 (logical pixels) in a 32 x 32 square,
// 0.75 at the edge and an eighth less per pixel outwards, at @1x and @2x.
struct SdfSprite {
    QTemporaryDir dir;
    SdfSprite() {
        for (int ratio : {1, 2}) {
            const int side = 32 * ratio;
            QImage sheet(side, side, QImage::Format_ARGB32);
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    const double d = std::hypot(x + 0.5 - side / 2.0, y + 0.5 - side / 2.0) / ratio - 6;
                    const int a = int(std::clamp(0.75 - d / 8, 0.0, 1.0) * 255 + 0.5);
                    sheet.setPixel(x, y, qRgba(0, 0, 0, a));
                }
            }
            const QString suffix = ratio == 1 ? QString() : QStringLiteral("@2x");
            sheet.save(dir.filePath("sprite" + suffix + ".png"));
            QFile json(dir.filePath("sprite" + suffix + ".json"));
            json.open(QIODevice::WriteOnly);
            json.write(QStringLiteral(
                           R"({"disc": {"x": 0, "y": 0, "width": %1, "height": %1, "pixelRatio": %2, "sdf": true}})")
                           .arg(side)
                           .arg(ratio)
                           .toUtf8());
        }
    }
    QString url() const { return "file://" + dir.filePath("sprite"); }
};

QString pointsStyle(const QString& sprite, const Screen& screen, const std::vector<QPointF>& points,
                    const QString& layer) {
    QStringList features;
    for (const QPointF& p : points) {
        const QPointF ll = screen.lngLat(p);
        features
            << QStringLiteral(
                   R"({"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [%1, %2]}})")
                   .arg(ll.x(), 0, 'g', 17)
                   .arg(ll.y(), 0, 'g', 17);
    }
    return QStringLiteral(
               R"({"version": 8, %1 "sources": {"s": {"type": "geojson", "data": {"type": "FeatureCollection",
        "features": [%2]}}},
      "layers": [
        {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}}, %3]})")
        .arg(sprite.isEmpty() ? QString() : QStringLiteral(R"("sprite": "%1",)").arg(sprite), features.join(", "),
             layer);
}

// The runs of pixels of a row that are inside, as (first pixel, length).
std::vector<std::pair<int, int>> runs(const QImage& image, int row, const std::function<bool(QRgb)>& inside) {
    std::vector<std::pair<int, int>> found;
    int start = -1;
    for (int x = 0; x <= image.width(); ++x) {
        const bool in = x < image.width() && inside(image.pixel(x, row));
        if (in && start < 0)
            start = x;
        if (!in && start >= 0) {
            found.emplace_back(start, x - start);
            start = -1;
        }
    }
    return found;
}

// The same as text, for failure messages.
std::string runsOfRow(const QImage& image, int row, const std::function<bool(QRgb)>& inside) {
    std::string text;
    for (const auto& [first, length] : runs(image, row, inside))
        text += std::to_string(first) + "+" + std::to_string(length) + " ";
    return text;
}

// A half circle in `steps` pieces from its right end over the top to its left end.
std::vector<QPointF> halfCircle(QPointF centre, double radius, int steps) {
    std::vector<QPointF> points;
    for (int i = 0; i <= steps; ++i)
        points.push_back(centre + radius * QPointF(std::cos(pi * i / steps), -std::sin(pi * i / steps)));
    return points;
}

// Dark pixels of a rendering on white as coverage.
QImage darkAsCoverage(const QImage& image) {
    QImage mask(image.size(), QImage::Format_ARGB32);
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            mask.setPixel(x, y, qRgba(0, 0, 0, 255 - qGray(image.pixel(x, y))));
    return mask;
}

}  // namespace

// Dashes count in line widths: the width at the integer zoom below, so a dash keeps its place on the map
// while the zoom moves within a level, whether the width is a constant, a zoom curve, feature data or both.
TEST_F(PaintFeaturesFrame, DashesCountInTheWidthOfTheLevelBelowForEveryKindOfWidth) {
    const auto dark = [](QRgb p) { return qGray(p) < 128; };
    struct Width {
        const char* json;
        double atFloor;  // at zoom 4, for the feature's "w" of 8
    };
    const Width widths[] = {
        {"8", 8},
        {R"(["get", "w"])", 8},
        {R"(["interpolate", ["linear"], ["zoom"], 4, 6, 5, 16])", 6},
        {R"(["interpolate", ["linear"], ["zoom"], 4, ["*", 0.75, ["get", "w"]], 5, 16])", 6},
    };
    for (double zoom : {4.0, 4.5}) {
        const Screen screen{{0, 0, zoom, QSize(256, 128)}};
        for (const Width& w : widths) {
            const QString style = QStringLiteral(R"({"version": 8, "sources": {"s": {"type": "geojson", "data": {
                "type": "Feature", "properties": {"w": 8}, "geometry": {"type": "LineString", "coordinates": %1}}}},
              "layers": [
                {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
                {"id": "l", "type": "line", "source": "s", "layout": {"line-cap": "butt"},
                 "paint": {"line-width": %2, "line-dasharray": [2, 1]}}]})")
                                      .arg(screen.coordinates({{13, 64}, {248, 64}}), w.json);
            auto image = still(style, screen);
            ASSERT_TRUE(image);
            // The map between levels is drawn larger by 2^(zoom - 4).
            const double unit = w.atFloor * std::exp2(zoom - 4);
            const std::vector<std::pair<int, int>> dashes = runs(*image, 64, dark);
            SCOPED_TRACE(std::string("zoom ") + std::to_string(zoom) + ", width " + w.json);
            ASSERT_GE(dashes.size(), 4u) << runsOfRow(*image, 64, dark);
            for (std::size_t i = 0; i + 1 < dashes.size(); ++i) {
                EXPECT_NEAR(dashes[i].second, 2 * unit, 1.5) << runsOfRow(*image, 64, dark);
                EXPECT_NEAR(dashes[i + 1].first - dashes[i].first, 3 * unit, 1.5) << runsOfRow(*image, 64, dark);
            }
        }
    }
}

// A fill pattern, and an extrusion's roof pattern, is laid on the world's pixel grid of the integer zoom below,
// so that it runs on across tile edges; at a pixel ratio of 2 the @2x image is drawn at the same logical size.
TEST_F(PaintFeaturesFrame, FillPatternsRunOnAcrossTileEdgesAtEveryRatio) {
    Sprite sprite;
    for (const char* layer :
         {R"({"id": "f", "type": "fill", "source": "s", "paint": {"fill-pattern": "checker"}})",
          R"({"id": "f", "type": "fill-extrusion", "source": "s", "paint": {"fill-extrusion-pattern": "checker"}})"}) {
        for (double zoom : {4.0, 4.5}) {
            for (double ratio : {1.0, 2.0}) {
                const Screen screen{{0, 0, zoom, QSize(256, 128)}};
                const QString box =
                    QStringLiteral(R"({"type": "Polygon", "coordinates": [%1]})")
                        .arg(screen.coordinates({{20, 20}, {236, 20}, {236, 108}, {20, 108}, {20, 20}}));
                auto image = still(styleWithSprite(sprite, box, layer), screen, ratio);
                ASSERT_TRUE(image);
                // The checker's 8-pixel squares counted in world pixels at zoom 4 from the world's corner; the tile
                // edges of zoom 4 cross the middle of the view.
                const double scale = std::exp2(zoom - 4);
                const double world4 = 512 * 16;
                long agree = 0, judged = 0;
                for (int y = int(24 * ratio); y < int(104 * ratio); ++y) {
                    for (int x = int(24 * ratio); x < int(232 * ratio); ++x) {
                        const double wx = (x + 0.5) / ratio;
                        const double wy = (y + 0.5) / ratio;
                        const double X = (wx - 128) / scale + world4 / 2;
                        const double Y = (wy - 64) / scale + world4 / 2;
                        // Stay clear of the squares' own edges, where the sampling blends.
                        const double fx = std::fmod(X, 8), fy = std::fmod(Y, 8);
                        if (fx < 1 || fx > 7 || fy < 1 || fy > 7)
                            continue;
                        const bool magenta = (int(std::floor(X / 8)) + int(std::floor(Y / 8))) % 2 != 0;
                        const QRgb p = image->pixel(x, y);
                        const bool isMagenta = qRed(p) > 200 && qBlue(p) > 200 && qGreen(p) < 60;
                        const bool isGreen = qGreen(p) > 120 && qRed(p) < 60 && qBlue(p) < 60;
                        ++judged;
                        agree += magenta ? isMagenta : isGreen;
                    }
                }
                SCOPED_TRACE(std::string(layer) + ", zoom " + std::to_string(zoom) + ", ratio " +
                             std::to_string(ratio));
                save(*image,
                     "veldra_fill_pattern_z" + std::to_string(int(zoom * 10)) + "_r" + std::to_string(int(ratio)));
                ASSERT_GT(judged, 1000);
                EXPECT_GT(double(agree) / judged, 0.995) << agree << " of " << judged;
            }
        }
    }
}

// A line pattern repeats along the line from its first point, across the tile edge it crosses, at its
// logical size at either pixel ratio.
TEST_F(PaintFeaturesFrame, LinePatternsRepeatAlongTheLineAcrossTileEdgesAtEveryRatio) {
    Sprite sprite;
    for (double zoom : {4.0, 4.5}) {
        for (double ratio : {1.0, 2.0}) {
            const Screen screen{{0, 0, zoom, QSize(256, 128)}};
            const QString line = QStringLiteral(R"({"type": "LineString", "coordinates": %1})")
                                     .arg(screen.coordinates({{13, 64}, {248, 64}}));
            auto image =
                still(styleWithSprite(sprite, line,
                                      R"({"id": "l", "type": "line", "source": "s", "layout": {"line-cap": "butt"},
                                                   "paint": {"line-width": 8, "line-pattern": "stripe"}})"),
                      screen, ratio);
            ASSERT_TRUE(image);
            SCOPED_TRACE("zoom " + std::to_string(zoom) + ", ratio " + std::to_string(ratio));
            save(*image, "veldra_line_pattern_z" + std::to_string(int(zoom * 10)) + "_r" + std::to_string(int(ratio)));
            const double period = 16 * std::exp2(zoom - 4);
            long agree = 0, judged = 0;
            for (int y = int(62 * ratio); y < int(66 * ratio); ++y) {
                for (int x = int(14 * ratio); x < int(246 * ratio); ++x) {
                    const double along = std::fmod((x + 0.5) / ratio - 13, period) / period;
                    if (std::abs(along - 0.5) < 0.08 || along < 0.08 || along > 0.92)
                        continue;
                    const QRgb p = image->pixel(x, y);
                    ++judged;
                    agree += along < 0.5 ? (qRed(p) > 200 && qBlue(p) < 60) : (qBlue(p) > 200 && qRed(p) < 60);
                }
            }
            ASSERT_GT(judged, 500);
            EXPECT_GT(double(agree) / judged, 0.99) << agree << " of " << judged;
        }
    }
}

// An offset line on a curve lies where QPainter strokes the parallel curve at that distance: positive
// offsets to the right of the line's direction, negative ones to the left, gap widths split around it.
TEST_F(PaintFeaturesFrame, OffsetLinesOnACurveLieOnTheParallelCurve) {
    const Screen screen{{0, 0, 4, QSize(256, 128)}};
    // Its right side is the outside.
    const QPointF centre(128, 118);
    const double radius = 70;
    const std::vector<QPointF> arc = halfCircle(centre, radius, 48);
    struct Case {
        double offset;
        double gap;
        const char* join;
    };
    for (const Case& c : {Case{0, 0, "miter"}, Case{15, 0, "miter"}, Case{-15, 0, "round"}, Case{25, 8, "bevel"},
                          Case{-30, 6, "miter"}}) {
        auto image =
            still(lineStyle(QStringLiteral(R"({"type": "LineString", "coordinates": %1})").arg(screen.coordinates(arc)),
                            QStringLiteral(R"("line-join": "%1")").arg(c.join),
                            QStringLiteral(R"("line-color": "#000000", "line-width": 12, "line-offset": %1,
                                         "line-gap-width": %2)")
                                .arg(c.offset)
                                .arg(c.gap)),
                  screen);
        ASSERT_TRUE(image);
        QImage reference(image->size(), QImage::Format_ARGB32);
        reference.fill(Qt::transparent);
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 12, Qt::SolidLine, Qt::FlatCap));
        const auto strokeArc = [&](double r) {
            QPainterPath path;
            path.arcMoveTo(QRectF(centre - QPointF(r, r), QSizeF(2 * r, 2 * r)), 0);
            path.arcTo(QRectF(centre - QPointF(r, r), QSizeF(2 * r, 2 * r)), 0, 180);
            painter.drawPath(path);
        };
        if (c.gap == 0) {
            strokeArc(radius + c.offset);
        } else {
            strokeArc(radius + c.offset + (c.gap + 12) / 2);
            strokeArc(radius + c.offset - (c.gap + 12) / 2);
        }
        painter.end();
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", gap " + std::to_string(c.gap));
        save(*image, "veldra_offset_curve_" + std::to_string(int(c.offset)));
        // The ends, where the butt caps meet the bottom rows, are left out: only the curve is judged.
        const QRect curve(0, 0, image->width(), 112);
        EXPECT_GT(vdr::test::intersectionOverUnion(darkAsCoverage(*image).copy(curve), reference.copy(curve)), 0.93);
    }
}

// Joins and caps of a wide line at right, sharp and nearly folded-back corners cover what QPainter strokes with
// the same join and cap. Miters beyond the limit become bevels, as QPainter's miters do not, so they are left out.
TEST_F(PaintFeaturesFrame, JoinsAndCapsAtSharpCornersCoverWhatQPainterStrokes) {
    const Screen screen{{0, 0, 4, QSize(256, 128)}};
    const std::vector<std::vector<QPointF>> shapes = {
        {{30, 20}, {128, 100}, {226, 20}},
        {{20, 30}, {230, 64}, {20, 98}},
        {{40, 100}, {60, 30}, {80, 100}, {100, 30}, {120, 100}, {140, 30}},
    };
    struct Kind {
        const char* name;
        Qt::PenJoinStyle join;
    };
    struct Cap {
        const char* name;
        Qt::PenCapStyle cap;
    };
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        const QString g =
            QStringLiteral(R"({"type": "LineString", "coordinates": %1})").arg(screen.coordinates(shapes[s]));
        for (const Kind& join : {Kind{"bevel", Qt::BevelJoin}, Kind{"round", Qt::RoundJoin}}) {
            for (const Cap& cap :
                 {Cap{"butt", Qt::FlatCap}, Cap{"round", Qt::RoundCap}, Cap{"square", Qt::SquareCap}}) {
                auto image = still(
                    lineStyle(g, QStringLiteral(R"("line-join": "%1", "line-cap": "%2")").arg(join.name, cap.name),
                              R"("line-color": "#000000", "line-width": 14)"),
                    screen);
                ASSERT_TRUE(image);
                QImage reference(image->size(), QImage::Format_ARGB32);
                reference.fill(Qt::transparent);
                QPainter painter(&reference);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(QPen(Qt::black, 14, Qt::SolidLine, cap.cap, join.join));
                painter.drawPolyline(shapes[s].data(), int(shapes[s].size()));
                painter.end();
                SCOPED_TRACE("shape " + std::to_string(s) + ", " + join.name + " join, " + cap.name + " cap");
                EXPECT_GT(vdr::test::intersectionOverUnion(darkAsCoverage(*image), reference), 0.96);
            }
        }
    }
}

// Distance-field icons take icon-color inside their edge and a halo of icon-halo-width logical pixels around
// it, at any icon size and at either pixel ratio (drawn from the @2x sheet there).
TEST_F(PaintFeaturesFrame, DistanceFieldIconsTakeTheirColourAndAHaloOfTheirWidth) {
    SdfSprite sdf;
    const auto red = [](QRgb p) { return qRed(p) > 128 && qBlue(p) < 128 && qGreen(p) < 128; };
    const auto blue = [](QRgb p) { return qBlue(p) > 128 && qRed(p) < 128; };
    const Screen screen{{0, 0, 4, QSize(128, 64)}};
    for (double ratio : {1.0, 2.0}) {
        for (double size : {1.0, 2.0}) {
            auto image = still(pointsStyle(sdf.url(), screen, {{64, 32}},
                                           QStringLiteral(R"({"id": "i", "type": "symbol", "source": "s",
                                               "layout": {"icon-image": "disc", "icon-size": %1},
                                               "paint": {"icon-color": "#ff0000", "icon-halo-color": "#0000ff",
                                                 "icon-halo-width": 3}})")
                                               .arg(size)),
                               screen, ratio);
            ASSERT_TRUE(image);
            SCOPED_TRACE("ratio " + std::to_string(ratio) + ", size " + std::to_string(size));
            const int row = int(32 * ratio);
            const auto inside = runs(*image, row, red);
            const auto halo = runs(*image, row, blue);
            ASSERT_EQ(inside.size(), 1u) << runsOfRow(*image, row, red);
            ASSERT_EQ(halo.size(), 2u) << runsOfRow(*image, row, blue);
            // A disc of radius 6 scaled by the icon size; the halo lies outside it.
            EXPECT_NEAR(inside[0].second, 12 * size * ratio, 1.5);
            EXPECT_NEAR(inside[0].first + inside[0].second / 2.0, 64 * ratio, 1);
            for (const auto& ring : halo)
                EXPECT_NEAR(ring.second, 3 * ratio, 1.5);
            EXPECT_EQ(halo[0].first + halo[0].second, inside[0].first);
            EXPECT_EQ(halo[1].first, inside[0].first + inside[0].second);
        }
    }
}

// Under a pitched camera, circles with pitch scale "map" shrink with their distance from the camera as the map
// does, and those with pitch scale "viewport" keep their screen size, whichever plane they are aligned with.
TEST_F(PaintFeaturesFrame, PitchedCirclesShrinkWithTheMapOrKeepTheirScreenSize) {
    const auto red = [](QRgb p) { return qRed(p) > 128 && qBlue(p) < 128 && qGreen(p) < 128; };
    const Screen screen{{0, 0, 4, QSize(256, 128)}};
    for (const char* align : {"map", "viewport"}) {
        for (const char* scale : {"map", "viewport"}) {
            QString error;
            double farRow = 0, distanceRatio = 0;
            auto image = vdr::test::renderPreparedStill(
                staticSettings(), screen.camera.size, 1,
                [&](QVeldra::Map& map) {
                    map.setStyleJson(pointsStyle({}, screen, {{128, 64}, {128, 10}},
                                                 QStringLiteral(R"({"id": "c", "type": "circle", "source": "s",
                                                 "paint": {"circle-radius": 12, "circle-color": "#ff0000",
                                                   "circle-pitch-alignment": "%1", "circle-pitch-scale": "%2"}})")
                                                     .arg(align, scale)));
                    map.setCoordinateZoom({0, 0}, 4);
                    map.setPitch(55);
                    const QVeldra::Coordinate far{screen.lngLat({128, 10}).y(), 0};
                    farRow = map.pixelForCoordinate(far).y();
                    // How much smaller the map is drawn there than at the centre, across the view.
                    const QPointF left = map.pixelForCoordinate({far.first, -1});
                    const QPointF right = map.pixelForCoordinate({far.first, 1});
                    const QPointF centreLeft = map.pixelForCoordinate({0, -1});
                    const QPointF centreRight = map.pixelForCoordinate({0, 1});
                    distanceRatio = (right.x() - left.x()) / (centreRight.x() - centreLeft.x());
                },
                error);
            ASSERT_TRUE(image) << error.toStdString();
            SCOPED_TRACE(std::string("alignment ") + align + ", scale " + scale);
            const auto widest = [&](int from, int to) {
                int best = 0;
                for (int y = from; y < to; ++y)
                    for (const auto& run : runs(*image, y, red))
                        best = std::max(best, run.second);
                return best;
            };
            const int near = widest(50, 80);
            const int far = widest(int(farRow) - 10, int(farRow) + 10);
            ASSERT_GT(near, 20);
            ASSERT_LT(distanceRatio, 0.85);
            // Within a pixel on either side: the edges fade over a pixel. The two scales differ by six.
            if (std::string(scale) == "map")
                EXPECT_NEAR(far, near * distanceRatio, 2.5);
            else
                EXPECT_NEAR(far, near, 2.5);
        }
    }
}

// Extrusion walls are lit from the light's azimuth, counted from the top of the viewport or from north on the
// map by the light's anchor, and darken towards their foot only with the vertical gradient.
TEST_F(PaintFeaturesFrame, ExtrusionWallsFollowTheLightAnchorAndTheVerticalGradient) {
    const Screen screen{{0, 0, 4, QSize(256, 128)}};
    const QString box = QStringLiteral(R"({"type": "Polygon", "coordinates": [%1]})")
                            .arg(screen.coordinates({{100, 50}, {156, 50}, {156, 90}, {100, 90}, {100, 50}}));
    // The grey of the wall that faces the camera, by rows from its top down.
    const auto wall = [&](const char* light, bool gradient, double bearing) {
        QString error;
        auto image = vdr::test::renderPreparedStill(
            staticSettings(), screen.camera.size, 1,
            [&](QVeldra::Map& map) {
                map.setStyleJson(QStringLiteral(R"({"version": 8, "light": %2,
                "sources": {"s": {"type": "geojson", "data": {"type": "Feature", "properties": {}, "geometry": %1}}},
              "layers": [
                {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
                {"id": "x", "type": "fill-extrusion", "source": "s", "paint": {"fill-extrusion-color": "#808080",
                  "fill-extrusion-height": 300000, "fill-extrusion-vertical-gradient": %3}}]})")
                                     .arg(box, light, gradient ? "true" : "false"));
                map.setCoordinateZoom({0, 0}, 4);
                map.setPitch(50);
                map.setBearing(bearing);
            },
            error);
        EXPECT_TRUE(image) << error.toStdString();
        std::vector<int> greys;
        if (!image)
            return greys;
        // Below the roof, which is the first grey met from the top.
        int y = 0;
        while (y < 128 && qGray(image->pixel(128, y)) > 250)
            ++y;
        const int roof = qGray(image->pixel(128, y));
        while (y < 128 && std::abs(qGray(image->pixel(128, y)) - roof) < 3)
            ++y;
        for (y += 2; y < 128 && qGray(image->pixel(128, y + 2)) < 250; ++y)
            greys.push_back(qGray(image->pixel(128, y)));
        return greys;
    };
    const char* fromNorth = R"({"anchor": "map", "position": [1.15, 30, 30]})";
    const char* fromSouth = R"({"anchor": "map", "position": [1.15, 210, 30]})";
    const char* fromTop = R"({"anchor": "viewport", "position": [1.15, 30, 30]})";
    const char* fromBottom = R"({"anchor": "viewport", "position": [1.15, 210, 30]})";
    // Looking north the camera sees the southern wall; looking south, the northern one.
    const auto lit = wall(fromSouth, false, 0);
    const auto shaded = wall(fromNorth, false, 0);
    ASSERT_GT(lit.size(), 10u);
    ASSERT_GT(shaded.size(), 10u);
    EXPECT_GT(lit.front(), shaded.front() + 20);
    EXPECT_EQ(wall(fromNorth, false, 180).front(), lit.front());
    EXPECT_EQ(wall(fromSouth, false, 180).front(), shaded.front());
    // Viewport light turns with the camera: the wall facing the bottom of the view is lit from there.
    EXPECT_EQ(wall(fromBottom, false, 180).front(), lit.front());
    EXPECT_EQ(wall(fromTop, false, 180).front(), shaded.front());
    // Flat shading without the gradient; with it, the top keeps its light and the foot darkens.
    EXPECT_LE(lit.front() - lit.back(), 1);
    const auto graded = wall(fromSouth, true, 0);
    ASSERT_GT(graded.size(), 10u);
    EXPECT_NEAR(graded.front(), lit.front(), 2);
    EXPECT_LT(graded.back(), lit.back() - 8);
    for (std::size_t i = 1; i < graded.size(); ++i)
        EXPECT_LE(graded[i], graded[i - 1] + 1);
}

// Dashed lines with butt and round caps cover what QPainter strokes with the same dash pattern in line widths:
// round caps round each dash off beyond its length, into the gap.
TEST_F(PaintFeaturesFrame, DashesWithButtAndRoundCapsCoverWhatQPainterStrokes) {
    const Screen screen{{0, 0, 4, QSize(256, 128)}};
    const std::vector<QPointF> line{{13, 40}, {243, 40}, {243, 100}, {13, 100}};
    struct Cap {
        const char* name;
        Qt::PenCapStyle cap;
    };
    for (double width : {6.0, 10.0}) {
        for (const Cap& cap : {Cap{"butt", Qt::FlatCap}, Cap{"round", Qt::RoundCap}}) {
            for (const char* dashes : {"[2, 1]", "[3, 2]", "[1, 3, 2, 2]"}) {
                auto image = still(
                    lineStyle(
                        QStringLiteral(R"({"type": "LineString", "coordinates": %1})").arg(screen.coordinates(line)),
                        QStringLiteral(R"("line-cap": "%1", "line-join": "bevel")").arg(cap.name),
                        QStringLiteral(R"("line-color": "#000000", "line-width": %1,
                                                 "line-dasharray": %2)")
                            .arg(width)
                            .arg(dashes)),
                    screen);
                ASSERT_TRUE(image);
                QImage reference(image->size(), QImage::Format_ARGB32);
                reference.fill(Qt::transparent);
                QPainter painter(&reference);
                painter.setRenderHint(QPainter::Antialiasing);
                QPen pen(Qt::black, width, Qt::CustomDashLine, cap.cap, Qt::BevelJoin);
                QList<qreal> pattern;
                for (const QString& n : QString(dashes).remove('[').remove(']').split(','))
                    pattern << n.trimmed().toDouble();
                pen.setDashPattern(pattern);
                painter.setPen(pen);
                painter.drawPolyline(line.data(), int(line.size()));
                painter.end();
                SCOPED_TRACE(std::string("width ") + std::to_string(width) + ", " + cap.name + " caps, " + dashes);
                save(*image, std::string("veldra_dashes_") + cap.name + std::to_string(int(width)));
                EXPECT_GT(vdr::test::intersectionOverUnion(darkAsCoverage(*image), reference), 0.95);
            }
        }
    }
}

// A line gradient follows the progress along the whole line: on a half circle cut by tile edges, offset to
// either side or split by a gap width, the colour at an angle is the ramp at that angle's share of the arc.
TEST_F(PaintFeaturesFrame, LineGradientsFollowTheProgressAlongACurveAndItsOffsets) {
    const Screen screen{{0, 0, 4, QSize(256, 128)}};
    const QPointF centre(128, 118);
    const double radius = 80;
    const std::vector<QPointF> arc = halfCircle(centre, radius, 64);
    struct Case {
        double offset;
        double gap;
        double at;  // the radius the colour is read at
    };
    for (const Case& c : {Case{0, 0, 80}, Case{12, 0, 92}, Case{-12, 0, 68}, Case{0, 10, 80 + 10}}) {
        const QString style =
            QStringLiteral(R"({"version": 8, "sources": {"s": {"type": "geojson", "lineMetrics": true, "data": {
                "type": "Feature", "properties": {}, "geometry": {"type": "LineString", "coordinates": %1}}}},
              "layers": [
                {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
                {"id": "l", "type": "line", "source": "s", "layout": {"line-cap": "round", "line-join": "round"},
                 "paint": {"line-width": 10, "line-offset": %2, "line-gap-width": %3,
                   "line-gradient": ["interpolate", ["linear"], ["line-progress"], 0, "#ff0000", 1, "#0000ff"]}}]})")
                .arg(screen.coordinates(arc))
                .arg(c.offset)
                .arg(c.gap);
        auto image = still(style, screen);
        ASSERT_TRUE(image);
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", gap " + std::to_string(c.gap));
        for (int k = 1; k < 16; ++k) {
            const double angle = pi * k / 16;
            const QPointF at = centre + c.at * QPointF(std::cos(angle), -std::sin(angle));
            const QColor colour = image->pixelColor(int(at.x()), int(at.y()));
            const double t = double(k) / 16;
            EXPECT_NEAR(colour.red(), 255 * (1 - t), 14) << "angle " << k << "/16";
            EXPECT_NEAR(colour.blue(), 255 * t, 14) << "angle " << k << "/16";
            EXPECT_LT(colour.green(), 20) << "angle " << k << "/16";
        }
    }
}

namespace {

class PaintFeaturesContinuous : public vdr::test::ContinuousMapFixture {};

}  // namespace

// A pattern that changes between zoom levels fades from the old image to the new one and rests on the image of
// the zoom it settles at, zooming in or out, for fills and lines.
TEST_F(PaintFeaturesContinuous, PatternsSteppedByZoomRestOnTheImageOfTheirZoom) {
    Sprite sprite;
    startMap(1, framebuffer());
    const Screen screen{{0, 0, 4.6, QSize(int(size.width), int(size.height))}};
    const QString box =
        QStringLiteral(R"({"type": "Polygon", "coordinates": [%1]})")
            .arg(screen.coordinates({{-200, -200}, {264, -200}, {264, 248}, {-200, 248}, {-200, -200}}));
    map->setStyleJson(styleWithSprite(sprite, box,
                                      R"({"id": "f", "type": "fill", "source": "s", "paint": {
                                          "fill-pattern": ["step", ["zoom"], "stripe", 5, "checker"]}})"));
    // Counts of stripe (red or blue) and checker (green or magenta) pixels.
    const auto classes = [&] {
        const QImage picture = readPixels();
        int stripe = 0, checker = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                stripe += (c.red() > 200 && c.green() < 60 && c.blue() < 60) || (c.blue() > 200 && c.red() < 60);
                checker += (c.green() > 120 && c.red() < 60) || (c.red() > 200 && c.blue() > 200 && c.green() < 60);
            }
        }
        return std::pair{stripe, checker};
    };
    const int all = int(size.width * size.height);
    for (double zoom : {4.6, 5.4, 4.3, 5.8}) {
        map->setCoordinateZoom({0, 0}, zoom);
        ASSERT_TRUE(rest());
        const auto [stripe, checker] = classes();
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        save(readPixels(), "veldra_stepped_pattern_" + std::to_string(int(zoom * 10)));
        if (zoom < 5) {
            EXPECT_GT(stripe, all * 8 / 10);
            EXPECT_EQ(checker, 0);
        } else {
            EXPECT_GT(checker, all * 8 / 10);
            EXPECT_EQ(stripe, 0);
        }
    }
}

// An extrusion stands from its base to its height in metres where a pinhole camera shows those heights: the top
// of the picture is the far edge of the roof, the bottom the foot of the near wall, raised by the base.
TEST_F(PaintFeaturesFrame, ExtrusionsStandFromTheirBaseToTheirHeightWhereAPinholeCameraShowsThem) {
    const Screen screen{{0, 0, 4, QSize(256, 128)}};
    const double north = 54, south = 84;  // rows of the footprint seen from above
    const QString box =
        QStringLiteral(R"({"type": "Polygon", "coordinates": [%1]})")
            .arg(screen.coordinates({{100, north}, {156, north}, {156, south}, {100, south}, {100, north}}));
    // Metres to pixels at the equator, where the box stands.
    const double pixelsPerMetre = screen.worldSize() / 40075016.68557849;
    struct Case {
        double base, height, pitch;
    };
    for (const Case& c :
         {Case{0, 100000, 30}, Case{0, 200000, 50}, Case{60000, 200000, 50}, Case{100000, 150000, 60}}) {
        QString error;
        auto image = vdr::test::renderPreparedStill(
            staticSettings(), screen.camera.size, 1,
            [&](QVeldra::Map& map) {
                map.setStyleJson(QStringLiteral(R"({"version": 8,
                "sources": {"s": {"type": "geojson", "data": {"type": "Feature", "properties": {}, "geometry": %1}}},
              "layers": [
                {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
                {"id": "x", "type": "fill-extrusion", "source": "s", "paint": {"fill-extrusion-color": "#808080",
                  "fill-extrusion-height": %2, "fill-extrusion-base": %3}}]})")
                                     .arg(box)
                                     .arg(c.height)
                                     .arg(c.base));
                map.setCoordinateZoom({0, 0}, 4);
                map.setPitch(c.pitch);
            },
            error);
        ASSERT_TRUE(image) << error.toStdString();
        SCOPED_TRACE("base " + std::to_string(c.base) + ", height " + std::to_string(c.height) + ", pitch " +
                     std::to_string(c.pitch));
        // The camera looks at the centre from 1.5 viewport heights away, tilted towards the top of the view.
        const double d = 1.5 * screen.camera.size.height();
        const double p = c.pitch * pi / 180;
        const auto row = [&](double footprintRow, double metres) {
            const double y = footprintRow - screen.camera.size.height() / 2.0;
            const double z = metres * pixelsPerMetre;
            const double depth = d - y * std::sin(p) - z * std::cos(p);
            return screen.camera.size.height() / 2.0 + d * (y * std::cos(p) - z * std::sin(p)) / depth;
        };
        int top = 0;
        while (top < image->height() && qGray(image->pixel(128, top)) > 200)
            ++top;
        int bottom = image->height() - 1;
        while (bottom > 0 && qGray(image->pixel(128, bottom)) > 200)
            --bottom;
        ASSERT_LT(top, bottom);
        EXPECT_NEAR(top, row(north, c.height), 1.5);
        EXPECT_NEAR(bottom + 1, row(south, c.base), 1.5);
    }
}

// A heatmap's colour is its ramp at the density, the sum of Gaussian kernels of weight x intensity whose sigma
// is a third of the radius, read off here through a ramp from transparent to red over white paper.
TEST_F(PaintFeaturesFrame, HeatmapColoursAreTheRampAtTheKernelSum) {
    const Screen screen{{0, 0, 4, QSize(256, 128)}};
    struct Point {
        QPointF at;
        double weight;
    };
    const std::vector<Point> points{{{70, 60}, 1}, {{90, 70}, 0.5}, {{180, 64}, 2}, {{196, 50}, 0.25}};
    for (double ratio : {1.0, 2.0}) {
        for (const auto& [radius, intensity] : {std::pair{24.0, 0.5}, std::pair{16.0, 1.5}}) {
            QStringList features;
            for (const Point& p : points) {
                const QPointF ll = screen.lngLat(p.at);
                features << QStringLiteral(R"({"type": "Feature", "properties": {"w": %3},
                    "geometry": {"type": "Point", "coordinates": [%1, %2]}})")
                                .arg(ll.x(), 0, 'g', 17)
                                .arg(ll.y(), 0, 'g', 17)
                                .arg(p.weight);
            }
            const QString style = QStringLiteral(R"js({"version": 8, "sources": {"s": {"type": "geojson", "data": {
                "type": "FeatureCollection", "features": [%1]}}},
              "layers": [
                {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
                {"id": "h", "type": "heatmap", "source": "s", "paint": {"heatmap-radius": %2, "heatmap-intensity": %3,
                  "heatmap-weight": ["get", "w"],
                  "heatmap-color": ["interpolate", ["linear"], ["heatmap-density"], 0, "rgba(0, 0, 0, 0)", 1, "#ff0000"]}}]})js")
                                      .arg(features.join(", "))
                                      .arg(radius)
                                      .arg(intensity);
            auto image = still(style, screen, ratio);
            ASSERT_TRUE(image);
            SCOPED_TRACE("ratio " + std::to_string(ratio) + ", radius " + std::to_string(radius) + ", intensity " +
                         std::to_string(intensity));
            const double sigma = radius / 3;
            double worst = 0;
            for (int y = 4; y < 124; y += 5) {
                for (int x = 4; x < 252; x += 5) {
                    // The centre of the device pixel read, in logical pixels.
                    const double cx = (int(x * ratio) + 0.5) / ratio, cy = (int(y * ratio) + 0.5) / ratio;
                    double density = 0;
                    for (const Point& p : points) {
                        const double d2 = std::pow(cx - p.at.x(), 2) + std::pow(cy - p.at.y(), 2);
                        density += p.weight * intensity / std::sqrt(2 * pi) * std::exp(-d2 / (2 * sigma * sigma));
                    }
                    const QRgb pixel = image->pixel(int(x * ratio), int(y * ratio));
                    const double drawn = 1 - qGreen(pixel) / 255.0;
                    worst = std::max(worst, std::abs(drawn - std::min(density, 1.0)));
                    EXPECT_EQ(qRed(pixel), 255);
                }
            }
            EXPECT_LT(worst, 0.035);
        }
    }
}

// Dashes stepped by zoom rest on the dash array of the zoom they settle at, zooming in or out.
TEST_F(PaintFeaturesContinuous, DashesSteppedByZoomRestOnTheArrayOfTheirZoom) {
    startMap(1, framebuffer());
    // Away from the tile edges of these zoom levels, where a clipped line starts its dashes anew.
    const Screen screen{{5, 5.625, 4.6, QSize(int(size.width), int(size.height))}};
    map->setStyleJson(lineStyle(
        QStringLiteral(R"({"type": "LineString", "coordinates": %1})").arg(screen.coordinates({{-300, 24}, {364, 24}})),
        R"("line-cap": "butt")",
        R"("line-color": "#000000", "line-width": 4,
                                   "line-dasharray": ["step", ["zoom"], ["literal", [1, 1]], 5, ["literal", [3, 1]]])"));
    const auto dark = [](QRgb p) { return qGray(p) < 128; };
    for (double zoom : {4.6, 5.4, 4.3, 5.8}) {
        map->setCoordinateZoom({5, 5.625}, zoom);
        ASSERT_TRUE(rest());
        const QImage picture = readPixels();
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        const double unit = 4 * std::exp2(zoom - std::floor(zoom));
        const double dash = (zoom < 5 ? 1 : 3) * unit, period = (zoom < 5 ? 2 : 4) * unit;
        const auto found = runs(picture, 24, dark);
        ASSERT_GE(found.size(), 3u) << runsOfRow(picture, 24, dark);
        // The first and last runs may be cut by the view's edges.
        for (std::size_t i = 1; i + 1 < found.size(); ++i) {
            EXPECT_NEAR(found[i].second, dash, 1.5) << runsOfRow(picture, 24, dark);
            EXPECT_NEAR(found[i + 1].first - found[i].first, period, 1.5) << runsOfRow(picture, 24, dark);
        }
    }
}

// A fill's antialiased outline lies on its edge in fill-outline-color, drawn over the fill, and in the fill
// colour when no outline colour is set; without antialiasing there is none, and a pattern drops an explicit
// outline colour. Which of the two pixels by an edge the outline takes is the driver's, so both are read.
TEST_F(PaintFeaturesFrame, FillOutlinesFollowTheirColourAntialiasingAndPattern) {
    Sprite sprite;
    const Screen screen{{0, 0, 4, QSize(256, 128)}};
    const QString box = QStringLiteral(R"({"type": "Polygon", "coordinates": [%1]})")
                            .arg(screen.coordinates({{20, 20}, {200, 20}, {200, 100}, {20, 100}, {20, 20}}));
    struct Case {
        const char* paint;
        bool redOutline;
        QRgb inside;
    };
    const Case cases[] = {
        {R"("fill-color": "#0000ff", "fill-outline-color": "#ff0000")", true, qRgb(0, 0, 255)},
        {R"("fill-color": "#0000ff")", false, qRgb(0, 0, 255)},
        {R"("fill-color": "#0000ff", "fill-antialias": false, "fill-outline-color": "#ff0000")", false,
         qRgb(0, 0, 255)},
        {R"("fill-color": "#0000ff", "fill-outline-color": "#ff0000", "fill-opacity": 0.5)", true, qRgb(127, 127, 255)},
        {R"("fill-pattern": "checker", "fill-outline-color": "#ff0000")", false, qRgb(255, 0, 255)},
    };
    for (const Case& c : cases) {
        auto image = still(QStringLiteral(R"({"version": 8, "sprite": "%2", "sources": {"s": {"type": "geojson",
            "data": {"type": "Feature", "properties": {}, "geometry": %1}}},
          "layers": [
            {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
            {"id": "f", "type": "fill", "source": "s", "paint": {%3}}]})")
                               .arg(box, sprite.url(), c.paint),
                           screen);
        ASSERT_TRUE(image);
        SCOPED_TRACE(c.paint);
        // How red the pixels by an edge get: red above blue and green.
        const auto reddest = [&](std::initializer_list<QPoint> pixels) {
            int most = 0;
            for (const QPoint& at : pixels) {
                const QRgb p = image->pixel(at);
                most = std::max(most, qRed(p) - std::max(qBlue(p), qGreen(p)));
            }
            return most;
        };
        const int left = reddest({{19, 60}, {20, 60}});
        const int top = reddest({{60, 19}, {60, 20}});
        if (c.redOutline) {
            EXPECT_GT(left, 20);
            EXPECT_GT(top, 20);
        } else {
            EXPECT_LT(left, 10);
            EXPECT_LT(top, 10);
        }
        const QRgb outside = image->pixel(17, 60), inside = image->pixel(22, 61);
        EXPECT_EQ(outside, qRgb(255, 255, 255));
        EXPECT_NEAR(qRed(inside), qRed(c.inside), 3);
        EXPECT_NEAR(qGreen(inside), qGreen(c.inside), 3);
        EXPECT_NEAR(qBlue(inside), qBlue(c.inside), 3);
    }
}
