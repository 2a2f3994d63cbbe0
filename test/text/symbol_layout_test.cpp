/*
 * Drives SymbolLayout through its stages on small in-memory tiles. Laid::make takes style values
 * as JSON text plus features, leaving the layout in laid.layout and the glyphs and images it asks
 * for in laid.glyphs and laid.images. Some tests stop there and check evaluated values, feature
 * order and requests; others go on to completeShaping for runs that need shaping, or prepare the
 * labels and inspect symbolInstances. Preparing empties the features' geometry, so geometry has to
 * be inspected before that step.
 */
#include <vdr/layout/symbol_layout.hpp>

#include <support/log_capture.hpp>
#include <support/symbol_layout_fixture.hpp>

#include <vdr/style/bucket_parameters.hpp>
#include <vdr/style/conversion/filter.hpp>
#include <vdr/style/glyph_provider.hpp>
#include <vdr/style/layers/generated/symbol_layer_properties.hpp>
#include <vdr/text/shaping.hpp>
#include <vdr/util/conversion.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vdr {
namespace {

using namespace style;
using symbol_test::Feature;
using symbol_test::Glyphs;
using symbol_test::Icons;
using symbol_test::Laid;
using symbol_test::Layer;
using symbol_test::point;

// Overscaling is 2 to the power of the overscaled zoom minus the tile's own zoom: for 5 over 2
// that is 8. The tile size becomes 512 × 8 = 4096, and the pixel ratio 8192 / 4096 = 2 tile units
// per pixel. The layout's zoom is the overscaled one.
TEST(SymbolLayout, TileScalesFollowOverscaling) {
    struct Case {
        OverscaledTileID tile;
        float overscaling;
        std::uint32_t tileSize;
        float tilePixelRatio;
    };
    for (const Case& c : {Case{{2, 0, {2, 1, 1}}, 1, 512, 16}, Case{{5, 0, {2, 1, 1}}, 8, 4096, 2},
                          Case{{4, 0, {3, 1, 1}}, 2, 1024, 8}}) {
        Laid laid;
        laid.make({{"text-field", R"("a")"}}, {point()}, c.tile);
        EXPECT_EQ(c.overscaling, laid.layout->overscaling);
        EXPECT_EQ(c.tileSize, laid.layout->tileSize);
        EXPECT_EQ(c.tilePixelRatio, laid.layout->tilePixelRatio);
        EXPECT_EQ(float(c.tile.overscaledZ), laid.layout->zoom);
    }
}

// An unset rotation alignment becomes map for line and line-center placement and viewport for
// points. An unset pitch alignment then follows the resolved rotation alignment, so setting text
// rotation to map on a point turns text pitch to map as well and leaves the icon alone. In the
// last case an explicit icon pitch overrides what it would have followed.
TEST(SymbolLayout, AutoAlignmentsFollowPlacement) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        AlignmentType textRotation, textPitch, iconRotation, iconPitch;
    };
    const auto M = AlignmentType::Map, V = AlignmentType::Viewport;
    for (const Case& c : {
             Case{{{"symbol-placement", R"("line")"}}, M, M, M, M},
             Case{{{"symbol-placement", R"("line-center")"}}, M, M, M, M},
             Case{{}, V, V, V, V},
             Case{{{"text-rotation-alignment", R"("map")"}}, M, M, V, V},
             Case{{{"symbol-placement", R"("line")"}, {"icon-pitch-alignment", R"("viewport")"}}, M, M, M, V},
         }) {
        Laid laid;
        auto values = c.values;
        // Each case needs some text to lay out, so a text-field is added to a copy of its values.
        values.emplace_back("text-field", R"("a")");
        laid.make(values, {point()});
        const auto& l = *laid.layout->layout;
        EXPECT_EQ(c.textRotation, l.textRotationAlignment.asConstant());
        EXPECT_EQ(c.textPitch, l.textPitchAlignment.asConstant());
        EXPECT_EQ(c.iconRotation, l.iconRotationAlignment.asConstant());
        EXPECT_EQ(c.iconPitch, l.iconPitchAlignment.asConstant());
    }
}

TEST(SymbolLayout, LayoutValuesTakeDefaultsAndZoom) {
    Laid laid;
    laid.make({{"text-field", R"("a")"},
               {"symbol-spacing", R"(["interpolate", ["linear"], ["zoom"], 0, 100, 10, 200])"},
               {"text-size", R"(["interpolate", ["linear"], ["zoom"], 0, 10, 10, 20])"},
               {"icon-size", R"(["get", "s"])"}},
              {point()}, {5, 0, {5, 1, 1}});
    const auto& l = *laid.layout->layout;
    // Zoom 5 is halfway between the stops 0 and 10, so the spacing is 150 between 100 and 200, and
    // the text size below is 15 between 10 and 20.
    EXPECT_FLOAT_EQ(150, l.symbolSpacing.asConstant());
    // Zoom-only data-driven values are evaluated once; feature-dependent ones stay expressions.
    ASSERT_TRUE(l.textSize.isConstant());
    EXPECT_FLOAT_EQ(15, l.textSize.asConstant());
    EXPECT_TRUE(l.iconSize.isExpression());
    EXPECT_FLOAT_EQ(1.2f, l.textLineHeight.asConstant());
    EXPECT_FLOAT_EQ(45, l.textMaxAngle.asConstant());
    EXPECT_FLOAT_EQ(2, l.textPadding.asConstant());
    EXPECT_EQ(Padding(2), l.iconPadding.asConstant());
    EXPECT_EQ(SymbolLayout::defaultFontStack(), l.textFont.asConstant());
    EXPECT_EQ((FontStack{"Open Sans Regular", "Arial Unicode MS Regular"}), SymbolLayout::defaultFontStack());
    // The unevaluated values are kept beside.
    EXPECT_TRUE(laid.layout->textSize.isExpression());
    // A property that was never set stays undefined here, which is how the layout can tell it from
    // one set to its default.
    EXPECT_TRUE(laid.layout->textRadialOffset.isUndefined());
}

