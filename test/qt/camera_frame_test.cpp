/*
 * Checks a map's conversion between places and pixels in two steps: first against a hand-written
 * pinhole camera, then against pictures the renderer draws. The table of cameras drives both, with
 * aim() putting a map in a camera's pose and placesInView() choosing what to compare. Because the
 * conversion is judged by independent arithmetic first, the dot test can take its expected pixels
 * from a second, undrawn map. The last test goes back to the pinhole camera for its pixels and for
 * a painted reference. Coordinates are latitude first throughout, while the GeoJSON built here is
 * longitude first.
 */
#include "still_frame.hpp"
#include "support/gl_context_fixture.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QPainter>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double pi = std::numbers::pi;

// Angles are in degrees, margins and size in logical pixels. The name labels failures and, in the
// dot test, becomes part of a saved picture's name.
struct Camera {
    const char* name;
    double latitude, longitude, zoom, bearing, pitch;
    QMargins margins;  // left, top, right, bottom
    QSize size;
};

// Where a pinhole camera shows a place, in logical pixels from the top-left corner. The world is
// 512 * 2^zoom pixels wide; the camera looks at the centre from 1.5 viewport heights away (a
// vertical field of view of 2 * atan(1/3)), tilted by the pitch towards the top of the screen and
// turned by the bearing, with the centre at the focal point of the margins.
QPointF pinhole(const Camera& c, double centreLatitude, double centreLongitude, double latitude, double longitude) {
    // At zoom 3 the world is 4096 pixels wide, so 10 degrees of longitude are about 114 pixels.
    const double worldSize = 512 * std::pow(2.0, c.zoom);
    const auto world = [&](double lat, double lon) {
        // Mercator's y runs off to infinity at the poles. At this limit it is 0 in the north and
        // worldSize in the south, which makes the world a square.
        lat = std::clamp(lat, -85.0511287798066, 85.0511287798066);
        return QPointF(worldSize * (lon + 180) / 360,
                       worldSize * (0.5 - std::log(std::tan(pi / 4 + lat * pi / 360)) / (2 * pi)));
    };
    // The copy of the place nearest the centre.
    longitude += 360 * std::round((centreLongitude - longitude) / 360);
    // x grows to the east and y to the south. The wrap above keeps this short across the
    // antimeridian: seen from 179.5, a place at -179 has become 181, 1.5 degrees to the east.
    const QPointF rel = world(latitude, longitude) - world(centreLatitude, centreLongitude);
    const double b = c.bearing * pi / 180;
    const double p = c.pitch * pi / 180;
    // Turns the offset into screen axes. At bearing 90 a place due east has xr = 0 and a negative
    // yr, so it lands straight above the centre.
    const double xr = rel.x() * std::cos(b) + rel.y() * std::sin(b);
    const double yr = -rel.x() * std::sin(b) + rel.y() * std::cos(b);
    const double distance = 1.5 * c.size.height();
    // Places above the centre are farther away and shrink. With a height of 240, pitch 45 and yr =
    // -100, distance is 360 and depth about 431, so the place shows 59 pixels above the focal
    // point instead of 100. Depth must stay positive: a place behind the camera has no pixel.
    const double depth = distance - yr * std::sin(p);
    const QMargins& m = c.margins;
    // The middle of what the margins leave. Margins of 80 on the left and 40 at the top of 320 x
    // 240 put it at (200, 140) instead of (160, 120).
    const QPointF focal(m.left() + (c.size.width() - m.left() - m.right()) / 2.0,
                        m.top() + (c.size.height() - m.top() - m.bottom()) / 2.0);
    return focal + QPointF(xr * distance / depth, yr * std::cos(p) * distance / depth);
}

// The map may settle on another centre than the one asked for, so a caller that needs the true
// centre reads it back from the map.
void aim(QVeldra::Map& map, const Camera& c) {
    map.setMargins(c.margins);
    map.setCoordinateZoom({c.latitude, c.longitude}, c.zoom);
    map.setBearing(c.bearing);
    map.setPitch(c.pitch);
}

