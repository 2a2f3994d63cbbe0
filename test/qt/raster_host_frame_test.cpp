#include "framebuffer_map.hpp"
#include "still_frame.hpp"
#include "tile_server_map.hpp"

#include "support/log_capture.hpp"

#include <vdr/gl/enums.hpp>
#include <vdr/util/string.hpp>

#include <QVeldra/settings.hpp>

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace vdr::test;

namespace {

const std::string fixtures = std::string(VELDRA_FIXTURES) + "/qt/raster/";

// The picture the world fixture was tiled from: four coloured quadrants of 256 pixels crossed by a white grid
// of two-pixel lines every 32 pixels, at u and v of 0..1 across the world.
QColor worldColour(double u, double v) {
    const int px = std::clamp(int(std::floor(u * 512)), 0, 511);
    const int py = std::clamp(int(std::floor(v * 512)), 0, 511);
    if (px % 32 < 2 || py % 32 < 2)
        return QColor(255, 255, 255);
    static const QColor quadrants[2][2] = {{QColor(220, 40, 40), QColor(40, 170, 40)},
                                           {QColor(40, 70, 220), QColor(230, 200, 30)}};
    return quadrants[py / 256][px / 256];
}

// The world picture as a flat camera over (0, 0) at a zoom would show it, in device pixels.
QImage expectedWorld(const QSize& size, double zoom, double ratio = 1) {
    QImage image(size * ratio, QImage::Format_RGB32);
    const double world = 512 * std::exp2(zoom) * ratio;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y,
                                worldColour(0.5 + (x + 0.5 - image.width() / 2.0) / world,
                                            0.5 + (y + 0.5 - image.height() / 2.0) / world));
    return image;
}

// A raster source over the world fixture with the paint members given, over a white ground.
std::string worldStyle(const std::string& source, const std::string& paint = R"("raster-fade-duration": 0)") {
    return R"({"version": 8, "sources": {"w": )" + source + R"(},
        "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
          {"id": "w", "type": "raster", "source": "w", "paint": {)" +
           paint + "}}]}";
}

// What the raster layer makes of one opaque texel: hue spin, saturation, contrast and the brightness range on the
// straight colour, then the opacity, drawn over white.
QColor adjusted(const QColor& texel, double hue, double saturation, double contrast, double low, double high,
                double opacity) {
    const double h = hue * std::numbers::pi / 180, s = std::sin(h), c = std::cos(h);
    const double w[3] = {(2 * c + 1) / 3, (-std::sqrt(3.0) * s - c + 1) / 3, (std::sqrt(3.0) * s - c + 1) / 3};
    const double in[3] = {texel.redF(), texel.greenF(), texel.blueF()};
    double rgb[3] = {in[0] * w[0] + in[1] * w[1] + in[2] * w[2], in[0] * w[2] + in[1] * w[0] + in[2] * w[1],
                     in[0] * w[1] + in[1] * w[2] + in[2] * w[0]};
    const double average = (in[0] + in[1] + in[2]) / 3;
    const double saturationFactor = saturation > 0 ? 1 - 1 / (1.001 - saturation) : -saturation;
    const double contrastFactor = contrast > 0 ? 1 / (1 - contrast) : 1 + contrast;
    int out[3];
    for (int i = 0; i < 3; ++i) {
        rgb[i] += (average - rgb[i]) * saturationFactor;
        rgb[i] = (rgb[i] - 0.5) * contrastFactor + 0.5;
        const double shown = std::clamp(low + (high - low) * rgb[i], 0.0, 1.0) * opacity + (1 - opacity);
        out[i] = int(std::lround(std::clamp(shown, 0.0, 1.0) * 255));
    }
    return QColor(out[0], out[1], out[2]);
}

// Colours that are none of the world picture's five: what filtering between texels makes.
long blendedPixels(const QImage& image) {
    static const QColor palette[] = {QColor(255, 255, 255), QColor(220, 40, 40), QColor(40, 170, 40),
                                     QColor(40, 70, 220), QColor(230, 200, 30)};
    long count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            const bool known = std::any_of(std::begin(palette), std::end(palette), [&](const QColor& q) {
                return std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) <=
                       9;
            });
            count += known ? 0 : 1;
        }
    return count;
}