// A feature survives if it has text with a font to draw it in, or an icon name. Empty text alone,
// empty text with an empty icon name, and text with an empty font stack are all dropped. An icon
// rescues a feature whose text is empty.
TEST(SymbolLayout, NothingToDrawKeepsNoFeature) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        bool kept;
    };
    for (const Case& c :
         {Case{{{"text-field", R"("")"}}, false}, Case{{{"text-field", R"("")"}, {"icon-image", R"("")"}}, false},
          Case{{{"text-field", R"("a")"}, {"text-font", R"([])"}}, false},
          Case{{{"text-field", R"("")"}, {"icon-image", R"("pin")"}}, true}, Case{{{"text-field", R"("a")"}}, true}}) {
        Laid laid;
        laid.make(c.values, {point()});
        EXPECT_EQ(c.kept, laid.layout->hasDependencies()) << c.values.size();
        EXPECT_EQ(c.kept ? 1u : 0u, laid.layout->features.size());
    }
}

// Repeated writing modes are dropped at their second appearance, keeping the order of the first
// ones, so vertical, horizontal, vertical becomes vertical, horizontal. Vertical placement is
// allowed once vertical is among them. With line placement the property is ignored and the list
// stays empty.
TEST(SymbolLayout, WritingModesOfPointPlacement) {
    // The trailing underscore keeps this variable from hiding the point() helper that the next
    // call uses.
    Laid point_;
    point_.make({{"text-field", R"("a")"}, {"text-writing-mode", R"(["vertical", "horizontal", "vertical"])"}},
                {point()});
    EXPECT_EQ((std::vector{TextWritingModeType::Vertical, TextWritingModeType::Horizontal}),
              point_.layout->placementModes);
    EXPECT_TRUE(point_.layout->allowVerticalPlacement);

    Laid horizontal;
    horizontal.make({{"text-field", R"("a")"}, {"text-writing-mode", R"(["horizontal"])"}}, {point()});
    EXPECT_FALSE(horizontal.layout->allowVerticalPlacement);

    Laid line;
    line.make({{"text-field", R"("a")"},
               {"symbol-placement", R"("line")"},
               {"text-writing-mode", R"(["vertical", "horizontal", "vertical"])"}},
              {point()});
    EXPECT_TRUE(line.layout->placementModes.empty());
    EXPECT_FALSE(line.layout->allowVerticalPlacement);
}

// The keys by feature index are 2, 1, 2, 1, 0.5. Rising keys put feature 4 first, then 3 and 1 for
// key 1, then 2 and 0 for key 2, so equal keys come out in reverse source order.
TEST(SymbolLayout, EqualSortKeysPutTheLaterFeatureFirst) {
    std::vector<Feature> features;
    for (const double key : {2.0, 1.0, 2.0, 1.0, 0.5})
        features.push_back(point({{"k", key}}));
    Laid laid;
    laid.make({{"text-field", R"("a")"}, {"symbol-sort-key", R"(["get", "k"])"}}, features);
    EXPECT_TRUE(laid.layout->sortFeaturesByKey);
    EXPECT_FALSE(laid.layout->sortFeaturesByY);
    EXPECT_EQ((std::vector<std::uint32_t>{4, 3, 1, 2, 0}), laid.order());
    EXPECT_FLOAT_EQ(0.5f, laid.layout->features[0].sortKey);

    Laid viewportY;
    viewportY.make({{"text-field", R"("a")"},
                    {"symbol-sort-key", R"(["get", "k"])"},
                    {"symbol-z-order", R"("viewport-y")"},
                    {"text-allow-overlap", "true"}},
                   features);
    // With viewport-y the sort key no longer orders the features. The layout just records that
    // sorting by y is wanted and leaves the features in source order.
    EXPECT_FALSE(viewportY.layout->sortFeaturesByKey);
    EXPECT_TRUE(viewportY.layout->sortFeaturesByY);
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 2, 3, 4}), viewportY.order());
}

