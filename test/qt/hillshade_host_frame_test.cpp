#include "framebuffer_map.hpp"
#include "still_frame.hpp"
#include "support/event_loop.hpp"
#include "support/file_contents.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/http_test_server.hpp"

#include <vdr/util/string.hpp>

#include <QVeldra/settings.hpp>

#include <QImage>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace vdr::test;

namespace {

const std::string demFolder = std::string(VELDRA_FIXTURES) + "/qt/raster/dem/";

// The hill's top, 4000 m east and 3000 m south of (0, 0) in Web Mercator metres.
constexpr double earthRadius = 6378137;
const double hillLongitude = 4000 / earthRadius * 180 / std::numbers::pi;
const double hillLatitude =
    (2 * std::atan(std::exp(-3000 / earthRadius)) - std::numbers::pi / 2) * 180 / std::numbers::pi;

// Four zoom-12 tiles around (0, 0); the bounds keep the source from asking for tiles the fixture lacks.
std::string demStyle(const std::string& encoding, int tileSize, const std::string& paint = "") {
    return R"({"version": 8, "sources": {"dem": {"type": "raster-dem", "tileSize": )" + std::to_string(tileSize) +
           R"(, "minzoom": 12, "maxzoom": 12, "encoding": ")" + encoding +
           R"(", "bounds": [-0.08, -0.08, 0.08, 0.08], "tiles": ["file://)" + demFolder + encoding + "/" +
           std::to_string(tileSize) + R"j(/{z}/{x}/{y}.png"]}},
      "layers": [{"id": "ground", "type": "background", "paint": {"background-color": "rgb(128, 128, 128)"}},
                 {"id": "shade", "type": "hillshade", "source": "dem", "paint": {)j" +
           paint + "}}]}";
}

double grey(QRgb pixel) {
    return 0.299 * qRed(pixel) + 0.587 * qGreen(pixel) + 0.114 * qBlue(pixel);
}

// Pearson's correlation of two pictures' grey values.
double correlation(const QImage& a, const QImage& b) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = double(a.width()) * a.height();
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const double p = grey(a.pixel(x, y)), q = grey(b.pixel(x, y));
            sa += p, sb += q, saa += p * p, sbb += q * q, sab += p * q;
        }
    return (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
}

// The screen direction (degrees clockwise from up) in which the pixels brighter than `flat` gather around `centre`.
double litDirection(const QImage& image, QPointF centre, double flat) {
    double sx = 0, sy = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double w = std::max(0.0, grey(image.pixel(x, y)) - flat - 2);
            sx += w * (x + 0.5 - centre.x());
            sy += w * (y + 0.5 - centre.y());
        }
    const double degrees = std::atan2(sx, -sy) * 180 / std::numbers::pi;
    return degrees < 0 ? degrees + 360 : degrees;
}

double angleBetween(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360 - d);
}

// How far the two pixel lines on either side of a tile border (the column before `column` and the column itself,
// likewise for `row`) stand out from the lines beyond them, averaged along the border: a seam is a line of its
// own shade, which the averaging keeps while the noise of 8-bit slopes cancels.
double seamContrast(const QImage& image, int column, int row) {
    auto at = [&](int x, int y) { return grey(image.pixel(x, y)); };
    double across = 0, along = 0;
    for (int y = 0; y < image.height(); ++y)
        across += (at(column - 1, y) + at(column, y)) / 2 -
                  (at(column - 3, y) + at(column - 2, y) + at(column + 1, y) + at(column + 2, y)) / 4;
    for (int x = 0; x < image.width(); ++x)
        along +=
            (at(x, row - 1) + at(x, row)) / 2 - (at(x, row - 3) + at(x, row - 2) + at(x, row + 1) + at(x, row + 2)) / 4;
    return std::max(std::abs(across / image.height()), std::abs(along / image.width()));
}

// The straight RGB of a CSS colour given as three bytes, and its alpha of one.
struct Rgb {
    double r, g, b;
};