// A tile of `side` pixels: the world quadrant's colour, darker on every other texel, so that a picture shows
// whether one texel covers one device pixel or more.
QImage checkerTile(int z, int x, int y, int side) {
    QImage image(side, side, QImage::Format_RGB32);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const double u = (x + (i + 0.5) / side) / (1 << z), v = (y + (j + 0.5) / side) / (1 << z);
            const QColor quadrant = worldColour(u < 0.5 ? 0.1 : 0.9, v < 0.5 ? 0.1 : 0.9);
            image.setPixelColor(i, j, (i + j) % 2 ? quadrant.darker(150) : quadrant);
        }
    return image;
}

// The view of checker tiles of zoom z and `side` pixels at a camera over (0, 0), in device pixels.
QImage expectedChecker(const QSize& size, double zoom, double ratio, int z, int side) {
    QImage image(size * ratio, QImage::Format_RGB32);
    const double world = 512 * std::exp2(zoom) * ratio;
    const int n = 1 << z;
    for (int py = 0; py < image.height(); ++py)
        for (int px = 0; px < image.width(); ++px) {
            const double u = 0.5 + (px + 0.5 - image.width() / 2.0) / world;
            const double v = 0.5 + (py + 0.5 - image.height() / 2.0) / world;
            const int i = int(std::floor(u * n * side)), j = int(std::floor(v * n * side));
            const QColor quadrant = worldColour(u < 0.5 ? 0.1 : 0.9, v < 0.5 ? 0.1 : 0.9);
            image.setPixelColor(px, py, (i + j) % 2 ? quadrant.darker(150) : quadrant);
        }
    return image;
}

std::string pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class RasterHostFrame : public TileServerMap {
protected:
    void SetUp() override {
        TileServerMap::SetUp();
        if (IsSkipped())
            return;
        settings.setMapMode(QVeldra::Settings::Static);
        // The world fixture's tiles by "z/x/y" (rows from the north).
        for (int z = 0; z <= 2; ++z) {
            std::vector<std::pair<int, int>> ids;
            for (int x = 0; x < (1 << z); ++x)
                for (int y = 0; y < (1 << z); ++y)
                    ids.emplace_back(x, y);
            for (auto& tile : readMBTiles(QString::fromStdString(fixtures + "world.mbtiles"), z, ids))
                worldTiles[{tile.z, tile.x, tile.y}] = std::move(tile.data);
        }
        ASSERT_EQ(worldTiles.size(), 21u);
        server.setHandler([this](const HttpTestServer::Request& request) {
            // "/c<side>/z/x/y.png" and "/c<side>/z/x/y@2x.png": checker tiles of that side, twice as wide for @2x.
            for (const int side : {256, 512}) {
                const std::string prefix = "/c" + std::to_string(side);
                int z, x, y;
                char rest[16] = {};
                if (request.target.starts_with(prefix + "/") &&
                    std::sscanf(request.target.c_str() + prefix.size(), "/%d/%d/%d%15s", &z, &x, &y, rest) == 4) {
                    std::lock_guard lock(mutex);
                    if (missingCheckers.count({z, x, y}))
                        return HttpTestServer::status(404);
                    HttpTestServer::Reply reply;
                    reply.body = pngBytes(checkerTile(z, x, y, std::string(rest) == "@2x.png" ? 2 * side : side));
                    reply.hold = z == heldZoom;
                    return reply;
                }
            }
            if (const auto translucent = tileOf(request.target, "/a")) {
                std::lock_guard lock(mutex);
                const auto found = worldTiles.find({translucent->z, translucent->x, translucent->y});
                if (found == worldTiles.end())
                    return HttpTestServer::status(404);
                QImage image =
                    QImage::fromData(QByteArray::fromStdString(found->second)).convertToFormat(QImage::Format_ARGB32);
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        image.setPixel(x, y, (image.pixel(x, y) & 0xffffff) | 0x80000000u);
                HttpTestServer::Reply reply;
                reply.body = pngBytes(image);
                return reply;
            }
            const auto id = tileOf(request.target, "/w");
            std::lock_guard lock(mutex);
            const auto found = id ? worldTiles.find({id->z, id->x, id->y}) : worldTiles.end();
            if (found == worldTiles.end())
                return HttpTestServer::status(404);
            HttpTestServer::Reply reply;
            reply.body = found->second;
            reply.hold = id->z == heldZoom;
            return reply;
        });
    }

    // A still of the style over (0, 0); empty with the reason on failure.
    QImage still(const std::string& style, double zoom, QSize size = QSize(512, 384), double ratio = 1,
                 double bearing = 0) {
        QString error;
        const auto image = renderStillFrame(settings, QString::fromStdString(style), FlatCamera{0, 0, zoom, size},
                                            error, StillTilt{bearing, 0, ratio});
        EXPECT_TRUE(image.has_value()) << error.toStdString();
        return image.value_or(QImage());
    }

    std::string serverSource(const std::string& extra = "") {
        return R"({"type": "raster", "tileSize": 256, "maxzoom": 2)" + extra + R"(, "tiles": [")" +
               server.url("/w/{z}/{x}/{y}.png") + R"("]})";
    }

    // The checker view at zoom 0 over (0, 0), which asks 256-pixel tiles of zoom 1, but for the south-east one,
    // where the zoom-0 tile stands in.
    static QImage expectedStandIn(const QSize& size) {
        QImage expected = expectedChecker(size, 0, 1, 1, 256);
        const QImage parent = expectedChecker(size, 0, 1, 0, 256);
        for (int y = size.height() / 2; y < size.height(); ++y)
            for (int x = size.width() / 2; x < size.width(); ++x)
                expected.setPixel(x, y, parent.pixel(x, y));
        return expected;
    }

    std::mutex mutex;
    std::map<std::tuple<int, int, int>, std::string> worldTiles;
    std::set<std::tuple<int, int, int>> missingCheckers;  // checker tiles answered with 404
    int heldZoom = -1;  // world and checker tiles of this zoom are answered only when the test releases them
};

