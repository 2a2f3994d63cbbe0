// Label shaping, distance fields and glyph range parsing, each beside a peer:
// Qt's QTextLayout on the same strings, a chamfer distance transform, and
// (when protobuf was found at configure time) libprotobuf's generated parser.
#include <vdr/text/glyph_pbf.hpp>
#include <vdr/text/sectioned_text.hpp>
#include <vdr/text/shaping.hpp>
#include <vdr/text/signed_distance_field.hpp>
#include <vdr/util/bidi.hpp>

#include <QFont>
#include <QString>
#include <QTextLayout>

#include <benchmark/benchmark.h>

#ifdef VELDRA_BENCH_PROTOBUF
#include "glyph_range.pb.h"
#endif

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

using namespace vdr;

namespace {

// Only its hash matters here: BenchFont files its glyphs under it and shapeLabels gives it to
// every text section, so both must use the same stack.
const FontStack stack{"Bench Regular"};
constexpr int labelCount = 10000;
// The wrap width in ems, shared by both shapers: shapeLabels multiplies it by ONE_EM, and
// qtTextLayout by its pixel size of 24, which gives 240.
constexpr float maxWidthEm = 10;

// 10,000 labels of 1-60 code units: letters, spaces, line feeds and zero-width spaces.
const std::vector<std::u16string>& labels() {
    // Built on the first call and then shared. The fixed seed gives both shapers the same strings
    // and keeps them the same from run to run.
    static const std::vector<std::u16string> all = [] {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> length(1, 60), pick(0, 99);
        std::vector<std::u16string> result;
        for (int i = 0; i < labelCount; ++i) {
            std::u16string text;
            const int n = length(random);
            for (int k = 0; k < n; ++k) {
                const int p = pick(random);
                // Of 100 equally likely values, 12 give a space, 2 a line feed, 3 a zero-width
                // space and 83 a letter: 17 becomes r, and 99 becomes v, since 99 % 26 is 21.
                text.push_back(p < 12 ? u' ' : p < 14 ? u'\n' : p < 17 ? u'\u200B' : char16_t(u'a' + p % 26));
            }
            result.push_back(std::move(text));
        }
        return result;
    }();
    return all;
}

// Covers the code units 0 to 127, so the zero-width spaces in labels have neither a glyph nor an
// atlas position.
struct BenchFont {
    GlyphsByFont glyphs;
    GlyphAtlasPositions positions;
    BenchFont() {
        auto& byId = glyphs[hashFontStack(stack)];
        auto& atlas = positions[hashFontStack(stack)];
        for (char16_t c = 0; c < 128; ++c) {
            auto glyph = std::make_shared<Glyph>();
            glyph->id = c;
            // Advances vary from 10 to 14 so that line widths depend on the letters: a is 97, and
            // 97 % 5 = 2 gives 12. The space is narrower, at 6.
            const std::uint32_t advance = c == u' ' ? 6 : 10 + c % 5;
            glyph->metrics = {advance - 2, 17, 1, -4, advance};
            atlas[c] = {std::uint16_t(c * 16), 0, 14, 23, glyph->metrics};
            byId[c] = glyph;
        }
    }
};

void shapeLabels(benchmark::State& state) {
    const BenchFont font;
    DefaultBiDi bidi;
    std::vector<SectionedText> texts;
    // Sections are prepared ahead of the loop, so only shapeText is timed.
    for (const auto& label : labels()) {
        texts.emplace_back();
        texts.back().addTextSection(label, 1.0, stack, 0, true);
    }
    std::size_t lines = 0;
    for (auto _ : state) {
        for (const auto& text : texts) {
            const ShapedText shaped =
                shapeText(text, maxWidthEm * ONE_EM, 1.2f * ONE_EM, style::SymbolAnchorType::Center,
                          style::TextJustifyType::Center, 0, {0, 0}, WritingMode::Horizontal, bidi, font.glyphs,
                          font.positions, {}, 16, 16, false);
            // Adding up the lines gives each shaped result a use, and DoNotOptimize on the sum
            // after the loop keeps the work from being dropped.
            lines += shaped.lines.size();
        }
    }
    benchmark::DoNotOptimize(lines);
    state.SetItemsProcessed(state.iterations() * labelCount);
    state.counters["labels/s"] =
        benchmark::Counter(double(state.iterations()) * labelCount, benchmark::Counter::kIsRate);
}

void qtTextLayout(benchmark::State& state) {
    QFont font;
    font.setPixelSize(24);
    std::vector<QString> texts;
    for (const auto& label : labels()) {
        QString text = QString::fromStdU16String(label);
        // QTextLayout lays out a single paragraph and breaks at a line separator, not at a line
        // feed, so without this the forced breaks would be lost.
        text.replace(QChar(u'\n'), QChar::LineSeparator);
        texts.push_back(text);
    }
    std::size_t lines = 0;
    for (auto _ : state) {
        for (const auto& text : texts) {
            QTextLayout layout(text, font);
            layout.beginLayout();
            for (;;) {
                QTextLine line = layout.createLine();
                // createLine returns an invalid line once the whole text has been placed, which
                // ends the loop.
                if (!line.isValid())
                    break;
                // The width decides how much text this line takes, so it must be set before the
                // next createLine call.
                line.setLineWidth(maxWidthEm * 24);
                ++lines;
            }
            layout.endLayout();
        }
    }
    benchmark::DoNotOptimize(lines);
    state.SetItemsProcessed(state.iterations() * labelCount);
    state.counters["labels/s"] =
        benchmark::Counter(double(state.iterations()) * labelCount, benchmark::Counter::kIsRate);
}

// A disc with a soft edge, standing a little above the middle. For 24 by 32 the centre is (12,
// 12.8) and the radius 8.
AlphaImage discMask(std::uint32_t width, std::uint32_t height) {
    AlphaImage mask;
    mask.width = width;
    mask.height = height;
    mask.data.resize(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double dx = x - width / 2.0, dy = y - height / 2.5;
            const double r = std::min(width, height) / 3.0;
            const double d = std::sqrt(dx * dx + dy * dy) - r;
            // d is the distance from the edge, positive outside. The edge itself gives 128, half a
            // pixel outside gives 64, and a full pixel gives 0 outside and 255 inside.
            mask.data[y * width + x] = std::uint8_t(std::clamp(128.0 - d * 128.0, 0.0, 255.0));
        }
    }
    return mask;
}

