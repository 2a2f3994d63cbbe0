/*
 * Checks which characters a glyph renderer built on an installed system font draws itself, and
 * what metrics and bitmap it returns for them. The expected advance and height are measured
 * through Qt at 24 pixels from the same family, so they follow the installed font, while the
 * bitmap is expected to be 24 wide. Without a family the renderer declines, and rasterize() still
 * returns a glyph, but an empty one.
 */
#include <vdr/util/system_font_glyph_renderer.hpp>

#include <gtest/gtest.h>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

#include <algorithm>

using namespace vdr;

namespace {
// From Debian's fonts-wqy-zenhei (scripts/install-deps.sh).
const char* const family = "WenQuanYi Zen Hei";

bool familyInstalled() {
    return QFontDatabase::families().contains(QString::fromUtf8(family));
}
}  // namespace

TEST(SystemFontGlyphRenderer, RendersCjkWithFixedMetrics) {
    // Qt substitutes another font for a missing family, so without this stop the measurements
    // below could describe the wrong font.
    ASSERT_TRUE(familyInstalled()) << family << " missing";
    const SystemFontGlyphRenderer renderer{std::string(family)};
    // This name differs from the installed family, so the glyph has to come from the family given
    // to the constructor.
    const FontStack stack = {"Anything"};
    const GlyphId zhong = 0x4E2D;  // 中
    ASSERT_TRUE(renderer.canRasterize(stack, zhong));

    QFont font(QString::fromUtf8(family));
    font.setPixelSize(24);
    const QFontMetrics metrics(font);
    const auto advance = std::uint32_t(metrics.horizontalAdvance(QChar(0x4E2D)));
    const auto height = std::uint32_t(metrics.height());

    const Glyph glyph = renderer.rasterize(stack, zhong);
    EXPECT_EQ(glyph.id, zhong);
    EXPECT_EQ(glyph.metrics, (GlyphMetrics{advance, height, 3, -8, advance}));
    EXPECT_GT(advance, 0u);
    ASSERT_EQ(glyph.bitmap.width, 24u);
    ASSERT_EQ(glyph.bitmap.height, height);
    ASSERT_EQ(glyph.bitmap.data.size(), 24u * height);
    // Ink, with antialiased edges, above the baseline at y 20.
    const auto& bytes = glyph.bitmap.data;
    EXPECT_EQ(*std::max_element(bytes.begin(), bytes.end()), 255);
    EXPECT_TRUE(std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b > 0 && b < 255; }));
    const auto rowInk = [&](std::uint32_t y) {
        // A row is 24 bytes, one byte a pixel: row 10 covers bytes 240 to 263.
        return std::any_of(bytes.begin() + y * 24, bytes.begin() + (y + 1) * 24, [](std::uint8_t b) { return b; });
    };
    EXPECT_TRUE(rowInk(10));
    EXPECT_FALSE(rowInk(height - 1));
}

TEST(SystemFontGlyphRenderer, OnlyCjkAndHangulAreLocal) {
    ASSERT_TRUE(familyInstalled()) << family << " missing";
    const SystemFontGlyphRenderer renderer{std::string(family)};
    QFont font(QString::fromUtf8(family));
    font.setPixelSize(24);
    ASSERT_TRUE(QFontMetrics(font).inFont(QChar('A')));  // the font has it, yet it is not drawn locally
    EXPECT_FALSE(renderer.canRasterize({}, 'A'));
    EXPECT_TRUE(renderer.canRasterize({}, 0xAC00));   // Hangul syllable
    EXPECT_TRUE(renderer.canRasterize({}, 0x3042));   // Hiragana
    EXPECT_FALSE(renderer.canRasterize({}, 0x3001));  // ideographic comma: punctuation
    // The glyph type in the high half does not matter; the code unit does.
    EXPECT_TRUE(renderer.canRasterize({}, 0x00014E2D));
    // The low 16 bits, 0x4E2D, pick the character, but the returned id keeps the whole value, high
    // half included.
    const Glyph glyph = renderer.rasterize({}, 0x00014E2D);
    EXPECT_EQ(glyph.id, 0x00014E2Du);
    EXPECT_EQ(glyph.bitmap.width, 24u);
}

TEST(SystemFontGlyphRenderer, WithoutFamilyNothingIsLocal) {
    const SystemFontGlyphRenderer renderer{std::nullopt};
    EXPECT_FALSE(renderer.canRasterize({}, 0x4E2D));
    // Allowed even though canRasterize() refused: the id is kept, with default metrics and no
    // bitmap.
    const Glyph glyph = renderer.rasterize({}, 0x4E2D);
    EXPECT_EQ(glyph.id, 0x4E2Du);
    EXPECT_EQ(glyph.metrics, GlyphMetrics{});
    EXPECT_EQ(glyph.bitmap.width, 0u);
    EXPECT_EQ(glyph.bitmap.height, 0u);
    EXPECT_TRUE(glyph.bitmap.data.empty());
}