// The same GDAL tiles drawn from the tile server, an MBTiles archive and a PMTiles archive: each picture is the
// world picture they were cut from, at the tiles' own zoom (1:1) and overzoomed past the last zoom.
TEST_F(RasterHostFrame, ServerMBTilesAndPMTilesShowTheWorldTheyWereCutFrom) {
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"server", serverSource()},
        {"mbtiles", R"({"type": "raster", "tileSize": 256, "url": "mbtiles://)" + fixtures + R"(world.mbtiles"})"},
        {"pmtiles",
         R"({"type": "raster", "tileSize": 256, "url": "pmtiles://file://)" + fixtures + R"(world.pmtiles"})"},
    };
    for (const double zoom : {0.0, 1.0, 2.5}) {
        const QImage expected = expectedWorld(QSize(512, 384), zoom);
        save(expected, "veldra_raster_host_world_expected_z" + vdr::util::toString(zoom));
        for (const auto& [name, source] : sources) {
            SCOPED_TRACE(name + " at zoom " + vdr::util::toString(zoom));
            const QImage picture =
                still(worldStyle(source, R"("raster-fade-duration": 0, "raster-resampling": "nearest")"), zoom);
            save(picture, "veldra_raster_host_world_" + name + "_z" + vdr::util::toString(zoom));
            // Zoom 0 draws the archive's own zoom-1 tiles, which nearest sampling of the GDAL overview thinned;
            // allow the grid lines' edges to fall a pixel aside.
            EXPECT_LE(pixelsBeyond(picture, expected, 6), zoom == 0 ? 512 * 384 / 10 : 512 * 384 / 200);
        }
    }
    // Nothing beyond the archive's last zoom is asked from the server.
    for (const auto& target : targets())
        EXPECT_FALSE(target.starts_with("/w/3/")) << target;
}

