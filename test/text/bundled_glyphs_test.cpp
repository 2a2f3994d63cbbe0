#include <vdr/text/glyph_pbf.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

using namespace vdr;

namespace {

std::string readBundled(const std::string& name) {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/../../examples/data/glyphs/DejaVu Sans Book/" + name,
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The example map's glyph ranges come from our own generator; the engine must
// read them and their metrics must fit the 24-pixel em the shaping assumes.
TEST(BundledGlyphs, RangesParseWithPlausibleMetrics) {
    const auto data = readBundled("0-255.pbf");
    ASSERT_FALSE(data.empty());
    const auto glyphs = parseGlyphPbf(GlyphIdRange(0, 255), data);
    std::map<GlyphId, const Glyph*> byId;
    for (const auto& glyph : glyphs) {
        byId[glyph.id] = &glyph;
    }
    ASSERT_GE(byId.size(), 180u);

    // A space advances and draws nothing.
    ASSERT_TRUE(byId.count(' '));
    EXPECT_EQ(byId[' ']->metrics.width, 0u);
    EXPECT_TRUE(byId[' ']->bitmap.data.empty());
    EXPECT_GT(byId[' ']->metrics.advance, 4u);

    for (const GlyphId id : {GlyphId('A'), GlyphId('g'), GlyphId('x')}) {
        ASSERT_TRUE(byId.count(id)) << id;
        const Glyph& glyph = *byId[id];
        const auto& m = glyph.metrics;
        EXPECT_EQ(glyph.bitmap.width, m.width + 6) << id;
        EXPECT_EQ(glyph.bitmap.height, m.height + 6) << id;
        EXPECT_GT(m.advance, 8u) << id;
        EXPECT_LT(m.advance, 24u) << id;
        // Inside pixels read high, the border corners low.
        const auto maxValue = *std::max_element(glyph.bitmap.data.begin(), glyph.bitmap.data.end());
        EXPECT_GE(maxValue, 191) << id;
        EXPECT_LT(glyph.bitmap.data.front(), 150) << id;
    }
    // Tops count down from the em's top: a capital reaches higher than an x, and a g drops below the baseline.
    EXPECT_GT(byId['A']->metrics.top, -9);
    EXPECT_LT(byId['x']->metrics.top, byId['A']->metrics.top);
    EXPECT_GT(int(byId['g']->metrics.height) - (24 + byId['g']->metrics.top), 3);

    EXPECT_GE(parseGlyphPbf(GlyphIdRange(256, 511), readBundled("256-511.pbf")).size(), 200u);
}