// The peer: a 3-4 chamfer distance, two passes per sign, no sub-pixel edges.
AlphaImage chamferField(const AlphaImage& mask, double radius, double cutoff) {
    const int w = int(mask.width), h = int(mask.height);
    std::vector<int> outside(std::size_t(w) * h), inside(std::size_t(w) * h);
    // Larger than any real distance, yet low enough that adding 3 or 4 in the passes cannot
    // overflow an int.
    constexpr int far = 1 << 28;
    for (int i = 0; i < w * h; ++i) {
        // Each grid starts at 0 where its distance is already known: outside on covered pixels,
        // inside on uncovered ones. The passes spread distances from there.
        outside[i] = mask.data[i] >= 128 ? 0 : far;
        inside[i] = mask.data[i] >= 128 ? far : 0;
    }
    for (auto* grid : {&outside, &inside}) {
        auto& g = *grid;
        // Does no bounds check, so each neighbour below needs its own edge test.
        auto at = [&](int x, int y) -> int& { return g[std::size_t(y) * w + x]; };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The first pass runs down and to the right, looking only at neighbours it has
                // already settled: left, above and the two upper diagonals. A straight step costs
                // 3 and a diagonal one 4.
                int v = at(x, y);
                if (x > 0)
                    v = std::min(v, at(x - 1, y) + 3);
                if (y > 0)
                    v = std::min(v, at(x, y - 1) + 3);
                if (x > 0 && y > 0)
                    v = std::min(v, at(x - 1, y - 1) + 4);
                if (x + 1 < w && y > 0)
                    v = std::min(v, at(x + 1, y - 1) + 4);
                at(x, y) = v;
            }
        // The second pass mirrors the first, from the last pixel back, and brings in distances
        // from the right and below. It has to follow the first pass, whose values it improves.
        for (int y = h - 1; y >= 0; --y)
            for (int x = w - 1; x >= 0; --x) {
                int v = at(x, y);
                if (x + 1 < w)
                    v = std::min(v, at(x + 1, y) + 3);
                if (y + 1 < h)
                    v = std::min(v, at(x, y + 1) + 3);
                if (x + 1 < w && y + 1 < h)
                    v = std::min(v, at(x + 1, y + 1) + 4);
                if (x > 0 && y + 1 < h)
                    v = std::min(v, at(x - 1, y + 1) + 4);
                at(x, y) = v;
            }
    }
    AlphaImage out;
    out.width = mask.width;
    out.height = mask.height;
    out.data.resize(mask.data.size());
    for (std::size_t i = 0; i < out.data.size(); ++i) {
        // Dividing by 3 turns step costs back into pixels, negative inside. With radius 8 and
        // cutoff 0.25, one pixel outside gives 255 - 255 * 0.375, rounded to 159, and one pixel
        // inside gives 223. The value reaches 255 two pixels inside and 0 six pixels outside.
        const double dist = (outside[i] - inside[i]) / 3.0;
        out.data[i] = std::uint8_t(std::clamp(std::round(255 - 255 * (dist / radius + cutoff)), 0.0, 255.0));
    }
    return out;
}

