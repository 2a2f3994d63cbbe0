/*
 * Builds SymbolInstance objects from hand-made shapings and checks their quad lists, collision
 * shapes, guard words and placed indexes. textSet and icon supply the shapings, from which
 * makeInstance first builds a shared SymbolInstanceGeometry and then the instance that takes it
 * over. The corruption tests damage a guard or pass an overlong key and then look for the message
 * through LogCapture. Corruption found once sticks to an instance, so each corruption case starts
 * from a fresh one.
 */
#include <vdr/layout/symbol_instance.hpp>

#include <support/log_capture.hpp>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vdr;

namespace {

// std::cref passes this string by reference, so it sits at namespace scope to outlast the
// instances that receive feature.
const std::string layerName = "layer";
const IndexedFeatureRef feature{3, 0, std::cref(layerName), std::cref(layerName), 0, 0};

// Sets glyphs 10 units apart on one line, so three glyphs stand at x 0, 10 and 20 plus shift. The
// bounds stay -20..20 by -12..12 whatever the count or shift, so a shift moves the glyphs but not
// the text box.
ShapedText shapedWord(int glyphCount, float shift = 0) {
    ShapedText text;
    text.lines.emplace_back();
    for (int i = 0; i < glyphCount; ++i) {
        ShapedGlyph glyph;
        glyph.glyph = 'a';
        glyph.x = float(i * 10) + shift;
        glyph.y = -17;
        glyph.rect = {std::uint16_t(i * 14), 0, 14, 20};
        glyph.metrics = {8, 14, 1, -10, 10};
        text.lines[0].glyphs.push_back(glyph);
    }
    text.left = -20;
    text.right = 20;
    text.top = -12;
    text.bottom = 12;
    return text;
}

// The shifts 0, 5 and 10 let a test tell the justifications apart by the x of their first quad.
// The unshifted horizontal shaping is the one that ends up in the right-justified list. The
// vertical shaping stays empty unless a test fills it.
ShapedTextSet textSet(bool singleLine) {
    ShapedTextSet set;
    set.horizontal = shapedWord(3);
    set.center = shapedWord(3, 5);
    set.left = shapedWord(3, 10);
    set.singleLine = singleLine;
    return set;
}

ShapedIcon icon() {
    ImagePosition image;
    image.paddedWidth = 12;
    image.paddedHeight = 12;
    return placeIcon(image, {0, 0}, style::SymbolAnchorType::Center);
}

// The same shapings and icon content go to the geometry and to the instance, so that quads and
// collision boxes describe one label. The anchors top and left and the feature indexes 4 and 5 are
// distinct values that the first test reads back.
SymbolInstance makeInstance(const ShapedTextSet& shaped, const std::optional<ShapedIcon>& shapedIcon,
                            std::u16string key = u"label", SymbolContent iconContent = SymbolContent::None) {
    const LabelAnchor anchor{100, 100, 0, std::nullopt};
    auto geometry = std::make_shared<SymbolInstanceGeometry>(
        TilePointList{{100, 100}}, shaped, shapedIcon, std::nullopt, GlyphQuadLayout{}, false,
        std::array<float, 2>{0, 0}, ImageMap{}, 0, iconContent, false, false);
    return SymbolInstance(anchor, std::move(geometry), shaped, shapedIcon, std::nullopt, 1, 2, false, {0, 0}, 1,
                          {0, 0, 0, 0}, {0, 0}, feature, 4, 5, std::move(key), 1, 0, 0,
                          VariableAnchorOffsetCollection(
                              {{style::SymbolAnchorType::Top, {0, 1}}, {style::SymbolAnchorType::Left, {2, 0}}}),
                          false, iconContent);
}

// Matches needle anywhere in a line, so a short needle such as "SymbolInstance" counts messages of
// differing kinds together.
std::size_t countLines(const vdr::test::LogCapture& log, const std::string& needle) {
    const auto lines = log.all();
    return std::size_t(std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& line) { return line.find(needle) != std::string::npos; }));
}

}  // namespace

