// Valid but enormous inputs through the public map on a tile server of 127.0.0.1: each case prints
// whether the map finished loading, the longest render() call, the longest stall of the event loop,
// the resident memory before, at its peak and after the map is gone, the requests and the log.
// Built on request (target extreme_inputs); run one case at a time, for example
//   QT_QPA_PLATFORM=xcb scripts/with-display.sh build/extreme_inputs --gtest_filter=ExtremeInput.LongLine
// SIDE and QUALITY set the raster tile's side and PNG quality (100 leaves it uncompressed).
#include "support/event_loop.hpp"
#include "support/log_capture.hpp"
#include "support/protobuf_writer.hpp"
#include "tile_server_map.hpp"

#include <vdr/util/string.hpp>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using QVeldra::Map;
using vdr::test::bytesField;
using vdr::test::HttpTestServer;
using vdr::test::varint;
using vdr::test::varintField;
using vdr::test::zigzag;

namespace {

// Protocol-buffer pieces for hand-made vector tiles.
std::string packed(std::uint32_t field, const std::vector<std::uint32_t>& values) {
    std::string body;
    for (auto v : values)
        body += varint(v);
    return bytesField(field, body);
}
// Geometry commands: each ring or line a MoveTo then LineTo the rest, rings closed.
std::vector<std::uint32_t> commands(const std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>>& parts,
                                    bool close) {
    std::vector<std::uint32_t> out;
    std::int64_t cx = 0, cy = 0;
    for (const auto& part : parts) {
        for (std::size_t i = 0; i < part.size(); ++i) {
            if (i == 0)
                out.push_back((1u << 3) | 1u);
            else if (i == 1)
                out.push_back(std::uint32_t(((part.size() - 1) << 3) | 2u));
            out.push_back(zigzag(part[i].first - cx));
            out.push_back(zigzag(part[i].second - cy));
            cx = part[i].first;
            cy = part[i].second;
        }
        if (close)
            out.push_back((1u << 3) | 7u);
    }
    return out;
}
// type 1 point, 2 line, 3 polygon
std::string feature(int type, const std::vector<std::uint32_t>& geometry) {
    return bytesField(2, varintField(3, std::uint64_t(type)) + packed(4, geometry));
}
std::string layer(const std::string& name, const std::string& features) {
    return bytesField(3, varintField(15, 2) + bytesField(1, name) + features + varintField(5, 4096));
}

long rssKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::string(key).size()));
    return -1;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

class ExtremeInput : public vdr::test::TileServerMap {
protected:
    struct Outcome {
        double longestRender = 0, longestStall = 0, seconds = 0;
        long peakKb = 0, afterKb = 0, beforeKb = 0;
        bool loaded = false;
        std::vector<QString> failures;
    };

