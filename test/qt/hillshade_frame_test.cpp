#include "frame_reference.hpp"
#include "still_frame.hpp"
#include "support/gl_context_fixture.hpp"

#include <QVeldra/settings.hpp>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int tileSize = 512;
constexpr double coneRadius = 0.06;     // of the world's width
constexpr double coneHeight = 1500000;  // metres: steep enough to see at zoom 1

// Web Mercator's y (0 at the top, 1 at the bottom) of a latitude.
double mercatorY(double latitude) {
    return 0.5 - std::log(std::tan(std::numbers::pi / 4 + latitude * std::numbers::pi / 360)) / (2 * std::numbers::pi);
}

// Two cones at 70 N and 70 S, mirror images of each other across the equator.
double elevation(double u, double v) {
    const double north = mercatorY(70);
    const double d = std::min(std::hypot(u - 0.5, v - north), std::hypot(u - 0.5, v - (1 - north)));
    return std::max(0.0, coneHeight * (1 - d / coneRadius));
}

// Tiles of zoom 0 and 1 in the "ostrel" encoding, sampled at their pixel centres.
void writeTiles(const QString& folder) {
    for (int z = 0; z <= 1; ++z) {
        const int n = 1 << z;
        for (int x = 0; x < n; ++x) {
            for (int y = 0; y < n; ++y) {
                QImage image(tileSize, tileSize, QImage::Format_RGB32);
                for (int py = 0; py < tileSize; ++py) {
                    for (int px = 0; px < tileSize; ++px) {
                        const double u = (x + (px + 0.5) / tileSize) / n;
                        const double v = (y + (py + 0.5) / tileSize) / n;
                        const long code = std::lround((elevation(u, v) + 10000) * 10);
                        image.setPixel(px, py, qRgb(int(code >> 16) & 255, int(code >> 8) & 255, int(code) & 255));
                    }
                }
                QDir().mkpath(folder + QStringLiteral("/%1/%2").arg(z).arg(x));
                ASSERT_TRUE(image.save(folder + QStringLiteral("/%1/%2/%3.png").arg(z).arg(x).arg(y)));
            }
        }
    }
}

using HillshadeFrame = vdr::test::GlContextFixture;

// Light from the west treats north and south alike, so the two cones must shade as mirror images, whichever
// tile row holds them (at zoom 1 the southern one lies in the last row).
TEST_F(HillshadeFrame, ConesMirroredAcrossTheEquatorShadeAsMirrorImages) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    writeTiles(folder.path());
    if (HasFatalFailure())
        return;
    const QString style = QStringLiteral(R"({"version": 8,
      "sources": {"dem": {"type": "raster-dem", "tiles": ["file://%1/{z}/{x}/{y}.png"], "tileSize": %2,
                          "maxzoom": 1, "encoding": "ostrel"}},
      "layers": [{"id": "ground", "type": "background", "paint": {"background-color": "#808080"}},
                 {"id": "shade", "type": "hillshade", "source": "dem",
                  "paint": {"hillshade-illumination-direction": 270, "hillshade-exaggeration": 0.5}}]})")
                              .arg(folder.path())
                              .arg(tileSize);
    // The whole height of the world at zoom 1.
    const vdr::test::FlatCamera camera{0, 0, 1, QSize(512, 1024)};
    QVeldra::Settings settings;
    settings.setMapMode(QVeldra::Settings::Static);
    settings.setContextMode(QVeldra::Settings::UniqueGLContext);
    QString error;
    const auto image = vdr::test::renderStillFrame(settings, style, camera, error);
    ASSERT_TRUE(image.has_value()) << error.toStdString();
    save(*image, "veldra_hillshade_mirrored_cones");

    // The northern cone's pixels beside their mirror images in the south.
    const double worldSize = tileSize * 2.0;
    const double top = camera.size.height() / 2.0 - (0.5 - mercatorY(70)) * worldSize;
    const double radius = coneRadius * worldSize;
    int worst = 0;
    int darkest = 255;
    int brightest = 0;
    for (int y = int(top - radius); y <= int(top + radius); ++y) {
        for (int x = int(256 - radius); x <= int(256 + radius); ++x) {
            if (std::hypot(x + 0.5 - 256, y + 0.5 - top) > radius - 2)
                continue;
            const int north = qGray(image->pixel(x, y));
            const int south = qGray(image->pixel(x, camera.size.height() - 1 - y));
            worst = std::max(worst, std::abs(north - south));
            darkest = std::min(darkest, north);
            brightest = std::max(brightest, north);
        }
    }
    EXPECT_GT(brightest - darkest, 40) << "the cone is shaded, not flat";
    EXPECT_LE(worst, 4) << "the two cones shade alike";
}

}  // namespace
