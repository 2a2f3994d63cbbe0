/*
 * Checks how glyph ids map to blocks of 256 and how glyph documents are parsed into Glyph values.
 * Stored fixtures supply whole font ranges, while small helpers build single messages for the odd
 * cases. A document nests its data: field 1 holds a font stack, field 3 inside that a glyph, and
 * the glyph's own fields sit innermost. No test leaves state behind for another.
 */
#include <vdr/text/glyph_pbf.hpp>

#include <vdr/tile/pbf_exception.hpp>

#include "support/protobuf_writer.hpp"
#include "text_fixtures.hpp"

#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

using namespace vdr;
using vdr::test::bytesField;
using vdr::test::textFixture;
using vdr::test::varint;
using vdr::test::varintField;

namespace {

// Keys the glyphs by id. A repeated id fails the test without stopping it, and the later glyph
// then replaces the earlier one.
std::map<GlyphId, Glyph> byId(std::vector<Glyph> glyphs) {
    std::map<GlyphId, Glyph> result;
    for (auto& glyph : glyphs) {
        EXPECT_EQ(result.count(glyph.id), 0u) << glyph.id;
        result[glyph.id] = std::move(glyph);
    }
    return result;
}

// The pattern the fixture script writes: byte = (x + 3 y + seed) mod 256.
bool hasPattern(const AlphaImage& image, std::uint32_t seed) {
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // Rows are packed without padding and the sum wraps at 256: with seed 1, x = 260 in
            // row 0 gives 261 % 256 = 5. An image of zero size passes without a single comparison.
            if (image.data[y * image.width + x] != std::uint8_t((x + 3 * y + seed) % 256))
                return false;
        }
    }
    return true;
}

// A glyph message without the bitmap field (2) and with an advance of 6. Left and top are signed
// in the format, but zero encodes to the same byte either way, so plain varints do.
std::string spaceGlyph(std::uint32_t id) {
    return varintField(1, id) + varintField(3, 0) + varintField(4, 0) + varintField(5, 0) + varintField(6, 0) +
           varintField(7, 6);
}

// Wraps the bytes as one font stack. Glyph messages must already carry their own header, as
// bytesField(3, glyph) gives them.
std::string document(const std::string& glyphMessages) {
    return bytesField(1, glyphMessages);
}

}  // namespace