// What the two hillshade passes make of the 512 x 512 elevation grid of the four 256-pixel tiles, pixel for
// pixel, over a ground colour: slopes from the eight neighbours stored in eight bits, then lit by the layer's
// light and colours. Neighbours beyond the grid repeat its edge, as the tiles' borders do where no tile is.
QImage shadeByFormula(double exaggeration, double direction, Rgb shadow, Rgb highlight, Rgb accent, Rgb ground) {
    constexpr int side = 512;
    std::vector<double> metres(side * side);
    for (int col = 0; col < 2; ++col)
        for (int row = 0; row < 2; ++row) {
            const QImage tile(QString::fromStdString(demFolder + "ostrel/256/12/" + std::to_string(2047 + col) + "/" +
                                                     std::to_string(2047 + row) + ".png"));
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x) {
                    const QRgb p = tile.pixel(x, y);
                    metres[(row * 256 + y) * side + col * 256 + x] =
                        (qRed(p) * 65536 + qGreen(p) * 256 + qBlue(p)) * 0.1 - 10000;
                }
        }
    const auto at = [&](int x, int y) {
        return metres[std::clamp(y, 0, side - 1) * side + std::clamp(x, 0, side - 1)] / 4;
    };
    // Tiles of zoom 12 from a source whose last zoom is 12.
    const double scale = std::exp2(19.2562 - 12);
    const double pi = std::numbers::pi;
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double a = at(x - 1, y - 1), b = at(x, y - 1), c = at(x + 1, y - 1), d = at(x - 1, y),
                         f = at(x + 1, y), g = at(x - 1, y + 1), h = at(x, y + 1), i = at(x + 1, y + 1);
            double deriv[2] = {((c + 2 * f + i) - (a + 2 * d + g)) / scale,
                               ((g + 2 * h + i) - (a + 2 * b + c)) / scale};
            for (double& v : deriv)
                v = std::lround(std::clamp(v / 2 + 0.5, 0.0, 1.0) * 255) / 255.0 * 2 - 1;
            // The grid lies within a tenth of a degree of the equator.
            const double slope = std::atan(1.25 * std::hypot(deriv[0], deriv[1]));
            const double aspect = deriv[0] != 0 ? std::atan2(deriv[1], -deriv[0]) : pi / 2 * (deriv[1] > 0 ? 1 : -1);
            const double base = 1.875 - exaggeration * 1.75;
            const double scaled =
                exaggeration != 0.5 ? (std::pow(base, slope) - 1) / (std::pow(base, pi / 2) - 1) * pi / 2 : slope;
            const double k = std::clamp(exaggeration * 2, 0.0, 1.0);
            const double azimuth = direction * pi / 180 + pi;
            const double shade = std::abs(std::fmod(std::fmod((aspect + azimuth) / pi + 0.5, 2) + 2, 2) - 1);
            const double accentAlpha = (1 - std::cos(scaled)) * k;
            const double shadeAlpha = std::sin(scaled) * k;
            const auto channel = [&](double s, double l, double ac, double gr) {
                const double lit = (s + (l - s) * shade) * shadeAlpha;
                const double out = ac * accentAlpha * (1 - shadeAlpha) + lit;
                const double alpha = accentAlpha * (1 - shadeAlpha) + shadeAlpha;
                return int(std::lround(std::clamp(out + gr * (1 - alpha), 0.0, 1.0) * 255));
            };
            image.setPixel(x, y,
                           qRgb(channel(shadow.r, highlight.r, accent.r, ground.r),
                                channel(shadow.g, highlight.g, accent.g, ground.g),
                                channel(shadow.b, highlight.b, accent.b, ground.b)));
        }
    return image;
}

class HillshadeHostFrame : public GlContextFixture {
protected:
    void SetUp() override {
        GlContextFixture::SetUp();
        if (IsSkipped())
            return;
        settings.setMapMode(QVeldra::Settings::Static);
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
    }

    QImage still(const std::string& style, const FlatCamera& camera, double bearing = 0) {
        QString error;
        const auto image =
            renderStillFrame(settings, QString::fromStdString(style), camera, error, StillTilt{bearing, 0, 1});
        EXPECT_TRUE(image.has_value()) << error.toStdString();
        return image.value_or(QImage(camera.size, QImage::Format_RGB32));
    }

    QVeldra::Settings settings;
};

