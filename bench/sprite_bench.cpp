// Parsing a 2048x2048 sprite sheet with 1,500 entries: decode and cut
// separately, beside plain QImage loading of the same PNG.
#include <vdr/sprite/sprite_parser.hpp>
#include <vdr/util/image_decoding.hpp>

#include <benchmark/benchmark.h>
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <random>
#include <string>

namespace {

// Both members are complete files held in memory, so no benchmark here touches the disk.
struct Sheet {
    std::string png;
    std::string json;
};

// 1,500 entries of 40x40 on a 2048x2048 sheet of noisy, translucent cells.
const Sheet& sheet() {
    // Built on the first call and then shared by all the benchmarks, each of which asks for it
    // before its loop, so that drawing and encoding are never timed.
    static const Sheet made = [] {
        QImage image(2048, 2048, QImage::Format_RGBA8888);
        // The fixed seed gives the same pixels, and so the same work, on every run.
        std::mt19937 random(7);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = image.scanLine(y);
            // Four bytes per pixel, 8192 per row. Alpha is random as well, which makes the cells
            // translucent.
            for (int x = 0; x < image.width() * 4; ++x)
                line[x] = std::uint8_t(random() & 0xff);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        std::string json = "{";
        for (int i = 0; i < 1500; ++i) {
            // Fifty cells per row: entry 49 is at (1960, 0), entry 50 at (0, 40) and the last,
            // 1499, at (1960, 1160). The cells end at 2000 by 1200 and so stay inside the sheet.
            // BM_CutOnly repeats this formula and must change with it.
            const int x = (i % 50) * 40, y = (i / 50) * 40;
            json += (i ? "," : "") + std::string("\"icon-") + std::to_string(i) + "\":{\"x\":" + std::to_string(x) +
                    ",\"y\":" + std::to_string(y) + ",\"width\":40,\"height\":40,\"pixelRatio\":2}";
        }
        json += "}";
        return Sheet{bytes.toStdString(), json};
    }();
    return made;
}

void BM_ParseSpriteSheet(benchmark::State& state) {
    const auto& s = sheet();
    for (auto _ : state)
        benchmark::DoNotOptimize(vdr::parseSpriteSheet("default", s.png, s.json));
}

void BM_DecodeOnly(benchmark::State& state) {
    const auto& s = sheet();
    for (auto _ : state)
        benchmark::DoNotOptimize(vdr::decodeImage(s.png));
}

void BM_CutOnly(benchmark::State& state) {
    // The cutting alone, over a sheet decoded once.
    const auto& s = sheet();
    const auto decoded = vdr::decodeImage(s.png);
    for (auto _ : state) {
        std::size_t images = 0;
        for (int i = 0; i < 1500; ++i) {
            // A new target for each entry, so that allocating it is part of the cost of a cut.
            vdr::PremultipliedRgbaImage cut(vdr::Size{40, 40});
            vdr::PremultipliedRgbaImage::copy(decoded, cut, vdr::Point<std::uint32_t>((i % 50) * 40, (i / 50) * 40),
                                              vdr::Point<std::uint32_t>(0, 0), vdr::Size{40, 40});
            // Adds 0 or 1; the sum gives the loop a result that must be kept.
            images += cut.valid();
        }
        benchmark::DoNotOptimize(images);
    }
}

void BM_QImageLoad(benchmark::State& state) {
    const auto& s = sheet();
    for (auto _ : state) {
        QImage image;
        image.loadFromData(reinterpret_cast<const uchar*>(s.png.data()), int(s.png.size()), "PNG");
        // Brings the peer to premultiplied RGBA, the form BM_CutOnly copies out of decodeImage's
        // result, so that both sides pay for the multiplication.
        benchmark::DoNotOptimize(image.convertToFormat(QImage::Format_RGBA8888_Premultiplied));
    }
}

}  // namespace

BENCHMARK(BM_ParseSpriteSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QImageLoad)->Unit(benchmark::kMillisecond);