// Every paint property of the raster layer, against the layer's colour formula applied to the world picture.
TEST_F(RasterHostFrame, PaintPropertiesAdjustTheTexelsAsTheirFormulaSays) {
    struct Case {
        const char* name;
        double hue, saturation, contrast, low, high, opacity;
    };
    const Case cases[] = {
        {"plain", 0, 0, 0, 0, 1, 1},
        {"opacity", 0, 0, 0, 0, 1, 0.4},
        {"hue", 140, 0, 0, 0, 1, 1},
        {"desaturated", 0, -0.7, 0, 0, 1, 1},
        {"saturated", 0, 0.5, 0, 0, 1, 1},
        {"contrast", 0, 0, 0.6, 0, 1, 1},
        {"flat", 0, 0, -0.5, 0, 1, 1},
        {"brightness", 0, 0, 0, 0.3, 0.8, 1},
        {"everything", 250, -0.3, 0.2, 0.1, 0.9, 0.7},
    };
    const QSize size(256, 192);
    const QImage world = expectedWorld(size, 1);
    // The world's tiles as they are, and with every texel half transparent ("/a" tiles).
    for (const bool translucent : {false, true}) {
        const double alpha = translucent ? 128 / 255.0 : 1;
        const std::string source = translucent ? R"({"type": "raster", "tileSize": 256, "maxzoom": 2, "tiles": [")" +
                                                     server.url("/a/{z}/{x}/{y}.png") + R"("]})"
                                               : serverSource();
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (translucent ? "_translucent" : "");
            SCOPED_TRACE(name);
            using vdr::util::toString;
            const std::string paint =
                R"("raster-fade-duration": 0, "raster-resampling": "nearest", "raster-hue-rotate": )" +
                toString(c.hue) + R"(, "raster-saturation": )" + toString(c.saturation) + R"(, "raster-contrast": )" +
                toString(c.contrast) + R"(, "raster-brightness-min": )" + toString(c.low) +
                R"(, "raster-brightness-max": )" + toString(c.high) + R"(, "raster-opacity": )" + toString(c.opacity);
            const QImage picture = still(worldStyle(source, paint), 1, size);
            QImage expected(size, QImage::Format_RGB32);
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    expected.setPixelColor(x, y,
                                           adjusted(world.pixelColor(x, y), c.hue, c.saturation, c.contrast, c.low,
                                                    c.high, c.opacity * alpha));
            save(picture, "veldra_raster_host_paint_" + name);
            save(expected, "veldra_raster_host_paint_expected_" + name);
            // Half-transparent texels are stored premultiplied in eight bits: their straight colour rounds.
            EXPECT_LE(pixelsBeyond(picture, expected, translucent ? 4 : 3), size.width() * size.height() / 200);
        }
    }
}

// Paint changes on a running map draw what a still of the changed style draws, resampling included, for tiles
// whose drawables are kept from frame to frame.
TEST_F(RasterHostFrame, PaintChangesOnARunningMapDrawAsAStillOfTheChangedStyle) {
    struct Change {
        const char* property;
        QVariant value;
        std::string json;  // the paint member of the changed style, after those of the changes before
    };
    const std::vector<Change> changes = {
        {"raster-resampling", QStringLiteral("linear"), R"("raster-resampling": "linear")"},
        {"raster-resampling", QStringLiteral("nearest"), R"("raster-resampling": "nearest")"},
        {"raster-opacity", 0.5, R"("raster-opacity": 0.5)"},
        {"raster-hue-rotate", 100, R"("raster-hue-rotate": 100)"},
        {"raster-saturation", -0.4, R"("raster-saturation": -0.4)"},
        {"raster-contrast", 0.3, R"("raster-contrast": 0.3)"},
        {"raster-brightness-min", 0.2, R"("raster-brightness-min": 0.2)"},
        {"raster-brightness-max", 0.7, R"("raster-brightness-max": 0.7)"},
    };
    const FlatCamera camera{0, 0, 3.6, QSize(256, 192)};
    const std::string start = R"("raster-fade-duration": 0, "raster-resampling": "nearest")";
    // The stills first: the running map holds the context as its own (a unique GL context).
    std::vector<QImage> expected;
    std::string paint = start;
    for (const Change& change : changes) {
        paint += ", " + change.json;
        expected.push_back(still(worldStyle(serverSource(), paint), camera.zoom, camera.size));
    }
    ASSERT_GT(largestDifference(expected[0], expected[1]), 30) << "the resamplings look alike";
    FramebufferMap map(settings, camera, worldStyle(serverSource(), start));
    map->setTransitionOptions(0);
    ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000));
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change& change = changes[i];
        SCOPED_TRACE(std::string(change.property) + " " + change.json);
        EXPECT_TRUE(map->setPaintProperty(QStringLiteral("w"), QString::fromUtf8(change.property), change.value));
        const long beyond = map.settleOn(expected[i], 5000);
        save(map.picture(), "veldra_raster_host_running_" + std::to_string(i));
        save(expected[i], "veldra_raster_host_running_expected_" + std::to_string(i));
        EXPECT_EQ(beyond, 0);
    }
}

