/*
 * Draws a fill layer from a source whose tiles are answered by callbacks, and compares whole
 * frames with a box that QPainter fills at Web Mercator positions. The fetch and cancel callbacks
 * keep a set of the tiles still wanted, under a mutex, and an answer hands the same geometry to
 * each tile in that set. Frames have to be drawn before there is anything to answer, and drawn
 * again afterwards until the picture arrives. The cases vary the source's deepest zoom and whether
 * the camera moves before the first answer.
 */
#include "support/event_loop.hpp"
#include "support/manual_file_source.hpp"
#include "support/scene_frame.hpp"

#include <vdr/style/layers/generated/background_layer.hpp>
#include <vdr/style/layers/generated/fill_layer.hpp>
#include <vdr/style/sources/custom_geometry_source.hpp>

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <set>

namespace {

using namespace vdr;
using style::CustomGeometrySource;

using CustomGeometryFrames = vdr::test::SceneFrameFixture;

// The ring repeats its first corner at the end, as GeoJSON asks of a closed ring.
GeoJSONValue box(double west, double south, double east, double north) {
    Polygon<double> polygon{{{west, south}, {east, south}, {east, north}, {west, north}, {west, south}}};
    return GeoJSONValue(GeoFeatureCollection{{GeoGeometry(std::move(polygon)), {}, {}}});
}

// The box as QPainter draws it around (0, 0) at the zoom.
QImage reference(double west, double south, double east, double north, int zoom) {
    // The world is 512 pixels wide at zoom 0 and doubles with each zoom, with (0, 0) at the
    // image's centre. At zoom 2 it is 2048 wide, so longitude -20 falls at x = 128 - 113.8 = 14.2
    // and latitude 15 at y = 41.7. Longitude 25 gives 270.2, which the image clips.
    const double world = 512 << zoom;
    const auto x = [&](double longitude) { return 128 + world * longitude / 360; };
    const auto y = [&](double latitude) {
        return 128 - world / (2 * std::numbers::pi) *
                         std::log(std::tan(std::numbers::pi / 4 + latitude * std::numbers::pi / 360));
    };
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRectF(QPointF(x(west), y(north)), QPointF(x(east), y(south))), Qt::red);
    return image;
}

// Red against white shows only in the green channel, and red against an undrawn black pixel only
// in the red one, so both are compared. The second image must be at least as large as the first.
std::size_t differing(const QImage& a, const QImage& b) {
    std::size_t n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += (qRed(a.pixel(x, y)) > 127) != (qRed(b.pixel(x, y)) > 127) ||
                 (qGreen(a.pixel(x, y)) > 127) != (qGreen(b.pixel(x, y)) > 127);
    return n;
}

// The host answers each request from its own thread after the fact and drops the requests it is told to
// cancel; a later answer replaces the picture, also when the source's deepest zoom lies below the camera's
// and when the camera zoomed in before any answer, so that other tiles of the same ids took over.
TEST_F(CustomGeometryFrames, TheHostsAnswersFillTheTilesWhereQPainterDrawsThem) {
    struct Case {
        std::uint8_t maxZoom;
        bool zoomIn;
    };
    for (const Case c : {Case{14, false}, Case{1, false}, Case{1, true}}) {
        const std::uint8_t maxZoom = c.maxZoom;
        // The callbacks hold references to the mutex and the set, so both are declared before the
        // source and outlive it.
        std::mutex mutex;
        std::set<CanonicalTileID> asked;
        CustomGeometrySource::Options options;
        options.fetchTileFunction = [&](const CanonicalTileID& id) {
            std::lock_guard lock(mutex);
            asked.insert(id);
        };
        options.cancelTileFunction = [&](const CanonicalTileID& id) {
            std::lock_guard lock(mutex);
            asked.erase(id);
        };
        options.zoomRange = {0, maxZoom};
        options.tileOptions.tileSize = 512;
        options.tileOptions.clip = true;
        CustomGeometrySource source("custom", options);
        auto files = std::make_shared<vdr::test::ManualFileSource>();
        // The description is loaded before the first frame takes the source's impl, as tiles are
        // not requested without it.
        source.loadDescription(*files);
        style::BackgroundLayer background("bg");
        background.setBackgroundColor(Color{1, 1, 1, 1});
        style::FillLayer fill("fill", "custom");
        fill.setFillColor(Color{1, 0, 0, 1});
        // Without antialiasing the box has hard edges, which suits the reference and the threshold
        // count.
        fill.setFillAntialias(false);

        const auto answerAll = [&](const GeoJSONValue& data) {
            // The lock is held for the whole loop, since a fetch or cancel in between would change
            // the set being walked.
            std::lock_guard lock(mutex);
            for (const auto& id : asked)
                source.setTileData(id, data);
        };

        // Frames until every tile has been asked for, then the first answer, then a second one.
        int zoom = 2;
        const auto frames = [&] {
            for (int i = 0; i < 50; ++i) {
                styleFrame({background.impl(), fill.impl()}, {source.impl()}, {}, {0, 0}, zoom);
                vdr::test::settle(10);
            }
        };
        frames();
        if (c.zoomIn) {
            zoom = 3;
            frames();
        }
        {
            // The inner block releases the lock before the answers below take it again; the mutex
            // is not recursive.
            std::lock_guard lock(mutex);
            ASSERT_FALSE(asked.empty());
            for (const auto& id : asked)
                EXPECT_LE(id.z, std::min<int>(maxZoom, zoom));
        }
        const auto show = [&](double w, double s, double e, double n, const char* name) {
            answerAll(box(w, s, e, n));
            const QImage expected = reference(w, s, e, n, zoom);
            std::size_t off = 0;
            // The answer is given once and shows up some frames later, so frames are repeated
            // until the picture fits or the tries run out. The two boxes differ by far more than
            // 600 pixels, so the first picture cannot pass for the second.
            for (int i = 0; i < 200; ++i) {
                styleFrame({background.impl(), fill.impl()}, {source.impl()}, {}, {0, 0}, zoom);
                off = differing(readFrame(), expected);
                if (off < 600)
                    break;
                vdr::test::settle(10);
            }
            const QImage image = readFrame();
            save(image, std::string("veldra_custom_geometry_") + name + "_" + std::to_string(maxZoom) +
                            (c.zoomIn ? "_in" : ""));
            // Only the box's outline may differ by a pixel.
            EXPECT_LT(off, 600u) << name << " max zoom " << int(maxZoom) << " zoomed in " << c.zoomIn;
        };
        show(-20, -10, 25, 15, "first");
        show(-5, -30, 10, 5, "second");
    }
}

}  // namespace
