// Raster-dem tiles on their way to the hillshade: building the bordered
// elevation raster, the eight border backfills, and the whole decode-worker
// step (PNG to HillshadeBucket) beside the image decoding it spends most on.
#include <vdr/renderer/buckets/hillshade_bucket.hpp>
#include <vdr/tile/elevation_data.hpp>
#include <vdr/util/image_decoding.hpp>

#include <benchmark/benchmark.h>
#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Terrain-like pixels in the default encoding: smooth, so PNG packs them as real DEM tiles pack.
vdr::PremultipliedRgbaImage terrain(int side) {
    vdr::PremultipliedRgbaImage image({std::uint32_t(side), std::uint32_t(side)});
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Stays within the three colour bytes: at side 512 the largest value is 100000 +
            // 783363 + 3577 = 886940, below 2^24. Pixel (1, 1) gives 100010, which is 1 m and is
            // stored as 1, 134, 170.
            const auto decimetres = std::uint32_t(100000 + 3 * x * x + 7 * y);  // 0 m is 100000
            std::uint8_t* p = image.data.get() + (std::size_t(y) * side + x) * 4;
            p[0] = std::uint8_t(decimetres >> 16);
            p[1] = std::uint8_t(decimetres >> 8);
            p[2] = std::uint8_t(decimetres);
            // Full opacity makes premultiplied and plain colour the same, so the height bytes
            // survive the trip through PNG unchanged.
            p[3] = 255;
        }
    }
    return image;
}

// Encodes each size once and keeps it. References into a std::map stay valid when other sizes are
// added, so callers may hold the result, and views of its bytes, for the whole run.
const QByteArray& terrainPng(int side) {
    static std::map<int, QByteArray> cache;
    QByteArray& bytes = cache[side];
    if (bytes.isEmpty()) {
        const auto image = terrain(side);
        // QImage only wraps the pixels here, so image has to outlive the save.
        QImage qimage(image.data.get(), side, side, QImage::Format_RGBA8888);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        qimage.save(&buffer, "PNG");
    }
    return bytes;
}

void BM_ElevationDataBuild(benchmark::State& state) {
    const auto image = terrain(int(state.range(0)));
    for (auto _ : state) {
        // Construction and destruction are both inside the loop, as they are for the copy in
        // BM_PlainImageCopy.
        vdr::ElevationData data(image, vdr::RasterDEMEncoding::Ostrel);
        benchmark::DoNotOptimize(data.image->data.get());
    }
    state.SetItemsProcessed(state.iterations());
}

// The floor for the build: one plain copy of the tile's pixels.
void BM_PlainImageCopy(benchmark::State& state) {
    const auto image = terrain(int(state.range(0)));
    const std::size_t bytes = image.size.width * image.size.height * 4;
    for (auto _ : state) {
        vdr::PremultipliedRgbaImage copy(image.size);
        std::memcpy(copy.data.get(), image.data.get(), bytes);
        benchmark::DoNotOptimize(copy.data.get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BackfillEightNeighbours(benchmark::State& state) {
    const int side = int(state.range(0));
    vdr::ElevationData tile(terrain(side), vdr::RasterDEMEncoding::Ostrel);
    // Both tiles have the same side and are built before timing, so the loop measures border
    // copying alone.
    const vdr::ElevationData neighbour(terrain(side), vdr::RasterDEMEncoding::Ostrel);
    for (auto _ : state) {
        // Visits the 3 by 3 offsets and skips (0, 0), the tile itself, which leaves eight calls.
        // One item is therefore a full set of borders.
        for (std::int8_t dy = -1; dy <= 1; ++dy)
            for (std::int8_t dx = -1; dx <= 1; ++dx)
                if (dx || dy)
                    tile.backfillBorder(neighbour, dx, dy);
        benchmark::DoNotOptimize(tile.image->data.get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeWorkerStep(benchmark::State& state) {
    const QByteArray& bytes = terrainPng(int(state.range(0)));
    const std::string_view view(bytes.constData(), std::size_t(bytes.size()));
    for (auto _ : state) {
        // Decodes and builds the bucket in one step. Subtracting the BM_DecodeOnly time for the
        // same size leaves roughly what the elevation work adds.
        vdr::HillshadeBucket bucket(vdr::decodeImage(view), vdr::RasterDEMEncoding::Ostrel);
        benchmark::DoNotOptimize(bucket.elevationData().image->data.get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeOnly(benchmark::State& state) {
    const QByteArray& bytes = terrainPng(int(state.range(0)));
    const std::string_view view(bytes.constData(), std::size_t(bytes.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(vdr::decodeImage(view));
    }
    state.SetItemsProcessed(state.iterations());
}

// The argument is the tile's side in pixels. All five use the same two sizes so that their rows
// can be compared.
BENCHMARK(BM_ElevationDataBuild)->Arg(256)->Arg(512);
BENCHMARK(BM_PlainImageCopy)->Arg(256)->Arg(512);
BENCHMARK(BM_BackfillEightNeighbours)->Arg(256)->Arg(512);
BENCHMARK(BM_DecodeWorkerStep)->Arg(256)->Arg(512);
BENCHMARK(BM_DecodeOnly)->Arg(256)->Arg(512);

}  // namespace