TEST(SymbolLayout, ManySortKeysOrderInTheTimeOfAnUnsortedLayout) {
    // Keys in seven runs, every thousandth not a number.
    constexpr std::uint32_t count = 100000;
    // Multiplying by 5 modulo 7 mixes the keys, so neighbours are out of order: i = 0 to 6 give 0,
    // 5, 3, 1, 6, 4, 2. The NaN keys fall on 3, 1003, 2003 and so on.
    auto keyOf = [](std::uint32_t i) { return i % 1000 == 3 ? std::nan("") : double((i * 5) % 7); };
    std::vector<Feature> features;
    features.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        features.push_back(point({{"k", keyOf(i)}}));
    // Times make alone, not the building of the features. The Laid comes in by reference because
    // the sorted one is inspected after the timing.
    auto timed = [&](const std::vector<std::pair<std::string, std::string>>& values, Laid& laid) {
        const auto start = std::chrono::steady_clock::now();
        laid.make(values, features);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    Laid unsorted, sorted;
    const double plain = timed({{"text-field", R"("a")"}}, unsorted);
    const double keyed = timed({{"text-field", R"("a")"}, {"symbol-sort-key", R"(["get", "k"])"}}, sorted);
    // The limit is relative to an unsorted layout on the same machine, with half a second added so
    // that short runs do not fail on timer noise: 0.2 s unsorted allows 1.1 s.
    EXPECT_LT(keyed, 3 * plain + 0.5) << "unsorted " << plain << " s";

    const auto order = sorted.order();
    ASSERT_EQ(count, order.size());
    // Keys that are not numbers first, then rising keys; among equal keys the later feature first.
    for (std::size_t i = 1; i < order.size(); ++i) {
        const double a = keyOf(order[i - 1]), b = keyOf(order[i]);
        // NaN compares false with everything, so pairs with NaN need their own branches; a plain a
        // < b would reject the correct order too.
        if (std::isnan(a) && std::isnan(b)) {
            ASSERT_GT(order[i - 1], order[i]) << i;
        } else {
            // A NaN after a number would mean that the NaN keys are not all in front.
            ASSERT_FALSE(std::isnan(b)) << i;
            ASSERT_TRUE(std::isnan(a) || a < b || (a == b && order[i - 1] > order[i])) << i;
        }
    }
    // One key in each thousand is NaN, so 100 of them must have survived the sort.
    EXPECT_EQ(count / 1000, std::size_t(std::count_if(sorted.layout->features.begin(), sorted.layout->features.end(),
                                                      [](const auto& f) { return std::isnan(f.sortKey); })));
}

// The explicit lengths matter: building either string from a bare literal would stop at the NUL
// and leave "a", and the comparison would then hold even for a layout that cuts the text.
TEST(SymbolLayout, AFeatureStringKeepsTheTextPastAnEmbeddedNul) {
    Laid laid;
    laid.make({{"text-field", R"(["get", "name"])"}}, {point({{"name", std::string("a\0b", 3)}})});
    ASSERT_EQ(1u, laid.layout->features.size());
    ASSERT_TRUE(laid.layout->features[0].formattedText);
    EXPECT_EQ(std::u16string(u"a\0b", 3), laid.layout->features[0].formattedText->rawText());
}

// Sorting by y matters where symbols may overlap, so it takes an allow-overlap or ignore-placement
// value to turn it on. Even then a source z-order or a sort key turns it off, as the last two
// cases show.
TEST(SymbolLayout, SortByYNeedsOverlapOrIgnoredPlacement) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        bool byY;
    };
    for (const Case& c : {Case{{}, false}, Case{{{"icon-allow-overlap", "true"}}, true},
                          Case{{{"text-ignore-placement", "true"}}, true},
                          Case{{{"icon-ignore-placement", "true"}, {"symbol-z-order", R"("source")"}}, false},
                          Case{{{"icon-ignore-placement", "true"}, {"symbol-sort-key", "1"}}, false}}) {
        Laid laid;
        auto values = c.values;
        values.emplace_back("text-field", R"("a")");
        laid.make(values, {point()});
        EXPECT_EQ(c.byY, laid.layout->sortFeaturesByY) << values.size();
    }
}

// The second feature lacks "keep" and is filtered out. That 'y' is missing from the requested
// glyphs shows that the filter runs before text is evaluated, so dropped features cost no glyph
// requests. The order keeps source indexes, hence 0 and 2.
TEST(SymbolLayout, FilterDropsFeaturesBeforeTextWork) {
    Laid laid;
    laid.make({{"text-field", R"(["get", "name"])"}},
              {point({{"name", std::string("x")}, {"keep", true}}), point({{"name", std::string("y")}}),
               point({{"name", std::string("z")}, {"keep", true}})},
              {3, 0, {3, 4, 2}}, MapMode::Continuous, R"(["==", ["get", "keep"], true])");
    EXPECT_EQ((std::vector<std::uint32_t>{0, 2}), laid.order());
    EXPECT_EQ((GlyphIDs{'x', 'z'}), laid.glyphs.glyphs.at(SymbolLayout::defaultFontStack()));
}

TEST(SymbolLayout, TextSectionsTransformAndCollectDependencies) {
    Laid laid;
    laid.make({{"text-field", R"(["format", "ab", {"font-scale": 1.5, "text-font": ["literal", ["Bold"]]},
                                   ["image", "pin"], {}, "c", {}])"},
               {"text-transform", R"("uppercase")"}},
              {point()});
    ASSERT_EQ(1u, laid.layout->features.size());
    const auto& text = *laid.layout->features[0].formattedText;
    // The image takes up one character, U+E000, so "ab", the image and "c" make four characters in
    // three sections.
    ASSERT_EQ(4u, text.length());
    EXPECT_EQ(u'A', text.rawText()[0]);
    EXPECT_EQ(u'B', text.rawText()[1]);
    EXPECT_EQ(u'\uE000', text.rawText()[2]);
    EXPECT_EQ(u'C', text.rawText()[3]);
    ASSERT_EQ(3u, text.sections().size());
    EXPECT_EQ(1.5, text.sections()[0].scale);
    EXPECT_EQ(FontStack{"Bold"}, text.sections()[0].fontStack);
    // A section that was not split into several runs is its own last run.
    EXPECT_TRUE(text.sections()[0].lastRun);
    EXPECT_EQ(std::optional<std::string>("pin"), text.sections()[1].imageID);
    EXPECT_EQ(SymbolLayout::defaultFontStack(), text.sections()[2].fontStack);
    // Glyphs are collected after text-transform, so the capitals are requested and the small
    // letters are not. The image's placeholder character asks for no glyph; the image itself goes
    // into the image requests below.
    EXPECT_EQ((GlyphNeeds{{FontStack{"Bold"}, {'A', 'B'}}, {SymbolLayout::defaultFontStack(), {'C'}}}),
              laid.glyphs.glyphs);
    EXPECT_EQ((ImageRequestSet{{"pin", iconImageKind}}), laid.images);
    EXPECT_FALSE(laid.layout->needsSecondPass());
    EXPECT_FALSE(laid.layout->shapingPassPending);
}

// An image inside the text and the feature's own icon land in the same request set, both as icon
// images. No font stack gets an entry, not even an empty one.
TEST(SymbolLayout, ImageOnlyTextNeedsNoGlyphs) {
    Laid laid;
    laid.make({{"text-field", R"(["format", ["image", "pin"], {}])"}, {"icon-image", R"("shield")"}}, {point()});
    ASSERT_EQ(1u, laid.layout->features.size());
    EXPECT_TRUE(laid.glyphs.glyphs.empty());
    EXPECT_EQ((ImageRequestSet{{"pin", iconImageKind}, {"shield", iconImageKind}}), laid.images);
    ASSERT_TRUE(laid.layout->features[0].icon);
    EXPECT_EQ("shield", laid.layout->features[0].icon->id());
}