TEST(SymbolInstance, AFreshInstanceIsSound) {
    const SymbolInstance instance = makeInstance(textSet(false), icon(), u"label", SymbolContent::IconRGBA);
    EXPECT_TRUE(instance.check(nullptr));
    // Empty buffers pass here because no placed index is set yet.
    EXPECT_TRUE(instance.checkIndexes(0, 0, 0, nullptr));
    EXPECT_TRUE(instance.hasText());
    EXPECT_TRUE(instance.hasIcon());
    EXPECT_FALSE(instance.hasSdfIcon());
    EXPECT_EQ(instance.rightJustifiedGlyphQuadsSize, 3u);
    EXPECT_EQ(instance.centerJustifiedGlyphQuadsSize, 3u);
    EXPECT_EQ(instance.leftJustifiedGlyphQuadsSize, 3u);
    EXPECT_EQ(instance.verticalGlyphQuadsSize, 0u);
    EXPECT_EQ(instance.iconQuadsSize, 1u);
    EXPECT_EQ(instance.writingModes, std::uint8_t(WritingMode::Horizontal));
    EXPECT_EQ(instance.textCollisionShape.boxes.size(), 1u);
    // The left bound of -20 is widened by the 2 that makeInstance passes: -20 - 2 = -22.
    EXPECT_FLOAT_EQ(instance.textCollisionShape.boxes[0].x1, -22);
    EXPECT_EQ(instance.iconCollisionShape.boxes.size(), 1u);
    EXPECT_EQ(instance.variableAnchors(),
              (std::vector<style::SymbolAnchorType>{style::SymbolAnchorType::Top, style::SymbolAnchorType::Left}));
    EXPECT_EQ(instance.layoutFeatureIndex, 4u);
    EXPECT_EQ(instance.dataFeatureIndex, 5u);
    EXPECT_EQ(instance.crossTileID, 0u);
    EXPECT_EQ(instance.key, u"label");
    // The centred glyphs were shifted by 5 and the right-justified ones by 0, so the same glyph's
    // quads differ by exactly 5.
    EXPECT_FLOAT_EQ(instance.centerJustifiedGlyphQuads()[0].tl.x - instance.rightJustifiedGlyphQuads()[0].tl.x, 5);
}

TEST(SymbolInstance, SingleLineLabelsKeepOneQuadList) {
    const SymbolInstance instance = makeInstance(textSet(true), std::nullopt);
    // Justification moves lines against each other, so a single line needs one list. It goes into
    // the right-justified slot and the other two stay empty.
    EXPECT_EQ(instance.rightJustifiedGlyphQuadsSize, 3u);
    EXPECT_EQ(instance.centerJustifiedGlyphQuadsSize, 0u);
    EXPECT_EQ(instance.leftJustifiedGlyphQuadsSize, 0u);
    EXPECT_TRUE(instance.centerJustifiedGlyphQuads().empty());
    EXPECT_TRUE(instance.singleLine);

    // Only the centred shaping has glyphs: it is kept as the right-justified list.
    ShapedTextSet centred;
    centred.center = shapedWord(2, 5);
    centred.singleLine = true;
    const SymbolInstance other = makeInstance(centred, std::nullopt);
    ASSERT_EQ(other.rightJustifiedGlyphQuadsSize, 2u);
    // An unshifted first quad starts at -3; the added 5 shows that these quads came from the
    // centred shaping.
    EXPECT_FLOAT_EQ(other.rightJustifiedGlyphQuads()[0].tl.x, -3 + 5);
}

// An empty ShapedTextSet contributes no glyphs, hence no writing-mode bit and no text box. IconSDF
// has to reach both the instance, for hasSdfIcon, and the quads in the geometry, for isSDF.
TEST(SymbolInstance, AnIconWithoutTextHasNoTextBitAndNoWritingMode) {
    const SymbolInstance instance = makeInstance(ShapedTextSet{}, icon(), u"", SymbolContent::IconSDF);
    EXPECT_FALSE(instance.hasText());
    EXPECT_TRUE(instance.hasIcon());
    EXPECT_TRUE(instance.hasSdfIcon());
    EXPECT_EQ(instance.writingModes, 0);
    EXPECT_TRUE(instance.textCollisionShape.boxes.empty());
    ASSERT_TRUE(instance.iconQuads());
    EXPECT_TRUE((*instance.iconQuads())[0].isSDF);
}