// Both sides share the mask, radius and cutoff, so only the transform differs. Peer is known at
// compile time, which keeps the choice out of the measured work.
template <bool Peer>
void distanceField(benchmark::State& state) {
    const AlphaImage mask = discMask(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    for (auto _ : state) {
        AlphaImage field = Peer ? chamferField(mask, 8, 0.25) : makeSignedDistanceField(mask, 8, 0.25);
        benchmark::DoNotOptimize(field.data.data());
    }
    const double pixels = double(mask.width) * mask.height;
    state.counters["MPixel/s"] =
        benchmark::Counter(pixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// A file that cannot be opened gives an empty string and no error here; the glyph count in
// parseGlyphRange is the check on what was read.
std::string benchRange() {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/text/bench_range_0_255.pbf", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void parseGlyphRange(benchmark::State& state) {
    const std::string data = benchRange();
    std::size_t glyphs = 0;
    for (auto _ : state) {
        glyphs += parseGlyphPbf(GlyphIdRange(0, 255, 0), data).size();
    }
    // Checked once after the loop, to keep the test out of the timing. Three iterations must have
    // added up to 768 glyphs.
    if (glyphs != 256 * std::size_t(state.iterations()))
        state.SkipWithError("fixture did not parse into 256 glyphs");
    state.SetBytesProcessed(std::int64_t(data.size()) * state.iterations());
}

#ifdef VELDRA_BENCH_PROTOBUF
void protobufGlyphRange(benchmark::State& state) {
    const std::string data = benchRange();
    std::size_t glyphs = 0;
    for (auto _ : state) {
        // A fresh message each time, so the parser cannot reuse memory from the pass before.
        veldra::fixtures::Glyphs message;
        message.ParseFromString(data);
        // Copy out as the engine does, so both sides own their bitmaps.
        std::vector<Glyph> out;
        out.reserve(256);
        for (const auto& stackMessage : message.stacks()) {
            for (const auto& g : stackMessage.glyphs()) {
                Glyph glyph;
                glyph.id = g.id();
                glyph.metrics = {g.width(), g.height(), g.left(), g.top(), g.advance()};
                // The bitmap has a border of 3 pixels on each side that the metrics leave out: a
                // glyph 14 wide has a bitmap 20 wide.
                glyph.bitmap.width = g.width() + 6;
                glyph.bitmap.height = g.height() + 6;
                glyph.bitmap.data.assign(g.bitmap().begin(), g.bitmap().end());
                out.push_back(std::move(glyph));
            }
        }
        glyphs += out.size();
    }
    benchmark::DoNotOptimize(glyphs);
    state.SetBytesProcessed(std::int64_t(data.size()) * state.iterations());
}
BENCHMARK(protobufGlyphRange);
#endif

}  // namespace

BENCHMARK(shapeLabels)->Unit(benchmark::kMillisecond);
BENCHMARK(qtTextLayout)->Unit(benchmark::kMillisecond);
// Sizes are width and height: one about as large as a single glyph, and one of four million
// pixels. The explicit names tell the two instances of the template apart in the results.
BENCHMARK(distanceField<false>)
    ->Name("distanceField")
    ->Args({24, 32})
    ->Args({2048, 2048})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(distanceField<true>)->Name("chamferField")->Args({24, 32})->Args({2048, 2048})->Unit(benchmark::kMicrosecond);
BENCHMARK(parseGlyphRange);