// The byte 0xFF cannot occur in UTF-8, so the first section fails to convert. Just that section is
// lost: "ok" is still laid out and its glyphs are requested. The message names tile 3/4/2, the
// tile that make uses when none is given.
TEST(SymbolLayout, InvalidUtf8SectionIsLoggedAndSkipped) {
    test::LogCapture log;
    Laid laid;
    laid.make({{"text-field", R"(["format", ["get", "name"], {}, "ok", {}])"}},
              {point({{"name", std::string("bad\xff")}})});
    ASSERT_EQ(1u, laid.layout->features.size());
    EXPECT_EQ(u"ok", laid.layout->features[0].formattedText->rawText());
    EXPECT_TRUE(log.waitFor("Encountered section with invalid UTF-8 in tile, source: water z: 3 x: 4 y: 2"));
    EXPECT_EQ((GlyphIDs{'o', 'k'}), laid.glyphs.glyphs.at(SymbolLayout::defaultFontStack()));
}

TEST(SymbolLayout, VerticalFormsAreNeededWhereTextCanStandUpright) {
    // A CJK ideograph followed by a full-width comma, whose vertical form is U+FE10.
    const std::string text = "\xe4\xb8\xad\xef\xbc\x8c";
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        bool vertical;
    };
    for (const Case& c :
         {Case{{}, false}, Case{{{"text-writing-mode", R"(["vertical"])"}}, true},
          Case{{{"symbol-placement", R"("line")"}}, true},
          Case{{{"symbol-placement", R"("line")"}, {"text-rotation-alignment", R"("viewport")"}}, false}}) {
        Laid laid;
        auto values = c.values;
        values.emplace_back("text-field", R"(["get", "name"])");
        laid.make(values, {point({{"name", text}})});
        const auto& needs = laid.glyphs.glyphs.at(SymbolLayout::defaultFontStack());
        // The upright characters are requested in each case, since a label may still be set
        // horizontally; the vertical comma comes in addition.
        EXPECT_TRUE(needs.count(0x4E2D));
        EXPECT_TRUE(needs.count(0xFF0C));
        // The extra form is needed for a vertical writing mode on a point, and for line placement
        // whose text turns with the map, which is the automatic alignment there. Viewport
        // alignment keeps the line's text level, so the last case does without it.
        EXPECT_EQ(c.vertical, needs.count(0xFE10) == 1) << values.size();
    }
}

// The face with type 3 covers U+0600 to U+06FF, so the text a, U+0628, U+062A, b breaks into three
// runs of types 0, 3 and 0. They come from one section, and lastRun marks the third alone, so
// later code can tell where the section ends.
TEST(SymbolLayout, FontFacesSplitRunsAndAskForShaping) {
    Laid laid;
    laid.fontFaces = std::make_shared<FontFaces>(FontFaces{{3, "Face", "", {{0x0600, 0x06FF}}}});
    // The name is written as two adjacent literals because a hex escape takes in as many hex
    // digits as follow: "\xaab" would read the b as part of the escape.
    laid.make({{"text-field", R"(["get", "name"])"}, {"text-font", R"(["literal", ["Face"]])"}},
              {point({{"name", std::string("a\xd8\xa8\xd8\xaa"
                                           "b")}})});
    const auto& text = *laid.layout->features[0].formattedText;
    ASSERT_EQ(3u, text.sections().size());
    EXPECT_EQ(0, text.sections()[0].glyphType);
    EXPECT_FALSE(text.sections()[0].lastRun);
    EXPECT_EQ(3, text.sections()[1].glyphType);
    EXPECT_FALSE(text.sections()[1].lastRun);
    EXPECT_EQ(0, text.sections()[2].glyphType);
    EXPECT_TRUE(text.sections()[2].lastRun);
    // The two letters of the face are not requested one by one. A single id with the type 3 above
    // bit 16 and zero below stands in the glyph set, while the letters themselves go to textRuns
    // as one string to be shaped.
    EXPECT_EQ((GlyphIDs{'a', 'b', GlyphId(3) << 16}), laid.glyphs.glyphs.at(FontStack{"Face"}));
    EXPECT_EQ((std::set<std::u16string>{u"\u0628\u062A"}), laid.glyphs.textRuns.at(FontStack{"Face"}).at(3));
    EXPECT_TRUE(laid.layout->shapingPassPending);
}

TEST(SymbolLayout, ShapingPassRebuildsFaceRuns) {
    // Three entries for the three characters X, Y, Z. The first number of each is the running sum
    // of the third ones: 0, 5, 5 + 6 = 11.
    auto positions = std::make_shared<const PreShapedGlyphs>(PreShapedGlyphs{{0, 0, 5}, {5, 0, 6}, {11, 0, 4}});
    struct Case {
        bool hasResult;
        std::u16string expected;
    };
    // With a shaping result the run of type 3 is replaced by the shaped characters, giving a, XYZ,
    // b and the image. Without one the run's text disappears but its section stays, so there are
    // four sections either way and their flags do not move.
    for (const Case& c : {Case{true, u"aXYZb\uE000"}, Case{false, u"ab\uE000"}}) {
        Laid laid;
        laid.fontFaces = std::make_shared<FontFaces>(FontFaces{{3, "Face", "", {{0x0600, 0x06FF}}}});
        laid.make({{"text-field", R"(["format", ["get", "name"], {}, ["image", "pin"], {}])"},
                   {"text-font", R"(["literal", ["Face"]])"}},
                  {point({{"name", std::string("a\xd8\xa8\xd8\xaa"
                                               "b")}})});
        // The second pass is due because the first one found a run for a face; completeShaping
        // settles it even when the results are empty.
        ASSERT_TRUE(laid.layout->needsSecondPass());
        ShapingResults results;
        if (c.hasResult)
            results[FontStack{"Face"}][3][u"\u0628\u062A"] = ShapedRun{u"XYZ", positions};
        laid.layout->completeShaping(results);
        EXPECT_FALSE(laid.layout->needsSecondPass());
        const auto& text = *laid.layout->features[0].formattedText;
        EXPECT_TRUE(text.shaped());
        EXPECT_EQ(c.expected, text.rawText());
        ASSERT_EQ(4u, text.sections().size());
        EXPECT_EQ(3, text.sections()[1].glyphType);
        EXPECT_FALSE(text.sections()[1].lastRun);
        EXPECT_TRUE(text.sections()[2].lastRun);
        EXPECT_EQ(std::optional<std::string>("pin"), text.sections()[3].imageID);
        if (c.hasResult) {
            // The positions are shared by pointer, so this compares identity and not content. The
            // run starts at index 1, right after the a.
            EXPECT_EQ(positions, text.sections()[1].positions);
            EXPECT_EQ(1, text.sections()[1].startIndex);
        } else {
            EXPECT_EQ(nullptr, text.sections()[1].positions);
        }
        // A shaped text is left alone by a later pass.
        ShapingResults other;
        // A second look at the text would find "XYZ" in these results and turn it into "Q".
        other[FontStack{"Face"}][3][u"XYZ"] = ShapedRun{u"Q", positions};
        laid.layout->completeShaping(other);
        EXPECT_EQ(c.expected, laid.layout->features[0].formattedText->rawText());
    }
}

