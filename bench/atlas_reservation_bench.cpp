// Reserving glyph rectangles in one atlas texture: 5,000 glyphs of 10 to 30
// pixels a side (plus the 2-pixel padding on each side), then a fifth of them
// returned and as many new ones reserved. Reported: time per reservation and
// the fill ratio (area of live rectangles over the width times the height
// used). The peer is a skyline packer written here, which places each
// rectangle at the lowest point of the skyline and cannot reuse returned area.
#include "support/fake_gl_backend.hpp"

#include <vdr/renderer/shelf_packed_texture.hpp>
#include <vdr/renderer/shelf_packer.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace {

using namespace vdr;

constexpr int side = 2048;
constexpr int glyphCount = 5000;

// Sizes already include the padding, so both sides lie between 14 and 34.
struct Request {
    std::uint16_t width;
    std::uint16_t height;
};

// The same seed and count give the same list, which is how the timed cases and the fill ratios
// work on identical requests. Braced initialisation evaluates left to right, so the width is
// always drawn before the height.
std::vector<Request> requests(unsigned seed, int count) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> size(10, 30);
    std::vector<Request> out;
    for (int i = 0; i < count; ++i)
        out.push_back({std::uint16_t(size(random) + 4), std::uint16_t(size(random) + 4)});
    return out;
}

// Bottom-left skyline: the skyline is a list of (x, y, width) segments.
class SkylinePacker {
public:
    // The skyline starts as one floor segment across the full width. From then on the segments
    // stay sorted by x, without gaps or overlaps, and together span exactly the width; pack relies
    // on all of this.
    SkylinePacker(int width_, int height_) : width(width_), height(height_) { skyline.push_back({0, 0, width}); }

    // Returns the corner with the smallest y where the rectangle fits, or nullopt, in which case
    // the skyline is unchanged. Only the left ends of segments are tried as x positions.
    std::optional<std::pair<int, int>> pack(int w, int h) {
        // One more than any y that can pass the height test, so the first position that fits is
        // always taken.
        int bestY = height + 1;
        int bestX = 0;
        std::size_t bestIndex = skyline.size();
        for (std::size_t i = 0; i < skyline.size(); ++i) {
            const int x = skyline[i].x;
            // Segments are sorted by x, so once one start is too far right, the later ones are
            // too.
            if (x + w > width)
                break;
            // The rectangle rests on the highest segment beneath it. With width 25, segments
            // (0,10,5) and (5,4,20) and a 12 x 3 request, starting at x = 0 gives y = 10, while
            // starting at x = 5 gives y = 4 and wins.
            int y = 0;
            int left = w;
            for (std::size_t j = i; left > 0 && j < skyline.size(); ++j) {
                y = std::max(y, skyline[j].y);
                left -= skyline[j].width;
            }
            // The strict comparison keeps the leftmost position when several share the lowest y.
            if (y + h <= height && y < bestY) {
                bestY = y;
                bestX = x;
                bestIndex = i;
            }
        }
        if (bestIndex == skyline.size())
            return std::nullopt;
        // Raise the covered segments to the new top.
        std::vector<Segment> next(skyline.begin(), skyline.begin() + std::ptrdiff_t(bestIndex));
        // In the example above the new top is (5,7,12). Any gap between a covered lower segment
        // and the rectangle's base is lost from here on, as the skyline records only the top.
        next.push_back({bestX, bestY + h, w});
        for (std::size_t j = bestIndex; j < skyline.size(); ++j) {
            const int end = skyline[j].x + skyline[j].width;
            // Segments that end under the rectangle vanish, and one that sticks out keeps its
            // right part. In the example (5,4,20) ends at 25, past 17, and becomes (17,4,8).
            // Without the trim, segments would overlap and later fits would be wrong.
            if (end <= bestX + w)
                continue;
            const int start = std::max(skyline[j].x, bestX + w);
            next.push_back({start, skyline[j].y, end - start});
        }
        skyline = std::move(next);
        top = std::max(top, bestY + h);
        return std::make_pair(bestX, bestY);
    }

    // The highest edge reached by any placed rectangle; it never falls.
    int usedHeight() const { return top; }

private:
    struct Segment {
        int x;
        int y;
        int width;
    };
    const int width;
    const int height;
    int top = 0;
    std::vector<Segment> skyline;
};

void BM_ShelfPackedTextureReservations(benchmark::State& state) {
    test::FakeGlFunctions fake;
    test::FakeGlBackend backend{fake};
    const auto first = requests(1, glyphCount);
    const auto second = requests(2, glyphCount / 5);
    for (auto _ : state) {
        ShelfPackedTexture texture(backend.getGlContext(), side, side, gfx::TexturePixelType::Alpha);
        std::vector<std::int32_t> ids;
        ids.reserve(glyphCount);
        for (int i = 0; i < glyphCount; ++i) {
            const auto handle = texture.reserveSize({std::string(), std::uint64_t(i)}, first[i].width, first[i].height);
            // The -1 for a failed reservation keeps ids[i] in step with request i, which the
            // removal loop indexes by.
            ids.push_back(handle ? handle->id : -1);
        }
        // Removes glyphs 0, 5, 10 and so on, 1,000 in all, the same number as the second batch
        // adds. That batch's key numbers start at 5,000, so they do not repeat any from the first.
        for (int i = 0; i < glyphCount; i += 5)
            texture.removeTexture(ids[i]);
        for (int i = 0; i < glyphCount / 5; ++i)
            benchmark::DoNotOptimize(
                texture.reserveSize({std::string(), std::uint64_t(glyphCount + i)}, second[i].width, second[i].height));
    }
    // Counts the 6,000 reservations. The removals are timed as well but are not counted as items.
    state.SetItemsProcessed(state.iterations() * (glyphCount + glyphCount / 5));
}