// The dot test picks cameras from here by index, so a new entry belongs at the end: one put in
// earlier would silently change which views that test draws.
const Camera cameras[] = {
    {"flat", 20, 30, 3, 0, 0, {}, QSize(320, 240)},
    {"fractional zoom, turned", -33.9, 151.2, 7.37, 37, 0, {}, QSize(320, 240)},
    {"tilted", 48.2, 16.4, 9.5, 0, 45, {}, QSize(320, 240)},
    {"tilted as far as it goes, turned", 35.7, 139.7, 11.2, -120, 60, {}, QSize(300, 300)},
    {"padded on the left and at the top", 0, 0, 4.6, 20, 30, QMargins(80, 40, 0, 0), QSize(320, 240)},
    {"padded below, tall viewport", 60, -20, 5, 200, 50, QMargins(0, 0, 0, 90), QSize(200, 360)},
    {"at the antimeridian", -5, 179.5, 6, 10, 40, QMargins(0, 0, 50, 0), QSize(320, 240)},
    {"near the Mercator limit", 84, 0, 3, 0, 0, {}, QSize(320, 240)},
};

// Shared by the maps that merely convert, which get no renderer here, and by the stills that are
// drawn.
QVeldra::Settings staticSettings() {
    QVeldra::Settings settings;
    settings.setMapMode(QVeldra::Settings::Static);
    settings.setContextMode(QVeldra::Settings::UniqueGLContext);
    return settings;
}

// Places in view of a camera: its centre and places under a grid of its pixels apart from it.
std::vector<QVeldra::Coordinate> placesInView(QVeldra::Map& map, QSize size) {
    // Ten places: the centre and a 3 x 3 grid. The rows avoid 0.5 so that an unpadded centre is
    // not repeated. At the steepest pitch, 60 degrees, the row at 0.15 looks about 13 degrees
    // further up, still below the horizon. More places would need more colours in the dot test.
    std::vector<QVeldra::Coordinate> places{map.coordinate()};
    for (double fx : {0.2, 0.5, 0.8})
        for (double fy : {0.15, 0.45, 0.9})
            places.push_back(map.coordinateForPixel(QPointF(fx * size.width(), fy * size.height())));
    return places;
}

}  // namespace

// The places come from coordinateForPixel, but an error there cannot hide one in
// pixelForCoordinate: the expected pixel is worked out from the place itself, not from the pixel
// it was taken from.
TEST(CameraConversion, PixelsOfPlacesAreWhereAPinholeCameraShowsThem) {
    for (const Camera& c : cameras) {
        QVeldra::Map map(nullptr, staticSettings(), c.size, 1.0);
        aim(map, c);
        // The pinhole camera uses the pitch asked for, so a map that limited it would make the
        // comparisons below meaningless.
        ASSERT_NEAR(map.pitch(), c.pitch, 1e-9) << c.name;
        // The centre the map settled on (the height constraint may move it): the judge looks from there.
        const QVeldra::Coordinate centre = map.coordinate();
        for (const QVeldra::Coordinate& place : placesInView(map, c.size)) {
            const QPointF expected = pinhole(c, centre.first, centre.second, place.first, place.second);
            const QPointF pixel = map.pixelForCoordinate(place);
            EXPECT_NEAR(pixel.x(), expected.x(), 1e-3) << c.name << " at " << place.first << ", " << place.second;
            EXPECT_NEAR(pixel.y(), expected.y(), 1e-3) << c.name << " at " << place.first << ", " << place.second;
        }
        // The same place a world copy away is drawn at the same pixel.
        const QVeldra::Coordinate east = map.coordinateForPixel(QPointF(0.7 * c.size.width(), 0.6 * c.size.height()));
        const QPointF once = map.pixelForCoordinate(east);
        // 720 degrees are two turns, so a conversion that takes off a single turn still misses by
        // a whole world, 4096 pixels at zoom 3.
        const QPointF twice = map.pixelForCoordinate({east.first, east.second + 720});
        EXPECT_NEAR(once.x(), twice.x(), 1e-6) << c.name;
        EXPECT_NEAR(once.y(), twice.y(), 1e-6) << c.name;
    }
}