// The two lines share the end point (10, 0) and the same name, so line placement joins them into
// the first feature and writes the shared point once. The second feature stays in the list with an
// empty line, which keeps feature positions stable. Point placement leaves both lines as they are.
TEST(SymbolLayout, LinePlacementMergesConnectedLines) {
    std::vector<Feature> features{
        Feature(FeatureGeometryType::LineString, {{{0, 0}, {10, 0}}}, {{"name", std::string("Main")}}),
        Feature(FeatureGeometryType::LineString, {{{10, 0}, {20, 0}}}, {{"name", std::string("Main")}}),
    };
    for (const bool line : {true, false}) {
        Laid laid;
        std::vector<std::pair<std::string, std::string>> values{{"text-field", R"(["get", "name"])"}};
        if (line)
            values.emplace_back("symbol-placement", R"("line")");
        laid.make(values, features);
        ASSERT_EQ(2u, laid.layout->features.size());
        if (line) {
            EXPECT_EQ((TilePointList{{0, 0}, {10, 0}, {20, 0}}), laid.layout->features[0].geometry[0]);
            EXPECT_TRUE(laid.layout->features[1].geometry[0].empty());
        } else {
            EXPECT_EQ(2u, laid.layout->features[0].geometry[0].size());
            EXPECT_EQ(2u, laid.layout->features[1].geometry[0].size());
        }
    }
}

TEST(SymbolLayout, VariableAnchorOffsetsOfAFeature) {
    using A = SymbolAnchorType;
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        std::optional<std::vector<AnchorOffsetPair>> expected;
    };
    // Offsets are given in ems and come out at 24 units each. Left takes the x of text-offset, 2 ×
    // 24 = 48, and bottom takes its y. Top and bottom are drawn 7 units nearer: 24 - 7 = 17 and
    // -24 + 7 = -17. A radial offset of 1.5 puts right at -36 and wins over the text-offset of [9,
    // 9]. Without variable anchors there is no result.
    for (const Case& c : {
             Case{{}, std::nullopt},
             Case{{{"text-variable-anchor-offset", R"(["literal", ["top", [0, 1]]])"}}, {{{A::Top, {0, 17}}}}},
             Case{{{"text-variable-anchor", R"(["left", "bottom"])"}, {"text-offset", R"(["get", "o"])"}},
                  {{{A::Left, {48, 0}}, {A::Bottom, {0, -17}}}}},
             Case{{{"text-variable-anchor", R"(["right"])"},
                   {"text-radial-offset", R"(["get", "r"])"},
                   {"text-offset", "[9, 9]"}},
                  {{{A::Right, {-36, 0}}}}},
         }) {
        Laid laid;
        auto values = c.values;
        values.emplace_back("text-field", R"("a")");
        laid.make(values, {point({{"o", std::vector<FeatureValue>{2.0, -1.0}}, {"r", 1.5}})});
        ASSERT_EQ(1u, laid.layout->features.size());
        const auto offsets = laid.layout->getTextVariableAnchorOffset(laid.layout->features[0]);
        // Asserting here, before the entries are read, keeps a missing expected value from being
        // dereferenced.
        ASSERT_EQ(c.expected.has_value(), offsets.has_value()) << values.size();
        if (offsets) {
            EXPECT_EQ(*c.expected, offsets->entries()) << values.size();
        }
    }
}

// Icons need no glyphs, so they exercise anchors and instances on their own.
std::vector<std::array<float, 2>> anchorsOf(const SymbolLayout& layout) {
    std::vector<std::array<float, 2>> anchors;
    for (const auto& instance : layout.symbolInstances)
        anchors.push_back({instance.anchor.x, instance.anchor.y});
    return anchors;
}

TEST(SymbolLayout, AnchorsOutsideTheTileAreKeptOnlyInTileMode) {
    struct Case {
        MapMode mode;
        std::size_t count;
    };
    // A tile spans 0 up to but not including 8192 on each axis. The points (0, 0) and (8191, 8191)
    // lie inside, while (8192, 100) and (100, -1) are just outside and belong to neighbouring
    // tiles. Tile mode keeps all four.
    for (const Case& c : {Case{MapMode::Continuous, 2}, Case{MapMode::Static, 2}, Case{MapMode::Tile, 4}}) {
        Laid laid;
        laid.make({{"icon-image", R"("pin")"}},
                  {Feature(FeatureGeometryType::Point, {{{0, 0}, {8191, 8191}, {8192, 100}, {100, -1}}})},
                  {3, 0, {3, 4, 2}}, c.mode);
        Icons().prepare(*laid.layout);
        EXPECT_EQ(c.count, laid.layout->symbolInstances.size()) << int(c.mode);
        // The geometry is dropped once the anchors have been taken from it.
        EXPECT_TRUE(laid.layout->features[0].geometry.empty());
        EXPECT_EQ(c.count > 0, laid.layout->hasLabels());
    }
}

