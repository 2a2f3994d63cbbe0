// Valid but enormous inputs through the public map on a tile server of 127.0.0.1: each case prints
// whether the map finished loading, the longest render() call, the longest stall of the event loop,
// the resident memory before, at its peak and after the map is gone, the requests and the log.
// Built on request (target extreme_inputs); run one case at a time, for example
//   QT_QPA_PLATFORM=xcb scripts/with-display.sh build/extreme_inputs --gtest_filter=ExtremeInput.LongLine
// SIDE and QUALITY set the raster tile's side (HEIGHT its height when not square) and PNG quality (100 leaves it
// uncompressed), DEPTH the nesting of the deep expression, CLUSTER (set) clusters the million GeoJSON points.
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
#include <cmath>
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
    // The values stand back to back under one key and one length, without keys of their own.
    std::string body;
    for (auto v : values)
        body += varint(v);
    return bytesField(field, body);
}
// Geometry commands: each ring or line a MoveTo then LineTo the rest, rings closed.
std::vector<std::uint32_t> commands(const std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>>& parts,
                                    bool close) {
    // Coordinates are written as zigzag steps from the previous point. The single point (5, 5)
    // gives 9, 10, 10, and the line from (0, 0) to (10, 0) gives 9, 0, 0, 10, 20, 0.
    std::vector<std::uint32_t> out;
    // The cursor lives outside the loop over the parts, because the first step of a new part is
    // measured from the last point of the one before.
    std::int64_t cx = 0, cy = 0;
    for (const auto& part : parts) {
        // A MoveTo of one point opens the part, and before the second point comes one LineTo that
        // counts all the rest. A part of one point gets no LineTo.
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
        // Closing takes no coordinates and leaves the cursor where it was, so cx and cy stay
        // unchanged.
        if (close)
            out.push_back((1u << 3) | 7u);
    }
    return out;
}
// type 1 point, 2 line, 3 polygon
std::string feature(int type, const std::vector<std::uint32_t>& geometry) {
    // The text already has its key and length, so the features of a layer are simply strung
    // together. No id and no properties are written.
    return bytesField(2, varintField(3, std::uint64_t(type)) + packed(4, geometry));
}
// Takes features already joined by the caller. The side of 4096 units is the one the coordinates
// in the tests are made for.
std::string layer(const std::string& name, const std::string& features) {
    return bytesField(3, varintField(15, 2) + bytesField(1, name) + features + varintField(5, 4096));
}

// Finds the line that starts with the key, such as "VmRSS:", and reads the number after it. stol
// skips the blanks before it and stops at the unit. A key that isn't there gives -1.
long rssKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::string(key).size()));
    return -1;
}
// On Linux, writing 5 here sets the peak resident size, VmHWM, back to the present size. The
// temporary stream is closed at the end of the statement, so the write has happened when the
// function returns.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The fixture for all cases. A test first gives the server something to answer with, then calls
// run with a style that points to it. The measurements are printed for a person to read, and the
// tests ignore the returned outcome.
class ExtremeInput : public vdr::test::TileServerMap {
protected:
    // Render and stall times are in milliseconds, the Kb values come from /proc, and the two heap
    // values are bytes, divided by 1024 only when printed.
    struct Outcome {
        double longestRender = 0, longestStall = 0, seconds = 0;
        long peakKb = 0, afterKb = 0, beforeKb = 0;
        std::size_t heapLoaded = 0, heapAfter = 0;
        bool loaded = false;
        std::vector<QString> failures;
    };