// Paint that depends on the zoom follows the camera of a running map: each zoom draws what a still at that zoom
// draws.
TEST_F(RasterHostFrame, ZoomDependentPaintFollowsTheZoomOfARunningMap) {
    const std::string paint =
        R"("raster-fade-duration": 0, "raster-resampling": "nearest",
           "raster-opacity": ["interpolate", ["linear"], ["zoom"], 0, 0.2, 4, 1],
           "raster-hue-rotate": ["interpolate", ["linear"], ["zoom"], 0, 0, 4, 180],
           "raster-brightness-max": ["step", ["zoom"], 1, 2, 0.5])";
    const QSize size(256, 192);
    const double zooms[] = {0.5, 1.7, 2.2, 3.9};
    std::vector<QImage> expected;
    for (const double zoom : zooms)
        expected.push_back(still(worldStyle(serverSource(), paint), zoom, size));
    ASSERT_GT(largestDifference(expected[0], expected[3]), 30);
    FramebufferMap map(settings, FlatCamera{0, 0, zooms[0], size}, worldStyle(serverSource(), paint));
    for (std::size_t i = 0; i < std::size(zooms); ++i) {
        SCOPED_TRACE(zooms[i]);
        map->setZoom(zooms[i]);
        const long beyond = map.settleOn(expected[i], 5000);
        save(map.picture(), "veldra_raster_host_zoom_paint_" + std::to_string(i));
        EXPECT_EQ(beyond, 0);
    }
}

// While the tiles of a new zoom are on their way, a running map draws the loaded tiles of the zoom before in
// their place: children shrunk when zooming out, parents magnified when zooming in; both show the same world.
TEST_F(RasterHostFrame, LoadedParentsAndChildrenStandInForTilesOnTheirWay) {
    struct Case {
        const char* name;
        double from, to;
        int arriving;  // the zoom of the tiles that `to` asks for
    };
    const QSize size(256, 192);
    for (const Case& c : {Case{"zooming out", 1, 0, 1}, Case{"zooming in", 0, 1, 2}}) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            heldZoom = c.arriving;
        }
        FramebufferMap map(settings, FlatCamera{0, 0, c.from, size},
                           worldStyle(serverSource(), R"("raster-fade-duration": 0, "raster-resampling": "nearest")"));
        ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000));
        const std::size_t before = server.requests().size();
        map->setZoom(c.to);
        ASSERT_TRUE(waitFor([&] { return server.held() >= 4; }, 10000));
        settle(300);
        const QImage standIn = map.picture();
        save(standIn, std::string("veldra_raster_host_stand_in_") + c.name);
        EXPECT_FALSE(map->isFullyLoaded());
        const QImage expected = expectedWorld(size, c.to);
        EXPECT_LE(pixelsBeyond(standIn, expected, 6), size.width() * size.height() / 100);

        // The held tiles in the order they were asked for, each with its own bytes.
        for (const std::string& target : targets(before)) {
            const auto id = tileOf(target, "/w");
            if (!id || id->z != c.arriving)
                continue;
            HttpTestServer::Reply reply;
            {
                std::lock_guard lock(mutex);
                reply.body = worldTiles[{id->z, id->x, id->y}];
            }
            EXPECT_TRUE(server.releaseOne(reply)) << target;
        }
        {
            std::lock_guard lock(mutex);
            heldZoom = -1;
        }
        EXPECT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000));
        settle(200);
        save(map.picture(), std::string("veldra_raster_host_stand_in_arrived_") + c.name);
        EXPECT_LE(pixelsBeyond(map.picture(), expected, 6), size.width() * size.height() / 100);
    }
}