    // Serves the body at /t/{z}/{x}/{y}.pbf (only 0/0/0) and runs the style to full load.
    Outcome run(const std::string& style, int timeoutMs = 15000, double zoom = 0) {
        Outcome outcome;
        vdr::test::LogCapture log;
        outcome.beforeKb = rssKb("VmRSS:");
        resetPeak();
        QElapsedTimer total;
        total.start();
        {
            auto map = std::make_unique<Map>(nullptr, settings, QSize(size.width, size.height), 1.0);
            map->setCoordinateZoom(QVeldra::Coordinate(0, 0), zoom);
            map->createRenderer();
            map->updateRenderer(QSize(size.width, size.height), 1.0, framebuffer());
            Map* raw = map.get();
            QObject::connect(raw, &Map::needsRendering, raw, [raw, &outcome] {
                QElapsedTimer t;
                t.start();
                raw->render();
                outcome.longestRender = std::max(outcome.longestRender, t.nsecsElapsed() / 1e6);
            });
            QObject::connect(
                raw, &Map::mapLoadingFailed, raw,
                [&outcome](Map::MapLoadingFailure, const QString& reason) { outcome.failures.push_back(reason); });
            QElapsedTimer tick;
            tick.start();
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&] {
                outcome.longestStall = std::max(outcome.longestStall, tick.nsecsElapsed() / 1e6);
                tick.restart();
            });
            ticker.start(1);
            map->setStyleJson(QString::fromStdString(style));
            outcome.loaded =
                vdr::test::waitFor([&] { return raw->isFullyLoaded() || !outcome.failures.empty(); }, timeoutMs);
            vdr::test::settle(200);
            outcome.peakKb = rssKb("VmHWM:");
            ticker.stop();
        }
        vdr::test::settle(300);
        malloc_trim(0);
        outcome.afterKb = rssKb("VmRSS:");
        outcome.seconds = total.elapsed() / 1000.0;
        std::printf(
            "loaded %d in %.2f s; longest render %.1f ms, stall %.1f ms; RSS before %ld peak %ld after %ld KB\n",
            int(outcome.loaded), outcome.seconds, outcome.longestRender, outcome.longestStall, outcome.beforeKb,
            outcome.peakKb, outcome.afterKb);
        std::printf("  requests: %zu\n", server.requests().size());
        for (const auto& line : log.all())
            std::printf("  log: %s\n", line.substr(0, 300).c_str());
        for (const auto& f : outcome.failures)
            std::printf("  failure: %s\n", f.left(300).toStdString().c_str());
        return outcome;
    }

    // The tile at /t/..., and every glyph range at /fonts/... when glyphs are given.
    void serveTile(std::string body, std::string glyphs = {}) {
        server.setHandler([body = std::move(body), glyphs = std::move(glyphs)](const HttpTestServer::Request& request) {
            HttpTestServer::Reply reply;
            if (request.target.rfind("/t/", 0) == 0)
                reply.body = body;
            else if (!glyphs.empty() && request.target.rfind("/fonts/", 0) == 0)
                reply.body = glyphs;
            else
                return HttpTestServer::status(404);
            return reply;
        });
    }

    std::string vectorStyle(const std::string& layers) {
        return R"({"version": 8, "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" +
               server.url("/t/{z}/{x}/{y}.pbf") + R"("]}}, "layers": [)" + layers + "]}";
    }
};

TEST_F(ExtremeInput, ManyPoints) {
    std::string features;
    for (int i = 0; i < 1000000; ++i)
        features += feature(1, commands({{{i % 4096, (i / 4096) % 4096}}}, false));
    serveTile(layer("p", features));
    features.clear();
    features.shrink_to_fit();
    for (int i = 0; i < 3; ++i)
        run(vectorStyle(R"({"id": "c", "type": "circle", "source": "v", "source-layer": "p"})"));
    save(readPixels(), "extreme_points");
}

TEST_F(ExtremeInput, LongLine) {
    std::vector<std::pair<std::int64_t, std::int64_t>> line;
    for (int i = 0; i < 5000000; ++i)
        line.push_back({i % 4096, (i / 4096) % 2 ? 4095 - i % 4096 : i % 4096});
    serveTile(layer("l", feature(2, commands({line}, false))));
    line.clear();
    line.shrink_to_fit();
    for (int i = 0; i < 2; ++i)
        run(vectorStyle(R"({"id": "l", "type": "line", "source": "v", "source-layer": "l"})"));
}

TEST_F(ExtremeInput, ManyHoles) {
    std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> rings;
    rings.push_back({{0, 0}, {0, 4096}, {4096, 4096}, {4096, 0}, {0, 0}});
    for (int i = 0; i < 100000; ++i) {
        const int x = 4 + (i % 316) * 13, y = 4 + (i / 316) * 13;
        rings.push_back({{x, y}, {x + 5, y}, {x + 5, y + 5}, {x, y + 5}, {x, y}});
    }
    serveTile(layer("a", feature(3, commands(rings, true))));
    run(vectorStyle(R"({"id": "f", "type": "fill", "source": "v", "source-layer": "a"})"));
    save(readPixels(), "extreme_holes");
}

