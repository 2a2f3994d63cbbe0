/*
 * Checks that half-transparent layers blend exactly once at each pixel, also where tiles meet.
 * Each style is built so that the right picture is one flat colour. The fixture renders it for
 * every entry of `views`, each on a new map, and compares all pixels with that colour; its base
 * class provides the OpenGL context that the still renderer draws on.
 */
#include "still_frame.hpp"
#include "support/gl_context_fixture.hpp"

#include <QVeldra/settings.hpp>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct View {
    // Goes into failure messages and into the name of the saved picture.
    const char* name;
    // Filled by position in the list below: latitude, longitude, zoom, size. The tilt follows as
    // bearing, pitch, pixel ratio, so {45, 60, 1} is turned by 45 degrees and pitched by 60.
    vdr::test::FlatCamera camera;
    vdr::test::StillTilt tilt;
};

// Fractional zooms put tile edges and parent tiles inside the view; the rest turn, tilt, scale, cross the
// antimeridian or zoom far past the sources' last zoom.
const View views[] = {
    {"fractional", {20, 30, 2.7, QSize(256, 256)}, {}},
    {"fractional east", {-10, 100, 4.3, QSize(256, 256)}, {}},
    {"pitched and turned", {0, 0, 3.2, QSize(256, 256)}, {45, 60, 1}},
    {"pixel ratio 1.5", {5, 5, 2.6, QSize(256, 256)}, {0, 0, 1.5}},
    {"pixel ratio 2", {5, 5, 2.6, QSize(256, 256)}, {0, 0, 2}},
    {"pixel ratio 3", {5, 5, 3.4, QSize(128, 128)}, {0, 0, 3}},
    {"antimeridian", {0, 180, 2.5, QSize(256, 256)}, {}},
    {"overzoomed", {10, 10, 22, QSize(256, 256)}, {}},
    {"overzoomed, pitched", {10, 10, 12.3, QSize(256, 256)}, {30, 40, 1}},
};

// The same opaque image for every tile of zooms 0 to maxZoom.
void writeRasterTiles(const QString& folder, int maxZoom, int tileSize, QColor color) {
    QImage image(tileSize, tileSize, QImage::Format_RGB32);
    image.fill(color);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A failed ASSERT leaves only this function, so the caller has to ask HasFatalFailure before
    // it goes on.
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    for (int z = 0; z <= maxZoom; ++z) {
        // Zoom z has 2^z tiles on a side, so zooms 0 to 4 make 1 + 4 + 16 + 64 + 256 = 341 files,
        // all with the same bytes.
        for (int x = 0; x < (1 << z); ++x) {
            QDir().mkpath(folder + QStringLiteral("/%1/%2").arg(z).arg(x));
            for (int y = 0; y < (1 << z); ++y) {
                QFile file(folder + QStringLiteral("/%1/%2/%3.png").arg(z).arg(x).arg(y));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(png);
            }
        }
    }
}

class TranslucentSeamsFrame : public vdr::test::GlContextFixture {
protected:
    // Every pixel of every view must be `expected`: a seam drawn twice is darker, a gap shows the ground.
    void expectOneColour(const QString& style, QColor expected) {
        QVeldra::Settings settings;
        // The picture comes from a static render, so the map must be in static mode.
        settings.setMapMode(QVeldra::Settings::Static);
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
        for (const View& view : views) {
            QString error;
            const auto image = vdr::test::renderStillFrame(settings, style, view.camera, error, view.tilt);
            // Without a picture the remaining views are skipped, whereas a wrong colour below lets
            // them run on.
            ASSERT_TRUE(image.has_value()) << view.name << ": " << error.toStdString();
            long off = 0;
            QRgb example = 0;
            for (int y = 0; y < image->height(); ++y) {
                for (int x = 0; x < image->width(); ++x) {
                    const QRgb p = image->pixel(x, y);
                    // One step of tolerance per channel allows for rounding: half of 255 is 127.5
                    // and may come out as 127 or 128.
                    if (std::abs(qRed(p) - expected.red()) > 1 || std::abs(qGreen(p) - expected.green()) > 1 ||
                        std::abs(qBlue(p) - expected.blue()) > 1) {
                        // Counts each wrong pixel but keeps the value of the first one only.
                        example = off++ == 0 ? p : example;
                    }
                }
            }
            if (off > 0)
                save(*image, std::string("veldra_translucent_seams_") + view.name);
            EXPECT_EQ(off, 0) << view.name << ": for example #" << std::hex << example;
        }
    }
};

TEST_F(TranslucentSeamsFrame, RasterTilesOf256And512PixelsBlendOnce) {
    for (const int tileSize : {256, 512}) {
        // Made anew for each tile size, so no tile of the other size can be picked up.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        writeRasterTiles(folder.path(), 4, tileSize, QColor(40, 160, 220));
        if (HasFatalFailure())
            return;
        // The folder holds zooms up to 4, matching `maxzoom`, so closer views stretch zoom 4
        // tiles. On the magenta ground the faults stand out: blended once gives about (147, 80,
        // 237), twice about (94, 120, 229), and a gap leaves (255, 0, 255).
        const QString style = QStringLiteral(R"({"version": 8,
          "sources": {"r": {"type": "raster", "tiles": ["file://%1/{z}/{x}/{y}.png"], "tileSize": %2, "maxzoom": 4}},
          "layers": [{"id": "ground", "type": "background", "paint": {"background-color": "#ff00ff"}},
                     {"id": "r", "type": "raster", "source": "r", "paint": {"raster-opacity": 0.5}}]})")
                                  .arg(folder.path())
                                  .arg(tileSize);
        SCOPED_TRACE(tileSize);
        // Half of (40, 160, 220) over (255, 0, 255).
        expectOneColour(style, QColor(147, 80, 237));
    }
}

TEST_F(TranslucentSeamsFrame, AFillAndABackgroundBlendOnce) {
    // The whole world, so that the antimeridian view sees two world copies meet; without the outline, which
    // would mark the polygon's own edge there.
    const QString fill = QStringLiteral(R"({"version": 8,
      "sources": {"f": {"type": "geojson", "data": {"type": "Polygon",
                        "coordinates": [[[-180, -85], [180, -85], [180, 85], [-180, 85], [-180, -85]]]}}},
      "layers": [{"id": "ground", "type": "background", "paint": {"background-color": "#ffffff"}},
                 {"id": "f", "type": "fill", "source": "f",
                  "paint": {"fill-color": "#0000ff", "fill-opacity": 0.5, "fill-antialias": false}}]})");
    const QString background = QStringLiteral(R"({"version": 8, "layers": [
      {"id": "ground", "type": "background", "paint": {"background-color": "#ffffff"}},
      {"id": "b", "type": "background", "paint": {"background-color": "#0000ff", "background-opacity": 0.5}}]})");
    // Half of blue over white.
    {
        // The inner block ends this trace, so failures of the background are not labelled as the
        // fill's.
        SCOPED_TRACE("fill");
        // Red and green drop from 255 to about 127 with one blend and to about 64 with two.
        expectOneColour(fill, QColor(127, 127, 255));
    }
    // Runs even if the fill gave no picture, since a failed ASSERT in the helper returns only from
    // the helper.
    SCOPED_TRACE("background");
    expectOneColour(background, QColor(127, 127, 255));
}

}  // namespace
