#pragma once

#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/http_test_server.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>
#include <QVeldra/utils.hpp>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vdr::test {

inline const QColor red(255, 0, 0), blue(0, 0, 255), white(255, 255, 255), grey(128, 128, 128);

// A small PNG of one colour.
inline std::string pngOf(const QColor& colour) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

inline std::string fixtureTile(const std::string& name) {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/tile/gdal/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TileId {
    int z = -1, x = -1, y = -1;
};

// "<prefix>/z/x/y.png" into its numbers.
inline std::optional<TileId> tileOf(const std::string& target, const std::string& prefix) {
    if (!target.starts_with(prefix))
        return std::nullopt;
    TileId id;
    if (std::sscanf(target.c_str() + prefix.size(), "/%d/%d/%d.png", &id.z, &id.x, &id.y) != 3)
        return std::nullopt;
    return id;
}

// One colour for each tile of zoom 1 (in xyz rows); every other tile grey.
inline QColor colourOf(const TileId& id) {
    if (id.z != 1)
        return grey;
    static const QColor colours[2][2] = {{QColor(255, 0, 0), QColor(0, 255, 0)},
                                         {QColor(0, 0, 255), QColor(255, 255, 0)}};
    return colours[id.y & 1][id.x & 1];
}

// A style of one raster layer over a white ground; `source` is the source object.
inline std::string rasterStyle(const std::string& source) {
    return R"({"version": 8, "sources": {"r": )" + source + R"(},
        "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
          {"id": "r", "type": "raster", "source": "r", "paint": {"raster-fade-duration": 0}}]})";
}

// One raster tile of 512 pixels at zoom 0 from the URL.
inline std::string oneTileStyle(const std::string& url) {
    return rasterStyle(R"({"type": "raster", "tileSize": 512, "maxzoom": 0, "tiles": [")" + url + R"("]})");
}

// Continuous maps on tile servers of the test, drawn into the fixture's
// framebuffer through a cache database of their own.
class TileServerMap : public GlContextFixture {
protected:
    void SetUp() override {
        GlContextFixture::SetUp();
        if (IsSkipped())
            return;
        settings.setCacheDatabasePath(directory.filePath("cache.db"));
        settings.setAssetPath(directory.path());
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
        settings.setMapMode(QVeldra::Settings::Continuous);
    }

    void TearDown() override {
        QVeldra::setNetworkMode(QVeldra::Online);
        GlContextFixture::TearDown();
    }

    // An empty style sets none.
    std::unique_ptr<QVeldra::Map> start(const std::string& style, double zoom,
                                        QVeldra::Coordinate centre = QVeldra::Coordinate(0, 0)) {
        auto map = std::make_unique<QVeldra::Map>(nullptr, settings, QSize(size.width, size.height), 1.0);
        map->setCoordinateZoom(centre, zoom);
        map->createRenderer();
        map->updateRenderer(QSize(size.width, size.height), 1.0, framebuffer());
        QVeldra::Map* raw = map.get();
        QObject::connect(raw, &QVeldra::Map::needsRendering, raw, [raw] { raw->render(); });
        if (!style.empty())
            map->setStyleJson(QString::fromStdString(style));
        return map;
    }

    QColor centre() { return readPixels().pixelColor(size.width / 2, size.height / 2); }

    // The colour of each quarter of the picture: upper left, upper right, lower left, lower right.
    std::vector<QColor> quarters() {
        const QImage pixels = readPixels();
        const int w = size.width, h = size.height;
        return {pixels.pixelColor(w / 4, h / 4), pixels.pixelColor(3 * w / 4, h / 4),
                pixels.pixelColor(w / 4, 3 * h / 4), pixels.pixelColor(3 * w / 4, 3 * h / 4)};
    }

    // At zoom 1 over (0, 0) the quarters show the four tiles of zoom 1.
    bool showsQuadrants() {
        return quarters() ==
               std::vector<QColor>{colourOf({1, 0, 0}), colourOf({1, 1, 0}), colourOf({1, 0, 1}), colourOf({1, 1, 1})};
    }

    // The targets the server saw, from the index on.
    std::vector<std::string> targets(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < server.requests().size(); ++i)
            out.push_back(server.requests()[i].target);
        return out;
    }

    // Qt's HTTP stack now and then sends a GET once more by itself, at once and on a new connection,
    // after a connection closed in the middle of a body, and hands us no answer to it. The requests
    // less such copies: one for the target of an earlier request, on another connection, sooner
    // after it than `ours` (the least time before a retry of ours).
    std::vector<HttpTestServer::Request> requestsLessQtCopies(std::chrono::milliseconds ours) const {
        std::vector<HttpTestServer::Request> out;
        for (const auto& request : server.requests()) {
            const auto earlier =
                std::find_if(out.rbegin(), out.rend(), [&](const auto& kept) { return kept.target == request.target; });
            const bool copy =
                earlier != out.rend() && earlier->peerPort != request.peerPort && request.at - earlier->at < ours;
            if (!copy)
                out.push_back(request);
        }
        return out;
    }

    static std::string join(const std::vector<std::string>& items) {
        std::string out;
        for (const auto& item : items)
            out += item + " ";
        return out;
    }

    HttpTestServer server;
    QTemporaryDir directory;
    QVeldra::Settings settings;
};

}  // namespace vdr::test
