/*
 * Times the decoding of PNG and WebP images held in memory, once with vdr::decodeImage and once
 * with QImage::fromData. Both benchmarks fetch their input from one cache that paints and encodes
 * each size and format a single time, so they decode identical bytes and differ only in the
 * decoder.
 */
#include <vdr/util/image_decoding.hpp>

#include <benchmark/benchmark.h>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>

#include <cstdlib>
#include <map>
#include <string>

namespace {

// A translucent gradient, so premultiplication has work to do; encoded once per size and format.
const QByteArray& encoded(int size, const char* format) {
    static std::map<std::pair<int, std::string>, QByteArray> cache;
    // An empty entry means this size and format has not been encoded yet. The reference stays
    // valid as the map grows.
    auto& bytes = cache[{size, format}];
    if (bytes.isEmpty()) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QRadialGradient gradient(size / 2.0, size / 2.0, size / 2.0);
        gradient.setColorAt(0, QColor(255, 80, 0, 255));
        gradient.setColorAt(1, QColor(0, 80, 255, 40));
        painter.fillRect(image.rect(), gradient);
        // Painting has to be finished before the image is saved.
        painter.end();
        // The buffer writes straight into the cache entry, so saving the image is what fills it.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // At quality 100 Qt writes lossless WebP, which keeps the pixels comparable with PNG; -1
        // selects the format's default.
        image.save(&buffer, format, std::string(format) == "WEBP" ? 100 : -1);
    }
    return bytes;
}

void BM_decodeImage(benchmark::State& state, const char* format) {
    const QByteArray& bytes = encoded(int(state.range(0)), format);
    for (auto _ : state) {
        // The view refers to the cached bytes without copying them, so no copy is timed.
        benchmark::DoNotOptimize(vdr::decodeImage(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_QImageFromData(benchmark::State& state, const char* format) {
    const QByteArray& bytes = encoded(int(state.range(0)), format);
    for (auto _ : state) {
        benchmark::DoNotOptimize(QImage::fromData(bytes));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_decodeImage, png, "PNG")->Arg(256)->Arg(512);
BENCHMARK_CAPTURE(BM_QImageFromData, png, "PNG")->Arg(256)->Arg(512);
BENCHMARK_CAPTURE(BM_decodeImage, webp, "WEBP")->Arg(256)->Arg(512);
BENCHMARK_CAPTURE(BM_QImageFromData, webp, "WEBP")->Arg(256)->Arg(512);

}  // namespace
