#include "framebuffer_map.hpp"
#include "tile_server_map.hpp"

#include <vdr/util/string.hpp>

#include <QPointF>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>

using namespace vdr::test;

namespace {

const QSize viewSize(256, 192);

// An image of two halves, the left one `left` and the right one `right`.
std::string halves(const QColor& left, const QColor& right) {
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(left);
    for (int y = 0; y < 32; ++y)
        for (int x = 32; x < 64; ++x)
            image.setPixelColor(x, y, right);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Four corners as [longitude, latitude] pairs, in the order the image's top left, top right, bottom right and
// bottom left go to.
using Corners = std::array<QPointF, 4>;

QVariantList variantOf(const Corners& corners) {
    QVariantList list;
    for (const QPointF& corner : corners)
        list.append(QVariant(QVariantList{corner.x(), corner.y()}));
    return list;
}

std::string jsonOf(const Corners& corners) {
    std::string out = "[";
    for (std::size_t i = 0; i < 4; ++i)
        out +=
            (i ? ", [" : "[") + vdr::util::toString(corners[i].x()) + ", " + vdr::util::toString(corners[i].y()) + "]";
    return out + "]";
}

// Pixels that disagree with the image drawn on the parallelogram of the corners (projected by the camera): the
// left half's colour, the right half's, or the white ground outside. Pixels within two of an edge or of the line
// between the halves are not judged.
long misplaced(const QImage& picture, const FlatCamera& camera, const Corners& corners, const QColor& left,
               const QColor& right) {
    const QPointF tl = camera.project(corners[0].y(), corners[0].x());
    const QPointF tr = camera.project(corners[1].y(), corners[1].x());
    const QPointF bl = camera.project(corners[3].y(), corners[3].x());
    const QPointF across = tr - tl, down = bl - tl;
    const double det = across.x() * down.y() - across.y() * down.x();
    const double width = std::hypot(across.x(), across.y()), height = std::hypot(down.x(), down.y());
    long count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QPointF p = QPointF(x + 0.5, y + 0.5) - tl;
            const double s = (p.x() * down.y() - p.y() * down.x()) / det;
            const double t = (across.x() * p.y() - across.y() * p.x()) / det;
            const double ds = std::min(std::abs(s), std::abs(s - 1)) * width;
            const double dt = std::min(std::abs(t), std::abs(t - 1)) * height;
            if (ds < 2 || dt < 2 || std::abs(s - 0.5) * width < 2)
                continue;
            const bool inside = s > 0 && s < 1 && t > 0 && t < 1;
            const QColor expected = !inside ? QColor(255, 255, 255) : s < 0.5 ? left : right;
            const QColor seen = picture.pixelColor(x, y);
            if (std::abs(seen.red() - expected.red()) + std::abs(seen.green() - expected.green()) +
                    std::abs(seen.blue() - expected.blue()) >
                12)
                ++count;
        }
    return count;
}

class ImageSourceHostFrame : public TileServerMap {
protected:
    void SetUp() override {
        TileServerMap::SetUp();
        if (IsSkipped())
            return;
        server.setHandler([this](const HttpTestServer::Request& request) {
            std::lock_guard lock(mutex);
            const auto found = images.find(request.target);
            if (found == images.end())
                return HttpTestServer::status(404);
            HttpTestServer::Reply reply;
            reply.body = found->second;
            return reply;
        });
        images["/first.png"] = halves(red, blue);
        images["/second.png"] = halves(QColor(0, 200, 0), QColor(250, 220, 0));
        images["/garbled.png"] = "these bytes are no image";
    }

    void TearDown() override {
        map.reset();
        TileServerMap::TearDown();
    }

    void open(const std::string& style) { map = std::make_unique<FramebufferMap>(settings, camera, style); }

    // Waits until the picture shows the image on the corners; answers the misplaced pixels of the last picture.
    long settleOn(const Corners& corners, const QColor& left, const QColor& right, const std::string& name) {
        long last = -1;
        waitFor(
            [&] {
                if (!(*map)->isFullyLoaded())
                    return false;
                last = misplaced(map->picture(), camera, corners, left, right);
                return last == 0;
            },
            10000);
        save(map->picture(), "veldra_image_source_host_" + name);
        return last;
    }

    const FlatCamera camera{0, 0, 1, viewSize};
    std::mutex mutex;
    std::map<std::string, std::string> images;
    std::unique_ptr<FramebufferMap> map;
};

// A host places an image by its corners, moves it, points it at another image and turns it by listing the
// corners in another order, on a running map; each picture shows the image where its corners project.
TEST_F(ImageSourceHostFrame, AnImageFollowsItsCornersAndItsUrlOnARunningMap) {
    const Corners placed{QPointF(-40, 30), QPointF(40, 30), QPointF(40, -30), QPointF(-40, -30)};
    open(R"({"version": 8, "sources": {"photo": {"type": "image", "url": ")" + server.url("/first.png") +
         R"(", "coordinates": )" + jsonOf(placed) + R"(}},
        "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
          {"id": "photo", "type": "raster", "source": "photo", "paint": {"raster-fade-duration": 0}}]})");
    EXPECT_EQ(settleOn(placed, red, blue, "placed"), 0);

    const Corners moved{QPointF(-10, 50), QPointF(60, 50), QPointF(60, 10), QPointF(-10, 10)};
    (*map)->updateSource("photo", {{"coordinates", variantOf(moved)}});
    EXPECT_EQ(settleOn(moved, red, blue, "moved"), 0);

    (*map)->updateSource("photo", {{"url", QString::fromStdString(server.url("/second.png"))}});
    EXPECT_EQ(settleOn(moved, QColor(0, 200, 0), QColor(250, 220, 0), "repointed"), 0);

    // The image's top edge now runs down the east side: a quarter turn clockwise.
    const Corners turned{QPointF(40, 30), QPointF(40, -30), QPointF(-40, -30), QPointF(-40, 30)};
    (*map)->updateSource("photo", {{"coordinates", variantOf(turned)}});
    EXPECT_EQ(settleOn(turned, QColor(0, 200, 0), QColor(250, 220, 0), "turned"), 0);
}

// A URL that fails, or answers bytes that are no image, draws nothing; pointing the source at a good image then
// draws it.
TEST_F(ImageSourceHostFrame, AFailedImageIsReplacedByRepointingTheSource) {
    const Corners placed{QPointF(-40, 30), QPointF(40, 30), QPointF(40, -30), QPointF(-40, -30)};
    for (const char* broken : {"/missing.png", "/garbled.png"}) {
        SCOPED_TRACE(broken);
        open(R"({"version": 8, "sources": {"photo": {"type": "image", "url": ")" + server.url(broken) +
             R"(", "coordinates": )" + jsonOf(placed) + R"(}},
            "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
              {"id": "photo", "type": "raster", "source": "photo", "paint": {"raster-fade-duration": 0}}]})");
        EXPECT_TRUE(waitFor([&] { return server.requests().size() > 0 && server.requests().back().target == broken; }));
        settle(300);
        const QImage nothing = map->picture();
        save(nothing, std::string("veldra_image_source_host_broken") + (broken + 1));
        EXPECT_EQ(nothing.pixelColor(64, 96), QColor(255, 255, 255));
        (*map)->updateSource("photo", {{"url", QString::fromStdString(server.url("/first.png"))}});
        EXPECT_EQ(settleOn(placed, red, blue, std::string("repaired_") + (broken + 1)), 0);
    }
}

}  // namespace