TEST_F(ExtremeInput, FarCoordinates) {
    const std::int64_t far = (std::int64_t(1) << 31) - 1;
    std::string features = feature(2, commands({{{-far, -far}, {far, far}, {-far, far}}}, false)) +
                           feature(3, commands({{{-far, -far}, {far, -far}, {far, far}, {-far, far}}}, true)) +
                           feature(1, commands({{{far, far}}}, false));
    serveTile(layer("x", features));
    run(vectorStyle(R"({"id": "f", "type": "fill", "source": "v", "source-layer": "x"},
        {"id": "l", "type": "line", "source": "v", "source-layer": "x"},
        {"id": "c", "type": "circle", "source": "v", "source-layer": "x"},
        {"id": "s", "type": "symbol", "source": "v", "source-layer": "x", "layout": {"icon-image": "x"}})"));
}

TEST_F(ExtremeInput, ManyTileLayers) {
    std::string layers;
    for (int i = 0; i < 10000; ++i)
        layers += layer("l" + std::to_string(i), feature(1, commands({{{i % 4096, 7}}}, false)));
    serveTile(layers);
    run(vectorStyle(R"({"id": "c", "type": "circle", "source": "v", "source-layer": "l9999"})"));
}

TEST_F(ExtremeInput, ManyStyleLayersAndHugeMatch) {
    std::string layers = R"({"id": "bg", "type": "background"})";
    for (int i = 0; i < 5000; ++i)
        layers +=
            R"(, {"id": "b)" + std::to_string(i) + R"(", "type": "background", "paint": {"background-opacity": 0.01}})";
    std::string match = R"(["match", ["get", "k"])";
    for (int i = 0; i < 100000; ++i)
        match += ", \"k" + std::to_string(i) + "\", \"red\"";
    match += R"(, "blue"])";
    layers += R"(, {"id": "m", "type": "circle", "source": "v", "source-layer": "p", "paint": {"circle-color": )" +
              match + "}}";
    serveTile(layer("p", feature(1, commands({{{5, 5}}}, false))));
    run(vectorStyle(layers));
}

TEST_F(ExtremeInput, DeepExpression) {
    std::string expression = "1";
    for (int i = 0; i < 5000; ++i)
        expression = "[\"+\", 1, " + expression + "]";
    serveTile(layer("p", feature(1, commands({{{5, 5}}}, false))));
    run(vectorStyle(R"({"id": "c", "type": "circle", "source": "v", "source-layer": "p", "paint": {"circle-radius": )" +
                    expression + "}}"));
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string pngOfSize(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(0, 200, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", std::getenv("QUALITY") ? std::atoi(std::getenv("QUALITY")) : -1);
    return bytes.toStdString();
}

TEST_F(ExtremeInput, HugeTextFieldAndManyFontStacks) {
    const std::string glyphs =
        readAll(std::string(VELDRA_FIXTURES) + "/../../examples/data/glyphs/DejaVu Sans Book/0-255.pbf");
    serveTile(layer("p", feature(1, commands({{{2048, 2048}}}, false))), glyphs);
    std::string text(100 * 1024, 'a');
    for (std::size_t i = 7; i < text.size(); i += 8)
        text[i] = ' ';
    std::string stacks;
    for (int i = 0; i < 64; ++i)
        stacks += std::string(i ? ", " : "") + "\"F" + std::to_string(i) + "\"";
    std::string format = R"(["format")";
    for (int i = 0; i < 64; ++i)
        format += R"(, "abcdefgh ", {"text-font": ["literal", ["F)" + std::to_string(i) + R"("]]})";
    format += "]";
    std::string style = R"({"version": 8, "glyphs": ")" + server.url("/fonts/{fontstack}/{range}.pbf") +
                        R"(", "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" +
                        server.url("/t/{z}/{x}/{y}.pbf") + R"("]}}, "layers": [
        {"id": "a", "type": "symbol", "source": "v", "source-layer": "p", "layout": {"text-field": ")" +
                        text +
                        R"(", "text-font": ["DejaVu Sans Book"]}},
        {"id": "b", "type": "symbol", "source": "v", "source-layer": "p", "layout": {"text-field": )" +
                        format + R"(, "text-font": ["DejaVu Sans Book"]}}]})";
    run(style);
}

TEST_F(ExtremeInput, HugeGlyphRange) {
    std::string glyphBytes;
    // 50 MB: one glyph message with a large bitmap, repeated.
    std::string bitmap(30 * 30, 'x');
    std::string glyph = varintField(1, 65) + bytesField(2, bitmap) + varintField(3, 24) + varintField(4, 24) +
                        varintField(5, 0) + varintField(6, 0) + varintField(7, 24);
    std::string stack;
    while (stack.size() < 50u * 1024 * 1024)
        stack += bytesField(3, glyph);
    const std::string body = bytesField(1, bytesField(1, "S") + bytesField(2, "0-255") + stack);
    serveTile(layer("p", feature(1, commands({{{2048, 2048}}}, false))), body);
    run(R"({"version": 8, "glyphs": ")" + server.url("/fonts/{fontstack}/{range}.pbf") +
        R"(", "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" + server.url("/t/{z}/{x}/{y}.pbf") +
        R"("]}}, "layers": [{"id": "a", "type": "symbol", "source": "v", "source-layer": "p", "layout": {"text-field": "AAA", "text-font": ["S"]}}]})");
}