// A host's fit: the camera for two corners, with margins, at the bearing and pitch it shows the map with.
TEST(CameraConversion, FittedBoundsLieInsideTheMarginsAndFillThemAtAnyTilt) {
    // a and b are opposite corners. The margins leave a different room in each case, such as 320 x
    // 240 of the 400 x 300 viewport in the first and 280 x 240 in the last.
    const struct Case {
        QVeldra::Coordinate a, b;
        double bearing, pitch;
        QMargins margins;
    } cases[] = {
        {{40, -10}, {50, 20}, 0, 0, QMargins(30, 20, 50, 40)},
        {{40, -10}, {50, 20}, 30, 45, QMargins(30, 20, 50, 40)},
        {{-35, 150}, {-30, 155}, -60, 60, QMargins(0, 100, 0, 0)},
        {{51.4, -0.3}, {51.6, 0.1}, 170, 30, QMargins(120, 0, 0, 60)},
    };
    const QSize size(400, 300);
    for (const Case& c : cases) {
        QVeldra::Map map(nullptr, staticSettings(), size, 1.0);
        map.setMargins(c.margins);
        map.setBearing(c.bearing);
        map.setPitch(c.pitch);
        // The call is given bearing and pitch but no margins, so the map must have its margins
        // before this point.
        const auto [centre, zoom] = map.coordinateZoomForBounds(c.a, c.b, c.bearing, c.pitch);
        map.setCoordinateZoom(centre, zoom);
        ASSERT_NEAR(map.pitch(), c.pitch, 1e-9);
        // Starts inside out so that the first corner sets all four. Both remaining corners of the
        // bounds are needed too, since on a turned map they can be the outermost. Straight edges
        // stay straight in this projection, so the four corners enclose the whole area.
        double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
        for (const QVeldra::Coordinate& corner :
             {c.a, c.b, QVeldra::Coordinate(c.a.first, c.b.second), QVeldra::Coordinate(c.b.first, c.a.second)}) {
            const QPointF p = map.pixelForCoordinate(corner);
            left = std::min(left, p.x()), right = std::max(right, p.x());
            top = std::min(top, p.y()), bottom = std::max(bottom, p.y());
        }
        const QRectF box(QPointF(left, top), QPointF(right, bottom));
        const QRectF room = QRectF(QPointF(0, 0), QSizeF(size)).marginsRemoved(QMarginsF(c.margins));
        const std::string name = std::to_string(c.bearing) + " / " + std::to_string(c.pitch);
        EXPECT_GE(box.left(), room.left() - 1) << name;
        EXPECT_LE(box.right(), room.right() + 1) << name;
        EXPECT_GE(box.top(), room.top() - 1) << name;
        EXPECT_LE(box.bottom(), room.bottom() + 1) << name;
        // Staying inside is not enough, as a fit zoomed too far out would pass the checks above.
        // The box must touch two opposite sides to within a pixel; one pair will do, because its
        // shape rarely matches the room's.
        const bool fillsWidth = box.left() < room.left() + 1 && box.right() > room.right() - 1;
        const bool fillsHeight = box.top() < room.top() + 1 && box.bottom() > room.bottom() - 1;
        EXPECT_TRUE(fillsWidth || fillsHeight)
            << name << ": " << box.left() << ".." << box.right() << " x " << box.top() << ".." << box.bottom();
    }
}

class CameraFrame : public vdr::test::GlContextFixture {};