    // Serves the body at /t/{z}/{x}/{y}.pbf (only 0/0/0) and runs the style to full load.
    // `drive` runs once the style is set (data to replace, a camera to move).
    Outcome run(const std::string& style, int timeoutMs = 15000, double zoom = 0,
                const std::function<void(Map&)>& drive = {}) {
        Outcome outcome;
        vdr::test::LogCapture log;
        // Taken before the map exists, and the peak is reset right after it, so that the peak of
        // an earlier run in the same process doesn't show up in this one.
        outcome.beforeKb = rssKb("VmRSS:");
        resetPeak();
        QElapsedTimer total;
        total.start();
        {
            // The map lives only inside this scope. Its end destroys the map, and the memory
            // values taken after it show what remains without one.
            auto map = std::make_unique<Map>(nullptr, settings, QSize(size.width, size.height), 1.0);
            map->setCoordinateZoom(QVeldra::Coordinate(0, 0), zoom);
            map->createRenderer();
            map->updateRenderer(QSize(size.width, size.height), 1.0, framebuffer());
            Map* raw = map.get();
            // Rendering is done straight from the signal, so each call is timed alone and only the
            // longest is kept. The connections are made before the style is set, so that no early
            // signal is missed.
            QObject::connect(raw, &Map::needsRendering, raw, [raw, &outcome] {
                QElapsedTimer t;
                t.start();
                raw->render();
                outcome.longestRender = std::max(outcome.longestRender, t.nsecsElapsed() / 1e6);
            });
            QObject::connect(
                raw, &Map::mapLoadingFailed, raw,
                [&outcome](Map::MapLoadingFailure, const QString& reason) { outcome.failures.push_back(reason); });
            // A timer of 1 ms ticks in the same event loop as the map. The longest gap between two
            // ticks is the longest time something held up the loop, render calls included. The
            // clock starts before the style is set, so that work counts as well.
            QElapsedTimer tick;
            tick.start();
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&] {
                outcome.longestStall = std::max(outcome.longestStall, tick.nsecsElapsed() / 1e6);
                tick.restart();
            });
            ticker.start(1);
            map->setStyleJson(QString::fromStdString(style));
            if (drive)
                drive(*raw);
            // A loading failure ends the wait as well, so that a broken case doesn't use up the
            // whole timeout.
            outcome.loaded =
                vdr::test::waitFor([&] { return raw->isFullyLoaded() || !outcome.failures.empty(); }, timeoutMs);
            vdr::test::settle(200);
            // Read while the map is still alive and after a short settling time, so that work just
            // after loading still counts towards the peak.
            outcome.peakKb = rssKb("VmHWM:");
            outcome.heapLoaded = mallinfo2().uordblks;
            // Stopped before the pixels are read, since that would otherwise count as a stall.
            ticker.stop();
            const QImage picture = readPixels();
            // Two sample pixels show at a glance whether something was drawn. The mask takes off
            // the alpha, which leaves red, green and blue as six hex digits.
            const QRgb corner = picture.pixel(1, 1), middle = picture.pixel(size.width / 2, size.height / 2);
            std::printf("  corner #%06x middle #%06x\n", corner & 0xffffff, middle & 0xffffff);
        }
        vdr::test::settle(300);
        // Hands free heap memory back to the system first. Otherwise the resident size would still
        // contain pages that the allocator merely holds in reserve.
        malloc_trim(0);
        outcome.afterKb = rssKb("VmRSS:");
        outcome.heapAfter = mallinfo2().uordblks;
        outcome.seconds = total.elapsed() / 1000.0;
        std::printf(
            "loaded %d in %.2f s; longest render %.1f ms, stall %.1f ms; RSS before %ld peak %ld after %ld KB\n",
            int(outcome.loaded), outcome.seconds, outcome.longestRender, outcome.longestStall, outcome.beforeKb,
            outcome.peakKb, outcome.afterKb);
        std::printf("  heap in use loaded %zu after %zu KB; requests: %zu\n", outcome.heapLoaded / 1024,
                    outcome.heapAfter / 1024, server.requests().size());
        for (const auto& line : log.all())
            std::printf("  log: %s\n", line.substr(0, 300).c_str());
        for (const auto& f : outcome.failures)
            std::printf("  failure: %s\n", f.left(300).toStdString().c_str());
        return outcome;
    }

    // The tile at /t/..., and every glyph range at /fonts/... when glyphs are given.
    void serveTile(std::string body, std::string glyphs = {}) {
        // The texts can be tens of megabytes, so they are moved into the handler, which then owns
        // them. Each reply gets a copy, because a tile can be asked for again, for example when a
        // test runs its style several times.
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
        // The source ends at zoom 0, so the one tile 0/0/0 serves every camera zoom. The layers
        // come as JSON objects joined by commas, without the outer brackets.
        return R"({"version": 8, "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" +
               server.url("/t/{z}/{x}/{y}.pbf") + R"("]}}, "layers": [)" + layers + "]}";
    }
};

TEST_F(ExtremeInput, ManyPoints) {
    std::string features;
    // The points fill the tile row by row: number 5000 lies at (904, 1). A million of them take up
    // the first 245 rows, each as a feature of its own.
    for (int i = 0; i < 1000000; ++i)
        features += feature(1, commands({{{i % 4096, (i / 4096) % 4096}}}, false));
    serveTile(layer("p", features));
    // The body has been handed to the server, so the building text is released before run measures
    // the memory it starts from.
    features.clear();
    features.shrink_to_fit();
    // Repeated so that growth from one run to the next can be told from memory that is taken once
    // and kept.
    for (int i = 0; i < 3; ++i)
        run(vectorStyle(R"({"id": "c", "type": "circle", "source": "v", "source-layer": "p"})"));
    save(readPixels(), "extreme_points");
}