TEST_F(ExtremeInput, HugeSpriteAndIndex) {
    const int side = 16384;
    const std::string png = pngOfSize(side, side);
    std::string index = "{";
    for (int i = 0; i < 20000; ++i)
        index += std::string(i ? "," : "") + "\"i" + std::to_string(i) +
                 "\": {\"x\": " + std::to_string((i % 128) * 128) + ", \"y\": " + std::to_string((i / 128) * 100) +
                 ", \"width\": 128, \"height\": 100, \"pixelRatio\": 1}";
    index += "}";
    std::printf("sprite png %zu bytes, index %zu bytes\n", png.size(), index.size());
    server.setHandler([png, index](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        if (request.target.rfind("/t/", 0) == 0)
            reply.body = layer("p", feature(1, commands({{{2048, 2048}}}, false)));
        else if (request.target == "/sprite.png")
            reply.body = png;
        else if (request.target == "/sprite.json")
            reply.body = index;
        else
            return HttpTestServer::status(404);
        return reply;
    });
    run(R"({"version": 8, "sprite": ")" + server.url("/sprite") +
        R"(", "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" + server.url("/t/{z}/{x}/{y}.pbf") +
        R"("]}}, "layers": [{"id": "a", "type": "symbol", "source": "v", "source-layer": "p", "layout": {"icon-image": "i19999"}}]})");
}

TEST_F(ExtremeInput, HugeRasterTile) {
    const int side = std::getenv("SIDE") ? std::atoi(std::getenv("SIDE")) : 8192;
    const std::string png = pngOfSize(side, side);
    server.setHandler([png](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        reply.body = png;
        return reply;
    });
    run(vdr::test::oneTileStyle(server.url("/r/{z}/{x}/{y}.png")));
}

TEST_F(ExtremeInput, MillionClusteredPoints) {
    std::string data = R"({"type": "FeatureCollection", "features": [)";
    for (int i = 0; i < 1000000; ++i)
        data += std::string(i ? "," : "") +
                R"({"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [)" +
                vdr::util::toString(-180.0 + (i % 1000) * 0.36) + ", " +
                vdr::util::toString(-80.0 + (i / 1000) * 0.16) + "]}}";
    data += "]}";
    server.setHandler([data](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        reply.body = data;
        return reply;
    });
    run(R"({"version": 8, "sources": {"g": {"type": "geojson", "cluster": true, "data": ")" + server.url("/g.json") +
            R"("}}, "layers": [{"id": "c", "type": "circle", "source": "g"}]})",
        120000);
}

}  // namespace