TEST(GlyphIdRange, CoversTheBlockOfTheId) {
    struct Case {
        GlyphId id;
        GlyphIdRange expected;
    } cases[] = {
        {0, {0, 255, 0}},
        {300, {256, 511, 0}},
        {0xFFFF, {0xFF00, 0xFFFF, 0}},
        {(2u << 16) | 10u, {0, 255, 2}},
    };
    for (const auto& c : cases) {
        // The low 16 bits choose the block and the bits above them the type: 300 falls in 256 to
        // 511, and (2 << 16) | 10 in 0 to 255 with type 2.
        EXPECT_EQ(GlyphIdRange(c.id), c.expected) << c.id;
    }
    // The type is compared last.
    EXPECT_LT(GlyphIdRange(0, 255, 0), GlyphIdRange(0, 255, 2));
    EXPECT_LT(GlyphIdRange(0, 255, 9), GlyphIdRange(256, 511, 0));
    EXPECT_NE(GlyphIdRange(0, 255, 0), GlyphIdRange(0, 255, 2));
    // The hash leaves the type out, but a set still tells the types apart.
    EXPECT_EQ(GlyphIdRangeHash()(GlyphIdRange(0, 255, 0)), GlyphIdRangeHash()(GlyphIdRange(0, 255, 2)));
    EXPECT_NE(GlyphIdRangeHash()(GlyphIdRange(0, 255, 0)), GlyphIdRangeHash()(GlyphIdRange(256, 511, 0)));
    std::unordered_set<GlyphIdRange, GlyphIdRangeHash> set{GlyphIdRange(0, 255, 0), GlyphIdRange(0, 255, 2)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(GlyphPbf, KeepsGlyphsWithinTheLimitsAndDropsTheRest) {
    const auto data = textFixture("limits.pbf");
    ASSERT_FALSE(data.empty());
    const auto glyphs = byId(parseGlyphPbf(GlyphIdRange(0, 255, 0), data));

    // The fixture stores id 9 as 65545, so finding it here shows that ids are cut to 16 bits
    // before the range check.
    const std::set<GlyphId> kept{1, 3, 6, 8, 9, 12, 15};
    std::set<GlyphId> found;
    for (const auto& [id, glyph] : glyphs)
        found.insert(id);
    EXPECT_EQ(found, kept);

    // 255 × 255 with its border.
    const Glyph& largest = glyphs.at(1);
    // The border adds 3 on each side: 255 + 2 × 3 = 261, and 261 × 261 = 68121 bytes.
    EXPECT_EQ(largest.bitmap.width, 261u);
    EXPECT_EQ(largest.bitmap.height, 261u);
    EXPECT_EQ(largest.bitmap.data.size(), 68121u);
    EXPECT_TRUE(hasPattern(largest.bitmap, 1));
    EXPECT_EQ(largest.metrics, (GlyphMetrics{255, 255, 0, -10, 200}));

    EXPECT_EQ(glyphs.at(3).metrics.left, -128);
    EXPECT_EQ(glyphs.at(3).metrics.top, 127);
    EXPECT_EQ(glyphs.at(15).metrics, (GlyphMetrics{2, 3, 127, -128, 3}));
    EXPECT_TRUE(hasPattern(glyphs.at(15).bitmap, 15));
    EXPECT_EQ(glyphs.at(6).metrics.advance, 255u);

    // A space, and a zero-width glyph whose bitmap field is ignored.
    for (GlyphId id : {8u, 12u}) {
        EXPECT_EQ(glyphs.at(id).bitmap.width, 0u);
        EXPECT_EQ(glyphs.at(id).bitmap.height, 0u);
        EXPECT_TRUE(glyphs.at(id).bitmap.data.empty());
    }
    EXPECT_EQ(glyphs.at(8).metrics.advance, 6u);
    // Id 9 + 65536 is cut to 16 bits; the bitmap still carries its original seed.
    EXPECT_EQ(glyphs.at(9).bitmap.width, 7u);
    EXPECT_TRUE(hasPattern(glyphs.at(9).bitmap, (9 + 65536) % 256));
}

TEST(GlyphPbf, ReadsEveryFontStackMessageInOrder) {
    const auto glyphs = parseGlyphPbf(GlyphIdRange(0, 255, 0), textFixture("two_stacks.pbf"));
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_EQ(glyphs[0].id, 65u);
    EXPECT_EQ(glyphs[1].id, 66u);
    EXPECT_EQ(glyphs[2].id, 67u);
    EXPECT_EQ(glyphs[2].bitmap.width, 7u);
    EXPECT_EQ(glyphs[2].bitmap.height, 10u);
}

TEST(GlyphPbf, DropsIdsOutsideTheRequestedRange) {
    const auto data = textFixture("range_0_255.pbf");
    EXPECT_EQ(parseGlyphPbf(GlyphIdRange(0, 255, 0), data).size(), 256u);
    EXPECT_TRUE(parseGlyphPbf(GlyphIdRange(256, 511, 0), data).empty());
    // The one-argument range covers the whole block around 300, so the first glyph is 256.
    const auto upper = parseGlyphPbf(GlyphIdRange(300), textFixture("range_256_511.pbf"));
    ASSERT_EQ(upper.size(), 8u);
    EXPECT_EQ(upper.front().id, 256u);
    // The range's type is not compared: the ids stay type 0.
    EXPECT_EQ(parseGlyphPbf(GlyphIdRange(0, 255, 3), data).front().id, 0u);
}

TEST(GlyphPbf, TheLastOccurrenceOfAFieldCounts) {
    // Both ids lie in the requested range, so the range check cannot be what removes 200.
    const std::string glyph = varintField(1, 200) + spaceGlyph(16);
    const auto glyphs = parseGlyphPbf(GlyphIdRange(0, 255, 0), document(bytesField(3, glyph)));
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_EQ(glyphs[0].id, 16u);
}

TEST(GlyphPbf, ThrowsTheReaderExceptionsOnMalformedDocuments) {
    const auto data = textFixture("two_stacks.pbf");
    // Cut anywhere inside: the reader runs out of bytes.
    for (std::size_t cut : {std::size_t(1), std::size_t(2), data.size() / 2, data.size() - 1}) {
        // A cut at 1 leaves a field tag without its length; a cut at size - 1 leaves a length that
        // promises one byte more than there is.
        try {
            parseGlyphPbf(GlyphIdRange(0, 255, 0), data.substr(0, cut));
            ADD_FAILURE() << "no exception at " << cut;
        } catch (const pbfkit::end_of_buffer_exception& e) {
            EXPECT_STREQ(e.what(), "end of buffer exception");
        }
    }
    // Field number 0, at the document and inside a glyph.
    EXPECT_THROW(parseGlyphPbf(GlyphIdRange(0, 255, 0), varintField(0, 1)), pbfkit::invalid_tag_exception);
    EXPECT_THROW(parseGlyphPbf(GlyphIdRange(0, 255, 0), document(bytesField(3, varintField(0, 1)))),
                 pbfkit::invalid_tag_exception);
    // Wire type 3 (a group start) in a glyph message.
    try {
        // (9 << 3) | 3 is 75, a tag that fits in one varint byte. It follows a complete glyph, so
        // the parser must reach the end of the message and throw even though it has already read
        // every field it needs.
        parseGlyphPbf(GlyphIdRange(0, 255, 0), document(bytesField(3, spaceGlyph(20) + varint((9 << 3) | 3))));
        ADD_FAILURE() << "wire type 3 accepted";
    } catch (const pbfkit::unknown_pbf_wire_type_exception& e) {
        EXPECT_STREQ(e.what(), "unknown pbf field type exception");
    }
    // Nothing malformed: an empty document has no glyphs.
    EXPECT_TRUE(parseGlyphPbf(GlyphIdRange(0, 255, 0), std::string()).empty());
}