// The same packing keyed by bare integer ids, as before reservations were keyed by the exact glyph: what the key maps
// cost.
void BM_ShelfPackerIntegerIds(benchmark::State& state) {
    const auto first = requests(1, glyphCount);
    const auto second = requests(2, glyphCount / 5);
    for (auto _ : state) {
        ShelfPacker packer(side, side);
        // Bins are kept in request order because unref takes the bin itself, not an id. They are
        // dereferenced there, so the first batch has to fit the sheet.
        std::vector<ShelfPacker::Bin*> bins;
        bins.reserve(glyphCount);
        for (int i = 0; i < glyphCount; ++i)
            bins.push_back(packer.packOne(-1, first[i].width, first[i].height));
        for (int i = 0; i < glyphCount; i += 5)
            packer.unref(*bins[i]);
        for (int i = 0; i < glyphCount / 5; ++i)
            benchmark::DoNotOptimize(packer.packOne(-1, second[i].width, second[i].height));
    }
    state.SetItemsProcessed(state.iterations() * (glyphCount + glyphCount / 5));
}

// Replays the same reserve, remove and reserve sequence as the timed case. The handles are used
// unchecked, so all 6,000 reservations must fit.
double shelfFillRatio() {
    test::FakeGlFunctions fake;
    test::FakeGlBackend backend{fake};
    const auto first = requests(1, glyphCount);
    const auto second = requests(2, glyphCount / 5);
    ShelfPackedTexture texture(backend.getGlContext(), side, side, gfx::TexturePixelType::Alpha);
    std::vector<ShelfPackedTexture::Handle> handles;
    // The largest bottom edge seen so far, including that of glyphs removed later, so it matches
    // the peer's height, which never shrinks either.
    int lowest = 0;
    for (int i = 0; i < glyphCount; ++i) {
        auto handle = texture.reserveSize({std::string(), std::uint64_t(i)}, first[i].width, first[i].height);
        handles.push_back(*handle);
        lowest = std::max(lowest, handle->y + int(handle->height));
    }
    for (int i = 0; i < glyphCount; i += 5)
        texture.removeTexture(handles[i].id);
    for (int i = 0; i < glyphCount / 5; ++i) {
        auto handle =
            texture.reserveSize({std::string(), std::uint64_t(glyphCount + i)}, second[i].width, second[i].height);
        lowest = std::max(lowest, handle->y + int(handle->height));
    }
    return double(texture.usedArea()) / (double(side) * lowest);
}

void BM_SkylinePeerReservations(benchmark::State& state) {
    const auto first = requests(1, glyphCount);
    const auto second = requests(2, glyphCount / 5);
    for (auto _ : state) {
        SkylinePacker packer(side, side);
        for (int i = 0; i < glyphCount; ++i)
            benchmark::DoNotOptimize(packer.pack(first[i].width, first[i].height));
        // Returned area cannot be handed out again: the new ones go on top.
        for (int i = 0; i < glyphCount / 5; ++i)
            benchmark::DoNotOptimize(packer.pack(second[i].width, second[i].height));
    }
    state.SetItemsProcessed(state.iterations() * (glyphCount + glyphCount / 5));
}

double skylineFillRatio() {
    const auto first = requests(1, glyphCount);
    const auto second = requests(2, glyphCount / 5);
    SkylinePacker packer(side, side);
    std::uint64_t live = 0;
    for (int i = 0; i < glyphCount; ++i) {
        packer.pack(first[i].width, first[i].height);
        // This packer cannot free anything, so the fifth that counts as returned is left out of
        // the live area while still taking up height. With the second batch, 4,000 + 1,000 = 5,000
        // rectangles are live out of 6,000 placed.
        if (i % 5 != 0)
            live += std::uint64_t(first[i].width) * first[i].height;
    }
    for (const auto& r : second) {
        packer.pack(r.width, r.height);
        live += std::uint64_t(r.width) * r.height;
    }
    return double(live) / (double(side) * packer.usedHeight());
}

void BM_FillRatio(benchmark::State& state) {
    double shelf = 0;
    double skyline = 0;
    for (auto _ : state) {
        shelf = shelfFillRatio();
        skyline = skylineFillRatio();
    }
    state.counters["shelf_fill"] = shelf;
    state.counters["skyline_fill"] = skyline;
}

}  // namespace

BENCHMARK(BM_ShelfPackedTextureReservations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShelfPackerIntegerIds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SkylinePeerReservations)->Unit(benchmark::kMicrosecond);
// The seeds are fixed, so a second iteration would only compute the same ratios again.
BENCHMARK(BM_FillRatio)->Iterations(1);