TEST(SymbolInstance, VerticalShapingsGetTurnedCollisionShapes) {
    ShapedTextSet shaped = textSet(false);
    shaped.vertical = shapedWord(2);
    shaped.vertical.writingMode = WritingMode::Vertical;
    const LabelAnchor anchor{100, 100, 0, std::nullopt};
    // The vertical quads and the vertical writing-mode bit come from the shaping whatever
    // allowVertical says; the flag decides whether turned collision shapes are made as well.
    for (bool allowVertical : {false, true}) {
        auto geometry = std::make_shared<SymbolInstanceGeometry>(
            TilePointList{{100, 100}}, shaped, icon(), icon(), GlyphQuadLayout{}, false, std::array<float, 2>{0, 0},
            ImageMap{}, 0, SymbolContent::IconRGBA, false, allowVertical);
        const SymbolInstance instance(anchor, geometry, shaped, icon(), icon(), 1, 0, false, {0, 0}, 1, {0, 0, 0, 0},
                                      {0, 0}, feature, 0, 0, u"v", 1, 0, 0, std::nullopt, allowVertical,
                                      SymbolContent::IconRGBA);
        EXPECT_EQ(instance.verticalGlyphQuadsSize, 2u);
        EXPECT_EQ(instance.writingModes, std::uint8_t(WritingMode::Horizontal) | std::uint8_t(WritingMode::Vertical));
        ASSERT_TRUE(instance.verticalIconQuads());
        EXPECT_EQ(instance.verticalTextCollisionShape.has_value(), allowVertical);
        EXPECT_EQ(instance.verticalIconCollisionShape.has_value(), allowVertical);
        if (allowVertical) {
            // The text box (-20, -12, 20, 12) turned by 90 degrees.
            const CollisionBox& box = instance.verticalTextCollisionShape->boxes.at(0);
            // A quarter turn swaps the half-extents 20 and 12, so the upper left corner goes from
            // (-20, -12) to (-12, -20). The padding is 0 here, and the tolerance allows for float
            // rounding in the rotation.
            EXPECT_NEAR(box.x1, -12, 1e-4);
            EXPECT_NEAR(box.y1, -20, 1e-4);
        }
        EXPECT_TRUE(instance.check(nullptr));
    }
}

TEST(SymbolInstance, AnOverwrittenGuardIsReportedOnce) {
    vdr::test::LogCapture log;
    SymbolInstance instance = makeInstance(textSet(false), std::nullopt);
    instance.guard13.low = 0xDEADBEEF;
    // The message prints the whole guard word in decimal, so the value is read back after the
    // overwrite.
    const std::uint64_t found = instance.guard13.read();
    // The location is taken once and shared, because the expected text needs the same line number
    // that check receives.
    const auto here = vdr::util::SourceLocation::current();
    EXPECT_FALSE(instance.check(&here));
    const std::string expected = "SymbolInstance corrupted at 13 with value " + std::to_string(found) + " from " +
                                 here.function + " (" + here.file + ":" + std::to_string(here.line) + ")";
    EXPECT_EQ(countLines(log, expected), 1u);
    EXPECT_TRUE(instance.isCorrupted());
    // From here on the instance answers false without logging again. That includes checkIndexes,
    // whose counts of 10 would pass on a sound instance with no index set.
    EXPECT_FALSE(instance.check(nullptr));
    EXPECT_FALSE(instance.checkIndexes(10, 10, 10, nullptr));
    EXPECT_EQ(countLines(log, "SymbolInstance"), 1u);
}