// A parent standing in for a missing tile draws only where no child of it is drawn, whichever arrived first: the
// children keep their own texels, and translucent tiles are not drawn over their parent.
TEST_F(RasterHostFrame, AParentStandingInForAMissingTileDrawsOnlyWhereItsChildrenAreNot) {
    const QSize size(256, 192);
    {
        std::lock_guard lock(mutex);
        missingCheckers = {{1, 1, 1}};
        heldZoom = 0;
    }
    const std::string source = R"({"type": "raster", "tileSize": 256, "maxzoom": 2, "tiles": [")" +
                               server.url("/c256/{z}/{x}/{y}.png") + R"("]})";
    const std::string nearest = R"("raster-fade-duration": 0, "raster-resampling": "nearest")";
    const QImage expected = expectedStandIn(size);
    save(expected, "veldra_raster_host_parent_after_children_expected");
    {
        // The children are drawn before their parent arrives.
        FramebufferMap map(settings, FlatCamera{0, 0, 0, size}, worldStyle(source, nearest));
        ASSERT_TRUE(waitFor([&] { return server.held() >= 1; }, 10000));
        settle(300);
        EXPECT_FALSE(map->isFullyLoaded());
        HttpTestServer::Reply parent;
        parent.body = pngBytes(checkerTile(0, 0, 0, 256));
        EXPECT_TRUE(server.releaseOne(parent));
        ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded(); }, 10000));
        settle(200);
        const QImage picture = map.picture();
        save(picture, "veldra_raster_host_parent_after_children");
        EXPECT_LE(pixelsBeyond(picture, expected, 6), size.width() * size.height() / 100);
    }
    {
        std::lock_guard lock(mutex);
        heldZoom = -1;
    }
    // Half transparent: every place is drawn once, the parent's part too.
    QImage translucent = expected;
    for (int y = 0; y < translucent.height(); ++y)
        for (int x = 0; x < translucent.width(); ++x)
            translucent.setPixelColor(x, y, adjusted(expected.pixelColor(x, y), 0, 0, 0, 0, 1, 0.5));
    const QImage picture = still(worldStyle(source, nearest + R"(, "raster-opacity": 0.5)"), 0, size);
    save(picture, "veldra_raster_host_parent_translucent");
    EXPECT_LE(pixelsBeyond(picture, translucent, 6), size.width() * size.height() / 100);
}

// Magnified past the last zoom, "nearest" keeps the texels' own colours while "linear" blends neighbours.
TEST_F(RasterHostFrame, ResamplingDecidesWhetherMagnifiedTexelsBlend) {
    const QSize size(256, 192);
    const double zoom = 4.3;
    const QImage nearest =
        still(worldStyle(serverSource(), R"("raster-fade-duration": 0, "raster-resampling": "nearest")"), zoom, size);
    const QImage linear =
        still(worldStyle(serverSource(), R"("raster-fade-duration": 0, "raster-resampling": "linear")"), zoom, size);
    save(nearest, "veldra_raster_host_resampling_nearest");
    save(linear, "veldra_raster_host_resampling_linear");
    EXPECT_EQ(blendedPixels(nearest), 0);
    EXPECT_GT(blendedPixels(linear), 200);
    EXPECT_LE(pixelsBeyond(nearest, expectedWorld(size, zoom), 6), size.width() * size.height() / 100);
}