TEST_F(ExtremeInput, LongLine) {
    std::vector<std::pair<std::int64_t, std::int64_t>> line;
    // Every 4096 points cross the tile once, in turn along one diagonal and along the other: point
    // 4095 is (4095, 4095) and point 4096 is (0, 4095). With 5 million points that makes over
    // 1,200 crossings in a single feature.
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
    // The outer ring runs the opposite way round from the squares that follow, and the direction
    // is what tells a hole from a new polygon.
    rings.push_back({{0, 0}, {0, 4096}, {4096, 4096}, {4096, 0}, {0, 0}});
    for (int i = 0; i < 100000; ++i) {
        // Squares of 5 units stand 13 apart, so 8 units stay free between neighbours and no two
        // touch. Number 317, for example, starts at (17, 17).
        const int x = 4 + (i % 316) * 13, y = 4 + (i / 316) * 13;
        rings.push_back({{x, y}, {x + 5, y}, {x + 5, y + 5}, {x, y + 5}, {x, y}});
    }
    serveTile(layer("a", feature(3, commands(rings, true))));
    run(vectorStyle(R"({"id": "f", "type": "fill", "source": "v", "source-layer": "a"})"));
    save(readPixels(), "extreme_holes");
}

TEST_F(ExtremeInput, FarCoordinates) {
    // This is 2147483647, worked out in 64 bits because the shift would overflow a 32-bit int. The
    // step from -far to far is 4294967294, more than a signed 32-bit number holds.
    const std::int64_t far = (std::int64_t(1) << 31) - 1;
    std::string features = feature(2, commands({{{-far, -far}, {far, far}, {-far, far}}}, false)) +
                           feature(3, commands({{{-far, -far}, {far, -far}, {far, far}, {-far, far}}}, true)) +
                           feature(1, commands({{{far, far}}}, false));
    serveTile(layer("x", features));
    // Fill, line, circle and symbol layers all read the same source layer, so each way of building
    // geometry meets the far points.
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
    // Only the last of the 10,000 layers is used, so a reader that goes through them in order has
    // passed all the others first.
    run(vectorStyle(R"({"id": "c", "type": "circle", "source": "v", "source-layer": "l9999"})"));
}

// 5,000 faint background layers, each with a leading comma.
std::string manyLayers() {
    // As the text begins with a comma, the caller has to put at least one layer in front of it.
    std::string layers;
    for (int i = 0; i < 5000; ++i)
        layers +=
            R"(, {"id": "b)" + std::to_string(i) + R"(", "type": "background", "paint": {"background-opacity": 0.01}})";
    return layers;
}

// A circle layer coloured by a match of 100,000 arms, with a leading comma.
std::string hugeMatchLayer() {
    // The labels k0 to k99999 are all different, as a match needs them to be. The points made here
    // have no properties, so no arm fits them and the fallback colour is left.
    std::string match = R"(["match", ["get", "k"])";
    for (int i = 0; i < 100000; ++i)
        match += ", \"k" + std::to_string(i) + "\", \"red\"";
    match += R"(, "blue"])";
    return R"(, {"id": "m", "type": "circle", "source": "v", "source-layer": "p", "paint": {"circle-color": )" + match +
           "}}";
}

TEST_F(ExtremeInput, ManyStyleLayersAndHugeMatch) {
    // This one layer makes the leading commas of the two texts valid. Together they come to 5,002
    // layers.
    std::string layers = R"({"id": "bg", "type": "background"})";
    layers += manyLayers() + hugeMatchLayer();
    serveTile(layer("p", feature(1, commands({{{5, 5}}}, false))));
    run(vectorStyle(layers));
}

TEST_F(ExtremeInput, DeepExpression) {
    std::string expression = "1";
    const int depth = std::getenv("DEPTH") ? std::atoi(std::getenv("DEPTH")) : 5000;
    // Wraps the text once more in each turn: a depth of 2 gives ["+", 1, ["+", 1, 1]]. The value
    // is depth + 1, so the default asks for a radius of 5001.
    for (int i = 0; i < depth; ++i)
        expression = "[\"+\", 1, " + expression + "]";
    serveTile(layer("p", feature(1, commands({{{5, 5}}}, false))));
    run(vectorStyle(R"({"id": "c", "type": "circle", "source": "v", "source-layer": "p", "paint": {"circle-radius": )" +
                    expression + "}}"));
}