// Small dots of distinct colours at places the conversion puts all over the viewport: drawn at
// the pixel ratio, each dot's middle must lie where the conversion says, times the ratio.
TEST_F(CameraFrame, DotsAreDrawnWhereThePixelConversionPutsThemAtEveryPixelRatio) {
    // One colour for each place. The two closest, black and the dark green, differ by 160 summed
    // over the channels, far more than the 30 allowed below, so no pixel counts for two dots.
    const QColor colours[] = {QColor(255, 0, 0),   QColor(0, 160, 0),    QColor(0, 0, 255),   QColor(255, 0, 255),
                              QColor(0, 200, 220), QColor(240, 160, 0),  QColor(120, 0, 160), QColor(0, 0, 0),
                              QColor(120, 90, 40), QColor(255, 120, 180)};
    const struct Case {
        const Camera& camera;
        double pixelRatio;
    } cases[] = {{cameras[0], 1}, {cameras[2], 2}, {cameras[3], 3}, {cameras[4], 2}, {cameras[6], 3}, {cameras[5], 1}};
    for (const Case& k : cases) {
        const Camera& c = k.camera;
        // Never drawn: it shares the pose of the map that draws the still and supplies both the
        // places and their expected pixels.
        QVeldra::Map twin(nullptr, staticSettings(), c.size, k.pixelRatio);
        aim(twin, c);
        const std::vector<QVeldra::Coordinate> places = placesInView(twin, c.size);
        // Guards the colours[i] lookups here and in the search below.
        ASSERT_LE(places.size(), std::size(colours));
        QStringList features;
        for (std::size_t i = 0; i < places.size(); ++i) {
            // Longitude goes in first, hence second before first. Seventeen digits carry a double
            // through text unchanged, so rounding adds nothing to the measured offset.
            features << QStringLiteral(R"({"type": "Feature", "properties": {"c": "%1"},
                "geometry": {"type": "Point", "coordinates": [%2, %3]}})")
                            .arg(colours[i].name())
                            .arg(places[i].second, 0, 'g', 17)
                            .arg(places[i].first, 0, 'g', 17);
        }
        // Viewport alignment and scale keep the dots round and equally large under tilt. Lying on
        // the ground they would be foreshortened, and their middle would no longer be the
        // projected place.
        const QString style = QStringLiteral(R"({"version": 8,
          "sources": {"dots": {"type": "geojson", "data": {"type": "FeatureCollection", "features": [%1]}}},
          "layers": [{"id": "ground", "type": "background", "paint": {"background-color": "#ffffff"}},
                     {"id": "dots", "type": "circle", "source": "dots",
                      "paint": {"circle-color": ["get", "c"], "circle-radius": 3,
                                "circle-pitch-alignment": "viewport", "circle-pitch-scale": "viewport"}}]})")
                                  .arg(features.join(QStringLiteral(",")));

        QString error;
        const vdr::test::StillTilt tilt{c.bearing, c.pitch, k.pixelRatio};
        const auto image = vdr::test::renderStillFrame(
            staticSettings(), style, {c.latitude, c.longitude, c.zoom, c.size}, error, tilt, c.margins);
        ASSERT_TRUE(image.has_value()) << c.name << ": " << error.toStdString();
        ASSERT_EQ(image->size(), c.size * k.pixelRatio);

        bool saved = false;
        for (std::size_t i = 0; i < places.size(); ++i) {
            // The conversion answers in logical pixels and the image has device pixels: (160, 120)
            // is looked for at (320, 240) at ratio 2.
            const QPointF expected = twin.pixelForCoordinate(places[i]) * k.pixelRatio;
            // The middle of the pixels of this dot's colour near where it belongs (edges blend with the ground).
            double sumX = 0, sumY = 0;
            int count = 0;
            // Eight logical pixels each way, against a dot radius of 3. At ratio 3 that is 24
            // device pixels around a dot of radius 9, so a misplaced dot is still found and its
            // offset measured.
            const int reach = int(8 * k.pixelRatio);
            for (int y = int(expected.y()) - reach; y <= int(expected.y()) + reach; ++y) {
                for (int x = int(expected.x()) - reach; x <= int(expected.x()) + reach; ++x) {
                    if (x < 0 || y < 0 || x >= image->width() || y >= image->height())
                        continue;
                    const QColor p = image->pixelColor(x, y);
                    const QColor& want = colours[i];
                    // Takes the solid inside of the dot and leaves out blended edges: a red pixel
                    // half covered over white is already about 255 away.
                    if (std::abs(p.red() - want.red()) + std::abs(p.green() - want.green()) +
                            std::abs(p.blue() - want.blue()) <
                        30) {
                        // A pixel's middle lies half a pixel past its index. Columns 10 to 13
                        // average 11.5, yet the strip they cover is centred on 12.
                        sumX += x + 0.5;
                        sumY += y + 0.5;
                        ++count;
                    }
                }
            }
            EXPECT_GT(count, 4) << c.name << ": no dot " << colours[i].name().toStdString() << " near " << expected.x()
                                << ", " << expected.y();
            // Also keeps the division from a zero count when the dot is missing. At ratio 1 a
            // whole dot covers about 28 pixels.
            if (count > 4) {
                EXPECT_NEAR(sumX / count, expected.x(), 0.75) << c.name << " x" << k.pixelRatio;
                EXPECT_NEAR(sumY / count, expected.y(), 0.75) << c.name << " x" << k.pixelRatio;
            }
            // HasFailure looks at the whole test so far, so once one case has failed the later
            // ones save their picture too, one each.
            if (HasFailure() && !saved) {
                save(*image, std::string("veldra_camera_frame_") + c.name);
                saved = true;
            }
        }
    }
}

