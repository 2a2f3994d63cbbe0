/*
 * Checks the mapping between enum values and their text names in both directions. toString turns a
 * value into a C string and gives an empty string for a byte past the table, while toEnum gives an
 * optional that stays empty unless the whole name matches. A round-trip helper takes the names of
 * one table in order and requires the name at position n to have the underlying value n, so
 * adding, removing or moving a name must be matched in the lists at the end.
 */
#include <vdr/util/source_type.hpp>
#include <vdr/util/style_types.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace vdr::style;

TEST(Enum, NamesOfValues) {
    EXPECT_STREQ(Enum<SourceType>::toString(SourceType::RasterDEM), "raster-dem");
    // The raw number 7 is the last of the eight source names, counted from 0, so this also pins
    // the end of the table.
    EXPECT_STREQ(Enum<SourceType>::toString(SourceType(7)), "customvector");
    EXPECT_STREQ(Enum<LineJoinType>::toString(LineJoinType::FlipBevel), "flipbevel");
    EXPECT_STREQ(Enum<SymbolAnchorType>::toString(SymbolAnchorType::BottomRight), "bottom-right");
    EXPECT_STREQ(Enum<TranslateAnchorType>::toString(TranslateAnchorType::Viewport), "viewport");
    // A byte past the table has no name.
    EXPECT_STREQ(Enum<LineCapType>::toString(LineCapType(3)), "");
    // 200 lies far beyond the eight names, so the lookup has to check its range before it indexes.
    EXPECT_STREQ(Enum<SourceType>::toString(SourceType(200)), "");
    // The name points into the constant table: no copy is made.
    EXPECT_EQ(Enum<LineCapType>::toString(LineCapType::Butt), Enum<LineCapType>::toString(LineCapType::Butt));
}

TEST(Enum, ValuesOfNames) {
    EXPECT_EQ(Enum<LineJoinType>::toEnum("fakeround"), LineJoinType::FakeRound);
    // Counting from 0, miter is 0, bevel 1, round 2 and fakeround 3.
    EXPECT_EQ(std::uint8_t(*Enum<LineJoinType>::toEnum("fakeround")), 3);
    // Matching is exact: a changed case, a trailing space, a mere prefix and an empty name are all
    // refused.
    EXPECT_FALSE(Enum<LineJoinType>::toEnum("Fakeround"));
    EXPECT_FALSE(Enum<LineJoinType>::toEnum("fakeround "));
    EXPECT_FALSE(Enum<LineJoinType>::toEnum("fake"));
    EXPECT_FALSE(Enum<LineJoinType>::toEnum(""));
    // "line" is also the start of "line-center", so a lookup that compared prefixes could confuse
    // the two.
    EXPECT_EQ(Enum<SymbolPlacementType>::toEnum("line"), SymbolPlacementType::Line);
    EXPECT_EQ(Enum<SymbolPlacementType>::toEnum("line-center"), SymbolPlacementType::LineCenter);
    // An embedded NUL does not end the name early.
    EXPECT_FALSE(Enum<SymbolPlacementType>::toEnum(std::string("line\0x", 6)));
}

TEST(Enum, SharedNamesReadTheirOwnTable) {
    // The same word has a different number in different enums: "auto" is 2 for alignment but 0 for
    // the z-order and the justification.
    EXPECT_EQ(std::uint8_t(*Enum<AlignmentType>::toEnum("auto")), 2);
    EXPECT_EQ(std::uint8_t(*Enum<SymbolZOrderType>::toEnum("auto")), 0);
    EXPECT_EQ(std::uint8_t(*Enum<TextJustifyType>::toEnum("auto")), 0);
    EXPECT_FALSE(Enum<LineCapType>::toEnum("auto"));
    EXPECT_EQ(std::uint8_t(*Enum<LineCapType>::toEnum("round")), 0);
    EXPECT_EQ(std::uint8_t(*Enum<LineJoinType>::toEnum("round")), 2);
    EXPECT_EQ(std::uint8_t(*Enum<TextTransformType>::toEnum("none")), 0);
    EXPECT_EQ(std::uint8_t(*Enum<IconTextFitType>::toEnum("none")), 0);
    EXPECT_EQ(std::uint8_t(*Enum<VisibilityType>::toEnum("none")), 1);
}

template <typename T>
void expectRoundTrip(std::initializer_list<const char*> names) {
    int index = 0;
    for (const char* name : names) {
        const auto value = Enum<T>::toEnum(name);
        // A failed ASSERT returns from this helper before the empty optional is dereferenced. The
        // calling test goes on with its next table.
        ASSERT_TRUE(value) << name;
        EXPECT_EQ(int(*value), index) << name;
        EXPECT_STREQ(Enum<T>::toString(*value), name);
        ++index;
    }
    EXPECT_EQ(sizeof(T), 1u);
}

TEST(Enum, EveryTableInOrder) {
    expectRoundTrip<SourceType>(
        {"vector", "raster", "raster-dem", "geojson", "video", "annotations", "image", "customvector"});
    expectRoundTrip<VisibilityType>({"visible", "none"});
    expectRoundTrip<CirclePitchScaleType>({"map", "viewport"});
    expectRoundTrip<RasterResamplingType>({"linear", "nearest"});
    expectRoundTrip<HillshadeIlluminationAnchorType>({"map", "viewport"});
    expectRoundTrip<TranslateAnchorType>({"map", "viewport"});
    expectRoundTrip<LineCapType>({"round", "butt", "square"});
    expectRoundTrip<LineJoinType>({"miter", "bevel", "round", "fakeround", "flipbevel"});
    expectRoundTrip<SymbolPlacementType>({"point", "line", "line-center"});
    expectRoundTrip<SymbolAnchorType>(
        {"center", "left", "right", "top", "bottom", "top-left", "top-right", "bottom-left", "bottom-right"});
    expectRoundTrip<SymbolZOrderType>({"auto", "viewport-y", "source"});
    expectRoundTrip<TextJustifyType>({"auto", "center", "left", "right"});
    expectRoundTrip<TextTransformType>({"none", "uppercase", "lowercase"});
    expectRoundTrip<TextWritingModeType>({"horizontal", "vertical"});
    expectRoundTrip<AlignmentType>({"map", "viewport", "auto"});
    expectRoundTrip<IconTextFitType>({"none", "both", "width", "height"});
    expectRoundTrip<LightAnchorType>({"map", "viewport"});
    // An enum over bool can hold nothing but 0 and 1, so it has no byte past its two names. Enums
    // with three names or more need the wider type.
    static_assert(std::is_same_v<std::underlying_type_t<TranslateAnchorType>, bool>);
    static_assert(std::is_same_v<std::underlying_type_t<LineCapType>, std::uint8_t>);
}