// A file that can't be opened gives an empty string. Passed on to serveTile, that means no glyphs,
// and requests for fonts get a 404.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A single colour packs very small, while the decoded image needs 4 bytes a pixel: 16384 by 16384
// comes to 1 GiB. The small download therefore says nothing about the memory needed.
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
    // Puts a space after every 7 letters, so that the 102,400 characters have places where a line
    // can break.
    for (std::size_t i = 7; i < text.size(); i += 8)
        text[i] = ' ';
    std::string stacks;
    for (int i = 0; i < 64; ++i)
        stacks += std::string(i ? ", " : "") + "\"F" + std::to_string(i) + "\"";
    // Each of the 64 sections names a font stack of its own, F0 to F63, which calls for separate
    // glyph requests. The server answers all of them with the same range.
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
    // Code point 65 is the letter A that the style shows. The bitmap is 30 pixels wide for a glyph
    // of 24, which leaves 3 on each side for the border.
    std::string glyph = varintField(1, 65) + bytesField(2, bitmap) + varintField(3, 24) + varintField(4, 24) +
                        varintField(5, 0) + varintField(6, 0) + varintField(7, 24);
    std::string stack;
    // One wrapped glyph takes a little over 900 bytes, so about 57,000 copies of the same letter
    // are needed to reach 50 MB.
    while (stack.size() < 50u * 1024 * 1024)
        stack += bytesField(3, glyph);
    const std::string body = bytesField(1, bytesField(1, "S") + bytesField(2, "0-255") + stack);
    serveTile(layer("p", feature(1, commands({{{2048, 2048}}}, false))), body);
    run(R"({"version": 8, "glyphs": ")" + server.url("/fonts/{fontstack}/{range}.pbf") +
        R"(", "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" + server.url("/t/{z}/{x}/{y}.pbf") +
        R"("]}}, "layers": [{"id": "a", "type": "symbol", "source": "v", "source-layer": "p", "layout": {"text-field": "AAA", "text-font": ["S"]}}]})");
}

// One point tile under /t/ and the sprite sheet with its index.
void serveSprite(HttpTestServer& server, const std::string& png, const std::string& index) {
    // The image and the index are copied into the handler, which is still called after this
    // function has returned. The sprite paths have to match exactly and carry no scale suffix, as
    // run makes its map with a pixel ratio of 1.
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
}

TEST_F(ExtremeInput, HugeSpriteAndIndex) {
    const int side = 16384;
    const std::string png = pngOfSize(side, side);
    std::string index = "{";
    // 128 icons of 128 pixels fill one row of the sheet exactly. The last one, i19999, lies at x
    // 3968 and y 15600, so it still ends within the 16384 rows, and it is the one the style shows.
    for (int i = 0; i < 20000; ++i)
        index += std::string(i ? "," : "") + "\"i" + std::to_string(i) +
                 "\": {\"x\": " + std::to_string((i % 128) * 128) + ", \"y\": " + std::to_string((i / 128) * 100) +
                 ", \"width\": 128, \"height\": 100, \"pixelRatio\": 1}";
    index += "}";
    std::printf("sprite png %zu bytes, index %zu bytes\n", png.size(), index.size());
    serveSprite(server, png, index);
    run(R"({"version": 8, "sprite": ")" + server.url("/sprite") +
        R"(", "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" + server.url("/t/{z}/{x}/{y}.pbf") +
        R"("]}}, "layers": [{"id": "a", "type": "symbol", "source": "v", "source-layer": "p", "layout": {"icon-image": "i19999"}}]})");
}

TEST_F(ExtremeInput, HugeRasterTile) {
    const int side = std::getenv("SIDE") ? std::atoi(std::getenv("SIDE")) : 8192;
    const int height = std::getenv("HEIGHT") ? std::atoi(std::getenv("HEIGHT")) : side;
    const std::string png = pngOfSize(side, height);
    // The same image goes out for every path, so it doesn't matter which raster tile the map asks
    // for.
    server.setHandler([png](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        reply.body = png;
        return reply;
    });
    run(vdr::test::oneTileStyle(server.url("/r/{z}/{x}/{y}.png")));
}

TEST_F(ExtremeInput, MillionClusteredPoints) {
    std::string data = R"({"type": "FeatureCollection", "features": [)";
    // A grid of 1000 by 1000 points, 0.36 degrees apart from -180 to 179.64 east and 0.16 degrees
    // apart from -80 to 79.84 north.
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

// A feature collection of GeoJSON features, one per text the callback writes.
std::string collectionOf(int count, const std::function<std::string(int)>& geometry) {
    // The callback gets the number of the feature and writes only its geometry. The same number
    // goes into the property n, so the features differ in their properties too.
    std::string data = R"({"type": "FeatureCollection", "features": [)";
    for (int i = 0; i < count; ++i)
        data += std::string(i ? "," : "") + R"({"type": "Feature", "properties": {"n": )" + std::to_string(i) +
                R"(}, "geometry": )" + geometry(i) + "}";
    return data + "]}";
}

std::string pointAt(double lng, double lat) {
    return R"({"type": "Point", "coordinates": [)" + vdr::util::toString(lng) + ", " + vdr::util::toString(lat) + "]}";
}

// The same grid as in MillionClusteredPoints, but with a number on each point.
std::string millionPoints() {
    return collectionOf(1000000, [](int i) { return pointAt(-180.0 + (i % 1000) * 0.36, -80.0 + (i / 1000) * 0.16); });
}

// A polygon needs one more level of brackets and gets a single ring. The ring isn't closed here,
// so the caller repeats the first point at the end.
std::string lineOf(const std::vector<std::pair<double, double>>& points, const char* type = "LineString") {
    std::string out = std::string(R"({"type": ")") + type + R"(", "coordinates": )";
    const bool polygon = std::string(type) == "Polygon";
    out += polygon ? "[[" : "[";
    for (std::size_t i = 0; i < points.size(); ++i)
        out += std::string(i ? "," : "") + "[" + vdr::util::toString(points[i].first) + "," +
               vdr::util::toString(points[i].second) + "]";
    return out + (polygon ? "]]}" : "]}");
}

// A blue square over the middle from a small source of its own, to show the rest of the map is drawn.
const char* const markerSource = R"("marker": {"type": "geojson", "data": {"type": "Polygon",
    "coordinates": [[[-20, -20], [20, -20], [20, 20], [-20, 20], [-20, -20]]]}})";