// Zooming about a point east of the antimeridian leaves the centre itself past 180 degrees of
// longitude. The picture, the pixels of places and the places under pixels must not notice.
TEST_F(CameraFrame, ACentrePastTheAntimeridianDrawsAndConvertsAsItsWrappedTwin) {
    // One rectangle on each side of 180 degrees, neither crossing it, with a white gap of 0.13
    // degrees between them. Losing the world copy on either side would make one colour vanish.
    const struct Patch {
        double south, west, north, east;
        QColor color;
    } patches[] = {{-0.3, 179.72, 0.25, 179.95, QColor(255, 0, 0)}, {-0.25, -179.92, 0.3, -179.55, QColor(0, 0, 255)}};
    QStringList features;
    for (const Patch& p : patches) {
        // The ring repeats its first corner at the end, as GeoJSON requires; arg() fills each
        // repeated marker with the same value.
        features << QStringLiteral(R"({"type": "Feature", "properties": {"c": "%1"}, "geometry": {"type": "Polygon",
            "coordinates": [[[%2, %3], [%4, %3], [%4, %5], [%2, %5], [%2, %3]]]}})")
                        .arg(p.color.name())
                        .arg(p.west, 0, 'g', 17)
                        .arg(p.south, 0, 'g', 17)
                        .arg(p.east, 0, 'g', 17)
                        .arg(p.north, 0, 'g', 17);
    }
    const QString style = QStringLiteral(R"({"version": 8,
      "sources": {"patches": {"type": "geojson", "data": {"type": "FeatureCollection", "features": [%1]}}},
      "layers": [{"id": "ground", "type": "background", "paint": {"background-color": "#ffffff"}},
                 {"id": "patches", "type": "fill", "source": "patches",
                  "paint": {"fill-color": ["get", "c"], "fill-antialias": false}}]})")
                              .arg(features.join(QStringLiteral(",")));

    // Not const: the zoom is replaced by the one the map ends at, and the reference is painted
    // from it later.
    Camera c{"past the antimeridian", 0, 179.6, 6, 20, 30, {}, QSize(320, 240)};
    QVeldra::Coordinate centre;
    QString error;
    const auto image = vdr::test::renderPreparedStill(
        staticSettings(), c.size, 1.0,
        [&](QVeldra::Map& map) {
            map.setStyleJson(style);
            aim(map, c);
            // The anchor is 80 pixels right of the middle, so each step draws the centre east.
            // Together they scale by 3.375, taking zoom 6 to about 7.75 and the centre from 179.6
            // to roughly 180.2.
            for (int i = 0; i < 3; ++i)
                map.scaleBy(1.5, QPointF(240, 120));
            centre = map.coordinate();
            c.zoom = map.zoom();
            // Without this the test could pass while never leaving the ordinary range. A failure
            // here leaves just the lambda, and the still is judged all the same.
            ASSERT_GT(centre.second, 180);
            // Pixels of places in either longitude form, and places under pixels, as a pinhole camera
            // at the wrapped centre has them.
            for (const Patch& p : patches) {
                // Each edge in its own form and a turn away, such as 179.72 and 539.72. pinhole()
                // moves a place to the copy nearest its centre, so both forms expect the same
                // pixel.
                for (double lon : {p.west, p.east, p.west + 360, p.east - 360}) {
                    const QPointF expected = pinhole(c, centre.first, centre.second - 360, p.south, lon);
                    const QPointF pixel = map.pixelForCoordinate({p.south, lon});
                    EXPECT_NEAR(pixel.x(), expected.x(), 1e-3) << lon;
                    EXPECT_NEAR(pixel.y(), expected.y(), 1e-3) << lon;
                    const QVeldra::Coordinate back = map.coordinateForPixel(pixel);
                    EXPECT_NEAR(back.first, p.south, 1e-9) << lon;
                    // Places under pixels come back within -180 to 180 even with the centre beyond
                    // it: 539.72 is expected as 179.72, and -539.55 as -179.55.
                    EXPECT_NEAR(back.second, std::remainder(lon, 360.0), 1e-9) << lon;
                }
            }
        },
        error);
    ASSERT_TRUE(image.has_value()) << error.toStdString();

    QImage reference(c.size, QImage::Format_RGB32);
    reference.fill(Qt::white);
    {
        // The inner scope ends the painter before the reference is read.
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (const Patch& p : patches) {
            // The centre goes in unwrapped here, and pinhole() brings -179.92 to 180.08 beside it.
            // Four corners suffice, since the perspective keeps the edges straight.
            QPolygonF outline;
            for (auto [lat, lon] :
                 {std::pair{p.south, p.west}, {p.south, p.east}, {p.north, p.east}, {p.north, p.west}})
                outline << pinhole(c, centre.first, centre.second, lat, lon);
            painter.setBrush(p.color);
            painter.drawPolygon(outline);
        }
    }
    const auto overlaps =
        vdr::test::classOverlaps(*image, reference, {QColor(255, 0, 0), QColor(0, 0, 255), Qt::white}, 2, 60);
    const int judged = vdr::test::expectClassesCover(overlaps, 400, 0.97);
    EXPECT_EQ(judged, 2);
    if (HasFailure()) {
        save(*image, "veldra_camera_frame_past_antimeridian");
        save(reference, "veldra_camera_frame_past_antimeridian_painted");
    }
}