// Zoom 11 over (0, 0) shows the four 256-pixel tiles at one screen pixel per DEM pixel, the grid that
// `gdaldem hillshade` shaded: both encodings must shade the hill as GDAL does, lit on the same side.
TEST_F(HillshadeHostFrame, BothEncodingsShadeTheHillAsGdaldemDoes) {
    const QImage reference =
        QImage(QString::fromStdString(demFolder + "gdaldem_hillshade.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(reference.size(), QSize(512, 512));
    const FlatCamera camera{0, 0, 11, QSize(512, 512)};
    const QPointF hill = camera.project(hillLatitude, hillLongitude);
    const double gdalDirection = litDirection(reference, hill, grey(reference.pixel(2, 2)));
    EXPECT_LE(angleBetween(gdalDirection, 335), 15) << gdalDirection;
    QImage pictures[2];
    const char* encodings[] = {"ostrel", "terrarium"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(encodings[i]);
        pictures[i] = still(demStyle(encodings[i], 256), camera);
        save(pictures[i], std::string("veldra_hillshade_host_") + encodings[i]);
        EXPECT_GT(correlation(pictures[i], reference), 0.9);
        const double direction = litDirection(pictures[i], hill, 128);
        EXPECT_LE(angleBetween(direction, gdalDirection), 15) << direction;
        // Shadow and light both show: the hill is not flat.
        const auto [darkest, brightest] = std::minmax_element(
            reinterpret_cast<const QRgb*>(pictures[i].constBits()),
            reinterpret_cast<const QRgb*>(pictures[i].constBits()) + pictures[i].width() * pictures[i].height(),
            [](QRgb a, QRgb b) { return grey(a) < grey(b); });
        EXPECT_LT(grey(*darkest), 110);
        EXPECT_GT(grey(*brightest), 146);
    }
    EXPECT_LE(largestDifference(pictures[0], pictures[1]), 3);
}

// The default look and a coloured, stronger one, pixel for pixel against the two passes' formulas applied to the
// tiles' elevations.
TEST_F(HillshadeHostFrame, ShadingFollowsTheSlopeAndLightFormulas) {
    struct Case {
        const char* name;
        std::string paint;
        double exaggeration, direction;
        Rgb shadow, highlight, accent;
    };
    const Rgb black{0, 0, 0}, white{1, 1, 1};
    const Case cases[] = {
        {"defaults", "", 0.5, 335, black, white, black},
        {"coloured",
         R"j("hillshade-exaggeration": 0.8, "hillshade-illumination-direction": 90,
            "hillshade-shadow-color": "rgb(0, 0, 204)", "hillshade-highlight-color": "rgb(255, 230, 0)",
            "hillshade-accent-color": "rgb(102, 0, 0)")j",
         0.8,
         90,
         {0, 0, 0.8},
         {1, 230 / 255.0, 0},
         {0.4, 0, 0}},
        {"weak", R"("hillshade-exaggeration": 0.2, "hillshade-illumination-direction": 200)", 0.2, 200, black, white,
         black},
    };
    const FlatCamera camera{0, 0, 11, QSize(512, 512)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage picture = still(demStyle("ostrel", 256, c.paint), camera);
        const QImage expected = shadeByFormula(c.exaggeration, c.direction, c.shadow, c.highlight, c.accent,
                                               {128 / 255.0, 128 / 255.0, 128 / 255.0});
        save(picture, std::string("veldra_hillshade_host_formula_") + c.name);
        save(expected, std::string("veldra_hillshade_host_formula_expected_") + c.name);
        EXPECT_LE(pixelsBeyond(picture, expected, 3), 512 * 512 / 500) << pixelsBeyond(picture, expected, 1);
    }
}

// Paint changes on a running map draw what a still of the changed style draws: the slopes prepared once are lit
// anew, and the light turns with the map when anchored to it.
TEST_F(HillshadeHostFrame, PaintChangesOnARunningMapDrawAsAStillOfTheChangedStyle) {
    struct Change {
        const char* property;
        QVariant value;
        std::string json;  // the paint member of the changed style, after those of the changes before
    };
    const std::vector<Change> changes = {
        {"hillshade-illumination-direction", 90, R"("hillshade-illumination-direction": 90)"},
        {"hillshade-exaggeration", 0.9, R"("hillshade-exaggeration": 0.9)"},
        {"hillshade-shadow-color", QStringLiteral("rgb(0, 0, 204)"), R"j("hillshade-shadow-color": "rgb(0, 0, 204)")j"},
        {"hillshade-highlight-color", QStringLiteral("#ffe600"), R"("hillshade-highlight-color": "#ffe600")"},
        {"hillshade-accent-color", QStringLiteral("#660000"), R"("hillshade-accent-color": "#660000")"},
        {"hillshade-illumination-anchor", QStringLiteral("map"), R"("hillshade-illumination-anchor": "map")"},
    };
    const FlatCamera camera{hillLatitude, hillLongitude, 11, QSize(256, 256)};
    const double bearing = 60;
    // The stills first: the running map holds the context as its own (a unique GL context).
    std::vector<QImage> expected;
    std::string paint;
    for (const Change& change : changes) {
        paint += (paint.empty() ? "" : ", ") + change.json;
        expected.push_back(still(demStyle("ostrel", 256, paint), camera, bearing));
    }
    FramebufferMap map(settings, camera, demStyle("ostrel", 256), bearing);
    map->setTransitionOptions(0);
    ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000));
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change& change = changes[i];
        SCOPED_TRACE(change.property);
        EXPECT_TRUE(map->setPaintProperty(QStringLiteral("shade"), QString::fromUtf8(change.property), change.value));
        const long beyond = map.settleOn(expected[i], 5000);
        save(map.picture(), std::string("veldra_hillshade_host_running_") + change.property);
        save(expected[i], std::string("veldra_hillshade_host_running_expected_") + change.property);
        EXPECT_EQ(beyond, 0);
    }
}