// These come first in the style, so the layers under test are drawn on top of them.
const char* const markerLayers = R"({"id": "paper", "type": "background", "paint": {"background-color": "white"}},
    {"id": "marker", "type": "fill", "source": "marker", "paint": {"fill-color": "blue"}})";

// The source under test is always called g, and the layers passed in and the updateSource call
// both refer to it by that name.
std::string geojsonStyle(const std::string& source, const std::string& layers) {
    return std::string(R"({"version": 8, "sources": {)") + markerSource + R"(, "g": )" + source + R"(}, "layers": [)" +
           markerLayers + ", " + layers + "]}";
}

// Adds GeoJSON runs to the fixture. The tests below differ mainly in their data, which passes
// through both ways into the map so that the two can be compared.
class ExtremeGeoJSON : public ExtremeInput {
protected:
    // Runs the data twice: from a URL, and handed over as bytes through updateSource.
    void runBoth(const std::string& data, const std::string& layers, const std::string& options = {},
                 int timeoutMs = 120000) {
        std::printf("data %zu bytes\n", data.size());
        // The options are pasted in right before "data", so a text that isn't empty must end with
        // a comma, as in "cluster": true, followed by a space.
        server.setHandler([data](const HttpTestServer::Request&) {
            HttpTestServer::Reply reply;
            reply.body = data;
            return reply;
        });
        std::printf("from a URL:\n");
        run(geojsonStyle(R"({"type": "geojson", )" + options + R"("data": ")" + server.url("/g.json") + R"("})",
                         layers),
            timeoutMs);
        std::printf("through updateSource:\n");
        const QByteArray bytes = QByteArray::fromStdString(data);
        // The source starts with an empty collection and gets its real data from the callback,
        // once the style is set. The callback holds bytes by reference, which works because run
        // calls it before it returns.
        run(geojsonStyle(
                R"({"type": "geojson", )" + options + R"("data": {"type": "FeatureCollection", "features": []}})",
                layers),
            timeoutMs, 0, [&bytes](Map& map) {
                QVariantMap params;
                params["data"] = bytes;
                map.updateSource(QStringLiteral("g"), params);
            });
    }
};

TEST_F(ExtremeGeoJSON, MillionPoints) {
    // Only the presence of the variable counts, so even CLUSTER=0 turns clustering on.
    const bool clustered = std::getenv("CLUSTER") != nullptr;
    runBoth(millionPoints(), R"({"id": "c", "type": "circle", "source": "g", "paint": {"circle-radius": 1}})",
            clustered ? R"("cluster": true, )" : "");
}

TEST_F(ExtremeGeoJSON, ManyPolygons) {
    runBoth(collectionOf(100000,
                         [](int i) {
                             // 400 columns and 250 rows of rectangles, each 0.4 by 0.3 degrees on
                             // a step of 0.85 by 0.56. The gaps keep them from overlapping, so the
                             // half-clear fill has the same shade everywhere.
                             const double x = -170.0 + (i % 400) * 0.85, y = -70.0 + (i / 400) * 0.56;
                             return lineOf({{x, y}, {x + 0.4, y}, {x + 0.4, y + 0.3}, {x, y + 0.3}, {x, y}}, "Polygon");
                         }),
            R"({"id": "f", "type": "fill", "source": "g", "paint": {"fill-color": "red", "fill-opacity": 0.5}})");
}

TEST_F(ExtremeGeoJSON, MillionVertexPolygon) {
    std::vector<std::pair<double, double>> ring;
    const int n = 1000000;
    for (int i = 0; i < n; ++i) {
        // The radius swings between 55 and 65 in 2000 waves round the ring, 500 points to a wave.
        // Doubled for the longitude it reaches at most 130 degrees, so the shape stays within the
        // world.
        const double a = 2 * M_PI * i / n, r = 60 + 5 * std::sin(a * 2000);
        ring.push_back({r * 2 * std::cos(a), r * std::sin(a)});
    }
    ring.push_back(ring.front());
    runBoth(collectionOf(1, [&](int) { return lineOf(ring, "Polygon"); }),
            R"({"id": "f", "type": "fill", "source": "g", "paint": {"fill-color": "red", "fill-opacity": 0.5}})");
}