// The anchor depends on the geometry type: the middle of a polygon, the first point of each line,
// each single point of a point feature, and nothing for an unknown type. The empty line in the
// middle of the third case is skipped without disturbing its neighbours.
TEST(SymbolLayout, PointPlacementAnchorsByGeometryType) {
    struct Case {
        Feature feature;
        std::vector<std::array<float, 2>> anchors;
    };
    const std::vector<Case> cases{
        // A zero-height polygon is labelled at its minimum corner.
        {Feature(FeatureGeometryType::Polygon, {{{300, 50}, {100, 50}, {200, 50}, {300, 50}}}), {{100, 50}}},
        {Feature(FeatureGeometryType::Polygon, {{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}}}), {{500, 500}}},
        {Feature(FeatureGeometryType::LineString, {{{10, 20}, {500, 20}}, {}, {{30, 40}}}), {{10, 20}, {30, 40}}},
        {Feature(FeatureGeometryType::Point, {{{1, 2}}, {{3, 4}, {5, 6}}}), {{1, 2}, {3, 4}, {5, 6}}},
        {Feature(FeatureGeometryType::Unknown, {{{1, 2}}}), {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Laid laid;
        laid.make({{"icon-image", R"("pin")"}}, {cases[i].feature});
        Icons().prepare(*laid.layout);
        EXPECT_EQ(cases[i].anchors, anchorsOf(*laid.layout)) << i;
        for (const auto& instance : laid.layout->symbolInstances) {
            // Point placement follows no line, so the angle is 0 and the segment is set to 0
            // rather than left empty.
            EXPECT_EQ(0, instance.anchor.angle);
            EXPECT_EQ(std::optional<std::uint32_t>(0), instance.anchor.segment);
            EXPECT_TRUE(instance.hasIcon());
            EXPECT_FALSE(instance.hasText());
        }
    }
}

// Zero, negative and tiny spacings must give the same anchors as a spacing of 1, because a step of
// zero or less would never get along the line. The expression runs from -5000 to -1 and is
// negative at each zoom between its stops, so the limit is shown to apply to the evaluated value
// too.
TEST(SymbolLayout, SymbolSpacingBelowOnePixelIsOnePixel) {
    const Feature road(FeatureGeometryType::LineString, {{{100, 4000}, {8000, 4000}}});
    auto anchorsFor = [&](const std::string& spacing) {
        Laid laid;
        laid.make({{"icon-image", R"("pin")"}, {"symbol-placement", R"("line")"}, {"symbol-spacing", spacing}}, {road});
        Icons().prepare(*laid.layout);
        return anchorsOf(*laid.layout);
    };
    const auto onePixel = anchorsFor("1");
    // Without a fair number of anchors the comparisons below could succeed on empty lists.
    ASSERT_GT(onePixel.size(), 10u);
    for (const char* spacing : {"0", "-1000", "0.001", R"(["interpolate", ["linear"], ["zoom"], 0, -5000, 20, -1])"})
        EXPECT_EQ(onePixel, anchorsFor(spacing)) << spacing;
}

// A line of one point has no length and no middle, so it gives no anchor. The other line runs from
// x 1000 to 3000 and is labelled at 2000.
TEST(SymbolLayout, LineCenterIgnoresSinglePointLines) {
    Laid laid;
    laid.make({{"icon-image", R"("pin")"}, {"symbol-placement", R"("line-center")"}},
              {Feature(FeatureGeometryType::LineString, {{{100, 100}}, {{1000, 1000}, {3000, 1000}}})});
    Icons().prepare(*laid.layout);
    ASSERT_EQ(1u, laid.layout->symbolInstances.size());
    EXPECT_FLOAT_EQ(2000, laid.layout->symbolInstances[0].anchor.x);
    EXPECT_FLOAT_EQ(1000, laid.layout->symbolInstances[0].anchor.y);
}

// Text of size 0 is left out without taking the icon with it. The key is still the feature's text,
// because it is taken from the text and not from the glyphs placed.
TEST(SymbolLayout, ZeroTextSizeStillPlacesTheIcon) {
    Laid laid;
    laid.make({{"icon-image", R"("pin")"}, {"text-field", R"("a")"}, {"text-size", "0"}}, {point()});
    Icons().prepare(*laid.layout);
    ASSERT_EQ(1u, laid.layout->symbolInstances.size());
    EXPECT_FALSE(laid.layout->symbolInstances[0].hasText());
    EXPECT_TRUE(laid.layout->symbolInstances[0].hasIcon());
    EXPECT_EQ(u"a", laid.layout->symbolInstances[0].key);
}

// Linear sampling is asked for when icon pixels do not map one to one to screen pixels: an image
// of pixel ratio 2, or a rotation. A rotation given by an expression counts without being
// evaluated, even though the feature has no "r", while a constant 0 does not count.
TEST(SymbolLayout, IconsNeedLinearSampling) {
    struct Case {
        float imagePixelRatio;
        std::string rotate;
        bool sdf;
        bool linear;
    };
    for (const Case& c : {Case{1, "", false, false}, Case{2, "", false, true}, Case{1, "30", true, true},
                          Case{1, R"(["get", "r"])", false, true}, Case{1, "0", false, false}}) {
        Laid laid;
        std::vector<std::pair<std::string, std::string>> values{{"icon-image", R"("pin")"}};
        if (!c.rotate.empty())
            values.emplace_back("icon-rotate", c.rotate);
        laid.make(values, {point()});
        Icons(c.imagePixelRatio, c.sdf).prepare(*laid.layout);
        EXPECT_EQ(c.linear, laid.layout->iconsNeedLinear) << c.imagePixelRatio << c.rotate;
        ASSERT_EQ(1u, laid.layout->symbolInstances.size());
        EXPECT_EQ(c.sdf, laid.layout->symbolInstances[0].hasSdfIcon());
    }
}

// The lines run 200 units apart, closer than the distance that equal labels must keep. With the
// same name each anchor of the second line is too near one of the first, so it gets none; with
// different names both lines get the same number.
TEST(SymbolLayout, RepeatedLineTextKeepsItsDistance) {
    for (const bool sameText : {true, false}) {
        Laid laid;
        laid.make(
            {{"icon-image", R"("pin")"}, {"text-field", R"(["get", "name"])"}, {"symbol-placement", R"("line")"}},
            {Feature(FeatureGeometryType::LineString, {{{0, 1000}, {8000, 1000}}}, {{"name", std::string("Main")}}),
             Feature(FeatureGeometryType::LineString, {{{0, 1200}, {8000, 1200}}},
                     {{"name", std::string(sameText ? "Main" : "High")}})});
        Icons().prepare(*laid.layout);
        std::size_t first = 0, second = 0;
        for (const auto& instance : laid.layout->symbolInstances)
            ++(instance.layoutFeatureIndex == 0 ? first : second);
        EXPECT_GT(first, 0u);
        if (sameText)
            EXPECT_EQ(0u, second);
        else
            EXPECT_EQ(first, second);
        // The anchors remembered per text serve just this one preparation and are cleared at its
        // end.
        EXPECT_TRUE(laid.layout->compareText.empty());
    }
}

// Rows of lines from x 100 to 8100, each at its own y, named alike or each differently.
std::vector<Feature> rowsOfLines(int count, bool sameText) {
    std::vector<Feature> features;
    for (int i = 0; i < count; ++i) {
        // Since 37 and 8000 share no factor, the first 8000 rows get distinct y values, and the
        // modulo keeps them within the tile and within int16_t. Row 217, for example, gets 8029 %
        // 8000 = 29.
        const auto y = std::int16_t((i * 37) % 8000);
        features.push_back(Feature(FeatureGeometryType::LineString, {{{100, y}, {8100, y}}},
                                   {{"name", sameText ? std::string("Main") : "Main " + std::to_string(i)}}));
    }
    return features;
}

// Returns the layout with its labels already prepared, so callers can read symbolInstances
// directly. The icon gives each anchor an instance without any glyphs being supplied.
Laid laidRows(int count, bool sameText, const std::string& spacing) {
    Laid laid;
    laid.make({{"icon-image", R"("pin")"},
               {"text-field", R"(["get", "name"])"},
               {"symbol-placement", R"("line")"},
               {"symbol-spacing", spacing}},
              rowsOfLines(count, sameText));
    Icons().prepare(*laid.layout);
    return laid;
}

TEST(SymbolLayout, RepeatedLineTextKeepsTheAnchorsThatAGreedyPassKeeps) {
    // Without glyphs the text does not move anchors: differently named rows give every candidate, in order.
    for (const char* spacing : {"5", "12", "40"}) {
        const Laid all = laidRows(150, false, spacing);
        const Laid same = laidRows(150, true, spacing);
        // Equal texts must stay half the spacing apart. At 16 tile units per pixel a spacing of 12
        // gives 16 × 12 / 2 = 96 units.
        const float repeat = 16 * std::stof(spacing) / 2;
        std::vector<std::array<float, 2>> expected;
        for (const auto& instance : all.layout->symbolInstances) {
            const bool close = std::any_of(expected.begin(), expected.end(), [&](const auto& kept) {
                // The comparison is strict: an anchor at exactly the repeat distance is kept. It
                // looks at anchors already kept and not at rejected ones, so the result depends on
                // the order of the candidates.
                return std::hypot(instance.anchor.x - kept[0], instance.anchor.y - kept[1]) < repeat;
            });
            if (!close)
                expected.push_back({instance.anchor.x, instance.anchor.y});
        }
        // Makes sure that something was dropped; otherwise equal lists would show nothing about
        // the distance rule.
        EXPECT_LT(expected.size(), all.layout->symbolInstances.size()) << spacing;
        EXPECT_EQ(expected, anchorsOf(*same.layout)) << spacing;
    }
}

// Under one shared text each new anchor has the whole crowd of earlier ones as possible
// neighbours, while distinct texts have just their own row. Comparing with all of them would grow
// with the square of the count, so the shared case is held to about three times the distinct one.
TEST(SymbolLayout, ManyAnchorsOfOneTextTakeAboutTheTimeOfDistinctTexts) {
    auto timed = [](bool sameText) {
        const auto start = std::chrono::steady_clock::now();
        const Laid laid = laidRows(2000, sameText, "1");
        // Both runs must really place many anchors, or the times would say nothing.
        EXPECT_GT(laid.layout->symbolInstances.size(), 20000u);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double distinct = timed(false);
    const double same = timed(true);
    EXPECT_LT(same, 3 * distinct + 0.5) << "distinct texts " << distinct << " s";
}

TEST(SymbolLayout, SortKeyRangesFollowInstances) {
    std::vector<Feature> features;
    for (const double key : {1.0, 1.0, 2.0})
        features.push_back(Feature(FeatureGeometryType::Point, {{{100, 100}, {200, 200}}}, {{"k", key}}));
    Laid laid;
    laid.make({{"icon-image", R"("pin")"}, {"symbol-sort-key", R"(["get", "k"])"}}, features);
    Icons().prepare(*laid.layout);
    ASSERT_EQ(6u, laid.layout->symbolInstances.size());
    // Each of the three features has two points, so six instances result. The two features with
    // key 1 share the range from 0 to 4 and the last one has 4 to 6; the end is exclusive.
    EXPECT_EQ((std::vector<SortKeyRange>{{1, 0, 4}, {2, 4, 6}}), laid.layout->sortKeyRanges);
    // Of the two features with equal keys the later one comes first, so instances 0 and 1 belong
    // to feature 1 and instances 2 and 3 to feature 0.
    EXPECT_EQ(1u, laid.layout->symbolInstances[0].dataFeatureIndex);
    EXPECT_EQ(0u, laid.layout->symbolInstances[2].dataFeatureIndex);
}

TEST(SymbolLayout, IconWithoutAtlasPositionFails) {
    Laid laid;
    laid.make({{"icon-image", R"("pin")"}}, {point()});
    Icons icons;
    // The image itself stays known and just its place in the atlas is taken away. That mismatch is
    // an error, unlike an image that is not known at all, as in the second half of the test.
    icons.positions.clear();
    try {
        icons.prepare(*laid.layout);
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& error) {
        // The text is that of the map's own exception, so replacing the map type changes what is
        // expected here.
        EXPECT_STREQ("tesk::unordered_dense::map::at(): key not found", error.what());
    }
    // An icon the image map lacks gives no icon and no error.
    Laid missing;
    missing.make({{"icon-image", R"("other")"}}, {point()});
    Icons().prepare(*missing.layout);
    EXPECT_FALSE(missing.layout->hasLabels());
}

TEST(SymbolLayout, VariableAnchorsShapeOnceForASingleLine) {
    Glyphs font;
    Laid laid;
    laid.make({{"text-field", R"("ab")"}, {"text-variable-anchor", R"(["top", "bottom"])"}}, {point()});
    laid.layout->prepareLabels(font.glyphs, font.positions, {}, {});
    ASSERT_EQ(1u, laid.layout->symbolInstances.size());
    const auto& instance = laid.layout->symbolInstances[0];
    EXPECT_TRUE(instance.hasText());
    EXPECT_EQ(u"ab", instance.key);
    ASSERT_TRUE(instance.variableAnchorOffsets);
    EXPECT_EQ(2u, instance.variableAnchorOffsets->size());
    // Both anchors justify centred: one shaping, and it fits on one line (whose
    // quads an instance keeps in its single slot).
    EXPECT_TRUE(instance.singleLine);
    ASSERT_TRUE(instance.geometry);
    EXPECT_EQ(2u, instance.geometry->rightJustifiedGlyphQuads.size());
    EXPECT_TRUE(instance.geometry->centerJustifiedGlyphQuads.empty());
    EXPECT_TRUE(instance.geometry->leftJustifiedGlyphQuads.empty());

    // Two lines are not single: every justification is shaped.
    Laid wrapped;
    wrapped.make({{"text-field", R"("abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz")"},
                  {"text-variable-anchor", R"(["left", "right"])"},
                  {"text-justify", R"("auto")"}},
                 {point()});
    wrapped.layout->prepareLabels(font.glyphs, font.positions, {}, {});
    ASSERT_EQ(1u, wrapped.layout->symbolInstances.size());
    const auto& both = wrapped.layout->symbolInstances[0];
    EXPECT_FALSE(both.singleLine);
    EXPECT_FALSE(both.geometry->rightJustifiedGlyphQuads.empty());
    EXPECT_FALSE(both.geometry->leftJustifiedGlyphQuads.empty());
    // Left and right anchors with automatic justification ask for left- and right-justified text.
    // Neither asks for centred text, so that list stays empty even though the label has two lines.
    EXPECT_TRUE(both.geometry->centerJustifiedGlyphQuads.empty());

    // Without variable anchors the text is shaped once with its own anchor and justification.
    Laid plain;
    plain.make({{"text-field", R"("ab")"}, {"text-radial-offset", "1"}, {"text-anchor", R"("top-left")"}}, {point()});
    plain.layout->prepareLabels(font.glyphs, font.positions, {}, {});
    ASSERT_EQ(1u, plain.layout->symbolInstances.size());
    // A radial offset of 1 em at a corner anchor is split evenly over both axes: 24 / √2 = 16.97.
    // Downwards the same 7 units as for a top anchor come off, leaving 9.97.
    EXPECT_NEAR(16.97, plain.layout->symbolInstances[0].textOffset[0], 0.01);
    EXPECT_NEAR(9.97, plain.layout->symbolInstances[0].textOffset[1], 0.01);
}

// Text that shapes to nothing, with no icon beside it, produces no instance. The feature still
// counts as handled and loses its geometry.
TEST(SymbolLayout, TextWithoutGlyphsMakesNoInstance) {
    Laid laid;
    laid.make({{"text-field", R"("ab")"}}, {point()});
    laid.layout->prepareLabels({}, {}, {}, {});
    EXPECT_FALSE(laid.layout->hasLabels());
    EXPECT_TRUE(laid.layout->features[0].geometry.empty());
}

// The first layer of the group gives the layout its leader name, and each layer's properties are
// found by layer id as the same object that was passed in. The map mode and pixel ratio come from
// the bucket parameters. The source layer has no features, so nothing but the construction is at
// work.
TEST(SymbolLayout, KeepsLeaderAndEveryLayerOfTheGroup) {
    SymbolLayer leader("first", "source");
    SymbolLayer second("second", "source");
    leader.setTextField(Formatted("a"));
    GlyphRequestSet glyphs;
    ImageRequestSet images;
    std::set<std::string> available;
    std::shared_ptr<const FontFaces> faces;
    LayerPropertyGroup group{
        std::make_shared<SymbolLayerProperties>(staticImmutableCast<SymbolLayer::Impl>(leader.impl())),
        std::make_shared<SymbolLayerProperties>(staticImmutableCast<SymbolLayer::Impl>(second.impl()))};
    const BucketParameters bucketParameters{{1, 0, {1, 0, 0}}, MapMode::Tile, 2.0f, nullptr};
    const LayoutParameters parameters{bucketParameters, glyphs, images, available, faces};
    SymbolLayout layout(bucketParameters, group, std::make_unique<Layer>(std::vector<Feature>{}), parameters);
    EXPECT_EQ("first", layout.bucketLeaderID);
    ASSERT_EQ(2u, layout.layerProperties.size());
    EXPECT_EQ(group[1], layout.layerProperties.at("second"));
    EXPECT_EQ(MapMode::Tile, layout.mode);
    EXPECT_EQ(2.0f, layout.pixelRatio);

    // An empty group has no first layer to lead it, so construction throws and no layout comes
    // into being.
    EXPECT_THROW(SymbolLayout(bucketParameters, LayerPropertyGroup{}, std::make_unique<Layer>(std::vector<Feature>{}),
                              parameters),
                 std::out_of_range);
}

}  // namespace
}  // namespace vdr