// Flips one bit in the high half of each guard in turn, where the test above overwrote a low half,
// so both halves are shown to count. Messages number the guards from 1, so guard n sits at n - 1
// in the array. The needle ends in " with value " so that 1 does not match the message for 13.
TEST(SymbolInstance, EveryGuardIsChecked) {
    for (int n = 1; n <= 28; ++n) {
        vdr::test::LogCapture log;
        SymbolInstance instance = makeInstance(textSet(false), std::nullopt);
        GuardWord* guards[] = {&instance.guard1,  &instance.guard2,  &instance.guard3,  &instance.guard4,
                               &instance.guard5,  &instance.guard6,  &instance.guard7,  &instance.guard8,
                               &instance.guard9,  &instance.guard10, &instance.guard11, &instance.guard12,
                               &instance.guard13, &instance.guard14, &instance.guard15, &instance.guard16,
                               &instance.guard17, &instance.guard18, &instance.guard19, &instance.guard20,
                               &instance.guard21, &instance.guard22, &instance.guard23, &instance.guard24,
                               &instance.guard25, &instance.guard26, &instance.guard27, &instance.guard28};
        guards[n - 1]->high ^= 1;
        EXPECT_FALSE(instance.check(nullptr)) << n;
        EXPECT_TRUE(log.contains("SymbolInstance corrupted at " + std::to_string(n) + " with value ", "ERROR")) << n;
    }
}

TEST(SymbolInstance, OverlongKeysAreCorruption) {
    vdr::test::LogCapture log;
    EXPECT_TRUE(makeInstance(textSet(false), std::nullopt, std::u16string(10000, u'k')).check(nullptr));
    const SymbolInstance overlong = makeInstance(textSet(false), std::nullopt, std::u16string(10001, u'k'));
    EXPECT_FALSE(overlong.check(nullptr));
    EXPECT_TRUE(log.contains("SymbolInstance key corrupted with size=10001 from  (:0)", "ERROR"));
}

// An index must be less than the size of its buffer: 4 of 5 passes, 5 of 5 fails. The icon content
// selects the buffer, so index 5 fails against 5 RGBA icons even though the SDF buffer holds 100.
// Unset indexes pass with empty buffers.
TEST(SymbolInstance, PlacedIndexesMustLieWithinTheBuffers) {
    vdr::test::LogCapture log;
    struct Case {
        SymbolContent content;
        std::optional<std::uint32_t> text, icon;
        std::size_t textCount, iconCount, sdfCount;
        bool ok;
    } cases[] = {
        {SymbolContent::IconRGBA, std::nullopt, std::nullopt, 0, 0, 0, true},
        {SymbolContent::IconRGBA, std::nullopt, 4u, 0, 5, 0, true},
        {SymbolContent::IconRGBA, std::nullopt, 5u, 0, 5, 100, false},
        {SymbolContent::IconSDF, std::nullopt, 5u, 0, 100, 6, true},
        {SymbolContent::IconSDF, std::nullopt, 6u, 0, 100, 6, false},
        {SymbolContent::IconRGBA, 2u, std::nullopt, 3, 0, 0, true},
        {SymbolContent::IconRGBA, 3u, std::nullopt, 3, 0, 0, false},
    };
    for (const auto& c : cases) {
        SymbolInstance instance = makeInstance(textSet(false), icon(), u"label", c.content);
        instance.placedCenterTextIndex = c.text;
        instance.placedIconIndex = c.icon;
        EXPECT_EQ(instance.checkIndexes(c.textCount, c.iconCount, c.sdfCount, nullptr), c.ok);
    }
    EXPECT_TRUE(log.contains("SymbolInstance index corrupted with value=5 size=5", "ERROR"));
    EXPECT_TRUE(log.contains("SymbolInstance index corrupted with value=3 size=3", "ERROR"));

    SymbolInstance instance = makeInstance(textSet(false), std::nullopt);
    EXPECT_FALSE(instance.firstPlacedHorizontalTextIndex());
    instance.placedLeftTextIndex = 9;
    EXPECT_EQ(instance.firstPlacedHorizontalTextIndex(), 9u);
    // The centre index takes precedence: the left index 9 was returned while it stood alone, and 7
    // replaces it although 9 is still set.
    instance.placedCenterTextIndex = 7;
    EXPECT_EQ(instance.firstPlacedHorizontalTextIndex(), 7u);
    instance.releaseGeometry();
    EXPECT_FALSE(instance.geometry);
}