TEST_F(ExtremeGeoJSON, AntimeridianLine) {
    // Back and forth over 180 degrees east, and over the whole world between 179.5 west and east.
    std::vector<std::pair<double, double>> across, world;
    for (int i = 0; i < 500000; ++i) {
        // One line takes steps of 1 degree that cross the antimeridian, the other steps of 359
        // degrees that don't. Both climb slowly from 80 degrees south to almost 80 north.
        across.push_back({i % 2 ? 180.5 : 179.5, -80 + 160.0 * i / 500000});
        world.push_back({i % 2 ? 179.5 : -179.5, -80 + 160.0 * i / 500000});
    }
    std::string data = collectionOf(2, [&](int i) { return lineOf(i ? world : across); });
    across.clear();
    world.clear();
    runBoth(data, R"({"id": "l", "type": "line", "source": "g", "paint": {"line-color": "red"}})");
}

TEST_F(ExtremeInput, ManyStyleSources) {
    std::string sources = markerSource, layers = markerLayers;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = "s" + std::to_string(i);
        // Each source has one point, in a grid of 40 by 25 with steps of 8.5 and 5 degrees, and a
        // circle layer of its own. That gives 1000 sources and 1000 layers beside the marker's.
        sources += ", \"" + id + R"(": {"type": "geojson", "data": )" +
                   pointAt(-170.0 + (i % 40) * 8.5, -60 + (i / 40) * 5) + "}";
        layers += R"(, {"id": ")" + id + R"(", "type": "circle", "source": ")" + id + "\"}";
    }
    run(R"({"version": 8, "sources": {)" + sources + R"(}, "layers": [)" + layers + "]}", 60000);
}

TEST_F(ExtremeInput, MillionPointFeature) {
    std::vector<std::pair<std::int64_t, std::int64_t>> points;
    // The same grid of points as in ManyPoints, but as one feature. The commands helper can't
    // write it, since it starts a new MoveTo for each part.
    for (int i = 0; i < 1000000; ++i)
        points.push_back({i % 4096, (i / 4096) % 4096});
    // A multi-point: one MoveTo of all the points.
    std::vector<std::uint32_t> geometry{std::uint32_t((points.size() << 3) | 1u)};
    std::int64_t cx = 0, cy = 0;
    // Under the one MoveTo each point is still a step from the one before, so the cursor has to
    // move on here as well.
    for (const auto& [x, y] : points) {
        geometry.push_back(zigzag(x - cx));
        geometry.push_back(zigzag(y - cy));
        cx = x;
        cy = y;
    }
    serveTile(layer("p", feature(1, geometry)));
    run(vectorStyle(R"({"id": "c", "type": "circle", "source": "v", "source-layer": "p"})"));
}

std::string glyphStyle(const std::string& glyphUrl, const std::string& tileUrl, const std::string& layers) {
    return R"({"version": 8, "glyphs": ")" + glyphUrl + R"(", "sources": {"v": {"type": "vector", "maxzoom": 0,
        "tiles": [")" +
           tileUrl + R"("]}}, "layers": [)" + layers + "]}";
}

TEST_F(ExtremeInput, GlyphsBeyondTheBasicPlane) {
    const std::string glyphs =
        readAll(std::string(VELDRA_FIXTURES) + "/../../examples/data/glyphs/DejaVu Sans Book/0-255.pbf");
    serveTile(layer("p", feature(1, commands({{{2048, 2048}}}, false))), glyphs);
    // U+1F600, U+10FFFD and U+E0001 in UTF-8, after plain letters.
    run(glyphStyle(server.url("/fonts/{fontstack}/{range}.pbf"), server.url("/t/{z}/{x}/{y}.pbf"),
                   R"({"id": "a", "type": "symbol", "source": "v", "source-layer": "p", "layout": {"text-field": ")" +
                       std::string("ab \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBD \xF3\xA0\x80\x81") +
                       R"(", "text-font": ["DejaVu Sans Book"]}})"));
    // Lists the paths the map asked for, which shows the glyph ranges it wanted for the characters
    // beyond U+FFFF.
    for (const auto& request : server.requests())
        std::printf("  asked %s\n", request.target.c_str());
}