// A tile that arrives after its neighbours were shaded: the neighbours take its edge pixels and shade their borders
// again, so the running map ends as the still of all four tiles, without seams.
TEST_F(HillshadeHostFrame, ANeighbourArrivingLateIsShadedIntoTheBordersAlreadyDrawn) {
    const FlatCamera camera{0, 0, 11, QSize(256, 256)};
    const QImage expected = still(demStyle("ostrel", 256), camera);
    HttpTestServer server;
    const std::string late = "/12/2048/2048.png";
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        reply.body = fileContents(demFolder + "ostrel/256" + request.target);
        reply.status = reply.body.empty() ? 404 : 200;
        reply.hold = request.target == late;
        return reply;
    });
    std::string style = demStyle("ostrel", 256);
    const std::string files = "file://" + demFolder + "ostrel/256";
    style.replace(style.find(files), files.size(), server.url(""));
    FramebufferMap map(settings, camera, style);
    ASSERT_TRUE(waitFor([&] { return server.held() == 1; }, 10000));
    settle(500);
    save(map.picture(), "veldra_hillshade_host_late_before");
    EXPECT_FALSE(map->isFullyLoaded());
    HttpTestServer::Reply reply;
    reply.body = fileContents(demFolder + "ostrel/256" + late);
    ASSERT_TRUE(server.releaseOne(reply));
    const long beyond = map.settleOn(expected, 10000);
    const QImage after = map.picture();
    save(after, "veldra_hillshade_host_late_after");
    EXPECT_EQ(beyond, 0);
    EXPECT_LE(seamContrast(after, 128, 128), 0.5);
}

// The light's direction on the screen: "map" turns it with the map, "viewport" keeps it on the screen, at
// any bearing. The hill is in the middle of the view, so turning the map only turns the light.
TEST_F(HillshadeHostFrame, TheLightTurnsWithTheMapOnlyWhenAnchoredToIt) {
    struct Case {
        const char* anchor;
        double direction, bearing, screenDirection;
    };
    const Case cases[] = {
        {"viewport", 335, 0, 335}, {"viewport", 335, 90, 335}, {"viewport", 90, 200, 90}, {"map", 335, 0, 335},
        {"map", 335, 90, 245},     {"map", 90, 200, 250},      {"map", 200, 30, 170},
    };
    const FlatCamera camera{hillLatitude, hillLongitude, 11, QSize(384, 384)};
    for (const Case& c : cases) {
        const std::string name =
            std::string(c.anchor) + "_" + vdr::util::toString(c.direction) + "_at_" + vdr::util::toString(c.bearing);
        SCOPED_TRACE(name);
        const QImage picture =
            still(demStyle("ostrel", 256,
                           R"("hillshade-illumination-anchor": ")" + std::string(c.anchor) +
                               R"(", "hillshade-illumination-direction": )" + vdr::util::toString(c.direction)),
                  camera, c.bearing);
        save(picture, "veldra_hillshade_host_light_" + name);
        const double direction = litDirection(picture, QPointF(192, 192), 128);
        EXPECT_LE(angleBetween(direction, c.screenDirection), 12) << direction;
    }
}

// Tiles shade their edges from their neighbours' pixels: no seam shows where the four tiles meet, at either
// tile size, magnified or not, and overzoomed past the last zoom.
TEST_F(HillshadeHostFrame, NoSeamWhereTheTilesMeet) {
    struct Case {
        int tileSize;
        double zoom;
    };
    for (const Case c : {Case{256, 11}, Case{256, 12}, Case{256, 14.3}, Case{512, 12}, Case{512, 12.5}}) {
        const std::string name = vdr::util::toString(c.tileSize) + "_z" + vdr::util::toString(c.zoom);
        SCOPED_TRACE(name);
        const QImage picture = still(demStyle("ostrel", c.tileSize), FlatCamera{0, 0, c.zoom, QSize(384, 384)});
        save(picture, "veldra_hillshade_host_seams_" + name);
        EXPECT_LE(seamContrast(picture, 192, 192), 0.5);
        // The hill shows.
        double darkest = 255, brightest = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                darkest = std::min(darkest, grey(picture.pixel(x, y)));
                brightest = std::max(brightest, grey(picture.pixel(x, y)));
            }
        EXPECT_GT(brightest - darkest, 3);
    }
}

}  // namespace