// Tiles of 256 and 512 pixels, and 256-pixel sources asked for "@2x" tiles at pixel ratio 2: one texel is one
// device pixel exactly when the server's tiles are as large as the map draws them.
TEST_F(RasterHostFrame, TileSizesAndRatiosPutOneTexelOnOneDevicePixel) {
    struct Case {
        const char* name;
        int side;         // the source's tile size
        bool ratioToken;  // the URL template holds {ratio}
        double pixelRatio;
        int z, texels;       // the tiles drawn at zoom 1, and their side in texels
        const char* suffix;  // what every tile URL ends with
    };
    const Case cases[] = {
        {"256", 256, false, 1, 2, 256, ".png"},
        {"512", 512, false, 1, 1, 512, ".png"},
        {"256@2x", 256, true, 2, 2, 512, "@2x.png"},
        {"256 at ratio 2 without the token", 256, false, 2, 2, 256, ".png"},
        {"512@2x", 512, true, 2, 1, 1024, "@2x.png"},
    };
    const QSize size(256, 192);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.requests().size();
        const std::string prefix = "/c" + std::to_string(c.side);
        const std::string source =
            R"({"type": "raster", "tileSize": )" + std::to_string(c.side) + R"(, "maxzoom": 6, "tiles": [")" +
            server.url(prefix + "/{z}/{x}/{y}" + (c.ratioToken ? "{ratio}" : "") + ".png") + R"("]})";
        const QImage picture = still(worldStyle(source, R"("raster-fade-duration": 0, "raster-resampling": "nearest")"),
                                     1, size, c.pixelRatio);
        const QImage expected = expectedChecker(size, 1, c.pixelRatio, c.z, c.texels);
        save(picture, std::string("veldra_raster_host_tile_size_") + c.name);
        save(expected, std::string("veldra_raster_host_tile_size_expected_") + c.name);
        EXPECT_LE(pixelsBeyond(picture, expected, 6), picture.width() * picture.height() / 200);
        const auto asked = targets(before);
        EXPECT_FALSE(asked.empty());
        for (const auto& target : asked) {
            EXPECT_TRUE(target.starts_with(prefix + "/" + std::to_string(c.z) + "/")) << target;
            EXPECT_TRUE(
                target.ends_with(std::string("/0") + c.suffix) || target.ends_with(std::string("/1") + c.suffix) ||
                target.ends_with(std::string("/2") + c.suffix) || target.ends_with(std::string("/3") + c.suffix))
                << target;
        }
    }
}

// Below the source's first zoom (zoom 0.4 asks 256-pixel raster tiles of zoom 1.4, rounded to 1) nothing is drawn
// and nothing asked for.
TEST_F(RasterHostFrame, BelowTheFirstZoomNothingIsDrawnOrAsked) {
    const QImage picture = still(worldStyle(serverSource(R"(, "minzoom": 2)")), 0.4, QSize(128, 96));
    save(picture, "veldra_raster_host_below_minzoom");
    QImage white(QSize(128, 96), QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_EQ(pixelsBeyond(picture, white, 0), 0);
    EXPECT_TRUE(targets().empty()) << join(targets());
}

}  // namespace

namespace {

// A tile wider than the driver's largest texture cannot be uploaded: it is left out with an error instead of
// sampling as black over everything beneath it.
TEST_F(RasterHostFrame, ATileWiderThanTheLargestTextureIsLeftOutAndTheGroundStays) {
    vdr::gl::GLint largest = 0;
    gl().glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    ASSERT_GT(largest, 0);
    QImage wide(largest + 1, 2, QImage::Format_RGB32);
    wide.fill(Qt::red);
    const std::string body = pngBytes(wide);
    server.setHandler([body](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        reply.body = body;
        return reply;
    });
    vdr::test::LogCapture log;
    const QImage picture = still(worldStyle(R"({"type": "raster", "tileSize": 256, "maxzoom": 0, "tiles": [")" +
                                            server.url("/wide/{z}/{x}/{y}.png") + R"("]})"),
                                 0, QSize(128, 96));
    save(picture, "veldra_raster_host_too_wide");
    QImage white(QSize(128, 96), QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_EQ(pixelsBeyond(picture, white, 0), 0);
    EXPECT_TRUE(log.contains("larger than the largest texture", "ERROR")) << log.text();
}

}  // namespace