TEST_F(ExtremeInput, SpacingAndWidthExtremes) {
    const std::string glyphs =
        readAll(std::string(VELDRA_FIXTURES) + "/../../examples/data/glyphs/DejaVu Sans Book/0-255.pbf");
    std::vector<std::pair<std::int64_t, std::int64_t>> line;
    // A zigzag of 65 points right across the tile, with y going between 2048 and 2348, so that
    // labels along the line have to get round corners.
    for (int i = 0; i <= 64; ++i)
        line.push_back({i * 64, 2048 + (i % 2) * 300});
    serveTile(layer("l", feature(2, commands({line}, false))), glyphs);
    // Each value is used for the line's width, gap and blur and for the symbol spacing at once:
    // far below a pixel, one pixel, and far beyond any screen.
    for (const char* value : {"0.0001", "1", "1e9"}) {
        std::printf("spacing and width %s:\n", value);
        const std::string v = value;
        run(glyphStyle(server.url("/fonts/{fontstack}/{range}.pbf"), server.url("/t/{z}/{x}/{y}.pbf"),
                       R"({"id": "w", "type": "line", "source": "v", "source-layer": "l", "paint": {"line-width": )" +
                           v + R"(, "line-gap-width": )" + v + R"(, "line-blur": )" + v +
                           R"(}},
              {"id": "s", "type": "symbol", "source": "v", "source-layer": "l", "layout": {"symbol-placement": "line",
               "symbol-spacing": )" +
                           v +
                           R"(, "text-field": "a", "text-font": ["DejaVu Sans Book"], "text-allow-overlap": true}})"),
            60000);
    }
}

TEST_F(ExtremeInput, CameraEdges) {
    const std::string style = geojsonStyle(
        R"({"type": "geojson", "data": {"type": "LineString", "coordinates": [[-179, -85], [0, 0], [179, 85]]}})",
        R"({"id": "l", "type": "line", "source": "g", "paint": {"line-color": "red", "line-width": 3}})");
    struct Camera {
        double lat, lng, zoom, pitch, bearing;
    };
    // The cameras go up to and past the usual limits: zoom close to 25 and at it, pitches of 1000,
    // latitudes at the edge of Web Mercator and at the pole, and longitudes from a thousand turns
    // up to 1e300.
    for (const Camera& c :
         {Camera{0, 0, 0, 0, 0}, Camera{0, 0, 22, 0, 0}, Camera{0, 0, 24.99, 0, 0}, Camera{0, 0, 25, 0, 0},
          Camera{0, 0, 3, 1000, 0}, Camera{0, 0, 22, 1000, 90}, Camera{85.0511, 0, 3, 0, 0},
          Camera{-85.0511, 0, 3, 85, 0}, Camera{90, 0, 3, 0, 0}, Camera{10, 360.0 * 1000 + 5, 4, 0, 0},
          Camera{10, -360.0 * 1e9 - 5, 4, 60, 30}, Camera{10, 1e300, 4, 0, 0}}) {
        std::printf("camera %g %g zoom %g pitch %g bearing %g:\n", c.lat, c.lng, c.zoom, c.pitch, c.bearing);
        run(style, 20000, 0, [c](Map& map) {
            // The callback moves the camera after run has set its own. Printing it back shows what
            // the map made of values it may limit or wrap.
            map.setCoordinateZoom(QVeldra::Coordinate(c.lat, c.lng), c.zoom);
            map.setPitch(c.pitch);
            map.setBearing(c.bearing);
            std::printf("  camera now %g %g zoom %g pitch %g\n", map.latitude(), map.longitude(), map.zoom(),
                        map.pitch());
        });
    }
    // Many turns by panning.
    run(style, 20000, 0, [](Map& map) {
        map.setZoom(2);
        // Adds up to 100 million pixels in one direction, so that errors which build up over many
        // small moves would show in the printed position.
        for (int i = 0; i < 20000; ++i)
            map.moveBy(QPointF(5000, 0));
        std::printf("  after panning %g %g\n", map.latitude(), map.longitude());
    });
}

// The same style on a fresh map again and again (ROUNDS, default 3): WHAT=layers 5000 background layers, WHAT=match
// a match of 100000 arms; after each round the live GL names of the fixture's context are counted, to tell what
// the map keeps from what the driver keeps. EXIT_AFTER=n ends the process after round n, for heaptrack.
TEST_F(ExtremeInput, SameStyleRepeated) {
    // A different value of WHAT adds nothing, which leaves the one background layer as a baseline
    // to compare with.
    const std::string what = std::getenv("WHAT") ? std::getenv("WHAT") : "layers";
    std::string layers = R"({"id": "bg", "type": "background"})";
    if (what == "layers")
        layers += manyLayers();
    if (what == "match")
        layers += hugeMatchLayer();
    serveTile(layer("p", feature(1, commands({{{5, 5}}}, false))));
    using IsName = unsigned char (*)(unsigned);
    const char* kinds[] = {"glIsBuffer", "glIsTexture", "glIsVertexArray", "glIsProgram", "glIsFramebuffer"};
    const int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 3;
    for (int i = 0; i < rounds; ++i) {
        run(vectorStyle(layers));
        // The map of this round is gone by now, and the GL calls below need the fixture's context
        // to be current.
        makeCurrent();
        for (const char* kind : kinds) {
            auto is = reinterpret_cast<IsName>(lookup(kind));
            int live = 0;
            // GL can't list its objects, so each name from 1 to 199999 is tried. The count covers
            // all that exists in the context, the fixture's own objects included. Name 0 never
            // stands for an object, so it is left out.
            for (unsigned name = 1; name < 200000; ++name)
                live += is(name) ? 1 : 0;
            std::printf("  %s: %d live\n", kind, live);
        }
        if (std::getenv("EXIT_AFTER") && i + 1 == std::atoi(std::getenv("EXIT_AFTER"))) {
            // quick_exit neither flushes stdio nor runs static destructors. The output therefore
            // has to be flushed first, and what is still allocated after the round stays visible
            // to the heap profiler.
            std::fflush(stdout);
            std::quick_exit(0);
        }
    }
}
// Values nested deeply through the Qt API, which bypasses the JSON reader.
TEST_F(ExtremeInput, DeepQtValues) {
    const int depth = std::getenv("DEPTH") ? std::atoi(std::getenv("DEPTH")) : 100000;
    QVariant expression = 1;
    // Each turn puts the value so far into a new list, as DeepExpression does with text. The
    // default here is 20 times as deep.
    for (int i = 0; i < depth; ++i)
        expression = QVariantList{QStringLiteral("+"), 1, expression};
    QVariant filter = QVariantList{QStringLiteral("=="), QStringLiteral("a"), 1};
    for (int i = 0; i < depth; ++i)
        filter = QVariantList{QStringLiteral("!"), filter};
    serveTile(layer("p", feature(1, commands({{{5, 5}}}, false))));
    run(vectorStyle(R"({"id": "c", "type": "circle", "source": "v", "source-layer": "p"})"), 15000, 0, [&](Map& map) {
        // The style may not be in place when the callback begins, and the calls below need layer c
        // to exist.
        vdr::test::waitFor([&] { return map.layerExists(QStringLiteral("c")); });
        std::printf("  paint %d\n",
                    int(map.setPaintProperty(QStringLiteral("c"), QStringLiteral("circle-radius"), expression)));
        map.setFilter(QStringLiteral("c"), filter);
        std::printf("  filter set\n");
        QVariantMap params{{QStringLiteral("type"), QStringLiteral("circle")},
                           {QStringLiteral("source"), QStringLiteral("v")},
                           {QStringLiteral("source-layer"), QStringLiteral("p")},
                           {QStringLiteral("filter"), filter}};
        map.addLayer(QStringLiteral("d"), params);
        std::printf("  layer added %d\n", int(map.layerExists(QStringLiteral("d"))));
        QVariantMap nested;
        QVariant properties = 1;
        // Plain lists within lists, with no operator, so the depth is met as feature data and not
        // as an expression.
        for (int i = 0; i < depth; ++i)
            properties = QVariantList{properties};
        QVariantMap feature{
            {QStringLiteral("type"), QStringLiteral("Feature")},
            {QStringLiteral("properties"), QVariantMap{{QStringLiteral("deep"), properties}}},
            {QStringLiteral("geometry"), QVariantMap{{QStringLiteral("type"), QStringLiteral("Point")},
                                                     {QStringLiteral("coordinates"), QVariantList{0, 0}}}}};
        map.addSource(QStringLiteral("g"), QVariantMap{{QStringLiteral("type"), QStringLiteral("geojson")},
                                                       {QStringLiteral("data"), feature}});
        std::printf("  source added %d\n", int(map.sourceExists(QStringLiteral("g"))));
    });
}
// One icon wider than the largest texture, beside a small one.
TEST_F(ExtremeInput, IconWiderThanTheLargestTexture) {
    QImage sheet(17000, 40, QImage::Format_ARGB32);
    sheet.fill(QColor(0, 200, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    sheet.save(&buffer, "PNG");
    const std::string png = bytes.toStdString();
    // The wide icon takes the upper 20 rows of the sheet and the small one lies below it, so the
    // two don't overlap.
    const std::string index = R"({"wide": {"x": 0, "y": 0, "width": 17000, "height": 20, "pixelRatio": 1},
        "small": {"x": 0, "y": 20, "width": 20, "height": 20, "pixelRatio": 1}})";
    serveSprite(server, png, index);
    // Both runs load the same sheet and index. The small icon goes first, which shows how the map
    // copes with the sheet when the wide one isn't asked for.
    for (const char* icon : {"small", "wide"})
        run(R"({"version": 8, "sprite": ")" + server.url("/sprite") +
            R"(", "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" + server.url("/t/{z}/{x}/{y}.pbf") +
            R"("]}}, "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
            {"id": "a", "type": "symbol", "source": "v", "source-layer": "p", "layout": {"icon-image": ")" +
            icon + R"(", "icon-allow-overlap": true}}]})");
}
}  // namespace
