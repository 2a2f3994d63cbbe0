/*
 * Checks how a placement rewrites a bucket's dynamic text vertices, which hold each glyph's
 * position and angle. Each test builds a fake bucket, sets the state that placement would have
 * left on it, calls updateBucketDynamicVertices or one of the mark functions, and reads back the
 * buffer or the placed symbols. The update's return value tells whether vertices were rewritten,
 * which depends on variable anchors, vertical text or map-aligned line placement being in use.
 * Runs that were not chosen are hidden at infinity, so the vertex count stays the same.
 */
#include "placement_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace vdr;
using namespace vdr::test;

namespace {

bool hidden(const SymbolDynamicVertex& v) {
    return std::isinf(v.x) && v.x < 0 && std::isinf(v.y);
}

}  // namespace

TEST(PlacementDynamicVertices, VariableAnchorsMoveTheText) {
    auto p = placementParameters(MapMode::Static);
    FakeSymbolBucket bucket({makeLabel(u"a", 100, 100, {-10, -5, 10, 5}), makeLabel(u"b", 300, 100, {-10, -5, 10, 5}),
                             makeLabel(u"c", 300, 200, {-10, -5, 10, 5})});
    bucket.variablePlacement = true;
    auto& text = bucket.placedSymbols(SymbolQuadBuffer::Text);
    // The ids link placed symbols to the anchorChoices entries set below; a symbol whose id has no
    // entry is hidden.
    text[0].crossTileID = 1;
    text[1].crossTileID = 2;
    text[2].crossTileID = 3;
    text[2].hidden = true;
    text[0].angle = 0.25f;
    StaticPlacement placement(p);
    placement.anchorChoices[1] = {0, 0, 20, 10, style::SymbolAnchorType::Left, 1, std::nullopt};
    // Label 3 gets a valid choice, so only its hidden flag can explain why its vertices vanish.
    placement.anchorChoices[3] = placement.anchorChoices[1];
    // Label 2 has no anchor choice: hidden, like the hidden label 3.
    EXPECT_TRUE(placement.updateBucketDynamicVertices(bucket, p->transformState, pixelTile(*p)));
    const auto& v = bucket.buffer(SymbolQuadBuffer::Text).dynamic;
    // Three labels of one glyph, four vertices each. Hidden labels keep their slots, so later
    // labels do not shift in the buffer.
    ASSERT_EQ(v.size(), 12u);
    for (int i = 0; i < 4; ++i) {
        // Anchored on its left: the text box centre moves half its width right.
        EXPECT_NEAR(v[i].x, 110, 1e-3);
        EXPECT_NEAR(v[i].y, 100, 1e-3);
        EXPECT_FLOAT_EQ(v[i].angle, 0.25f);
    }
    for (std::size_t i = 4; i < 12; ++i)
        EXPECT_TRUE(hidden(v[i])) << i;
    EXPECT_TRUE(bucket.variableUsed);

    // Without any choice the flag is cleared again.
    placement.anchorChoices.clear();
    // The update still reports a rewrite, since every label now has to be hidden; only
    // variableUsed changes.
    EXPECT_TRUE(placement.updateBucketDynamicVertices(bucket, p->transformState, pixelTile(*p)));
    EXPECT_FALSE(bucket.variableUsed);
}

TEST(PlacementDynamicVertices, VerticalPlacementHidesUnusedOrientations) {
    auto p = placementParameters(MapMode::Static);
    FakeSymbolBucket bucket({makeLabel(u"a", 100, 100, {-10, -5, 10, 5}), makeLabel(u"b", 300, 100, {-10, -5, 10, 5})});
    bucket.allowVertical = true;
    auto& text = bucket.placedSymbols(SymbolQuadBuffer::Text);
    // The second label is left without an orientation, which is what hides it below.
    text[0].placedOrientation = style::TextWritingModeType::Horizontal;
    StaticPlacement placement(p);
    EXPECT_TRUE(placement.updateBucketDynamicVertices(bucket, p->transformState, pixelTile(*p)));
    const auto& v = bucket.buffer(SymbolQuadBuffer::Text).dynamic;
    ASSERT_EQ(v.size(), 8u);
    EXPECT_FLOAT_EQ(v[0].x, 100);
    EXPECT_FLOAT_EQ(v[3].y, 100);
    EXPECT_TRUE(hidden(v[4]));

    // The orientation set by markUsedOrientation shows the vertical run and hides the horizontal one.
    SymbolInstance& instance = bucket.instances[1];
    // Appends a third run, index 2, so instance 1 now owns a horizontal run at index 1 and a
    // vertical one at index 2.
    instance.placedVerticalTextIndex = bucket.addSymbol(SymbolQuadBuffer::Text, instance, 1);
    Placement::markUsedOrientation(bucket, style::TextWritingModeType::Vertical, instance);
    // An empty orientation means unused: the update hides such a run, as it did with vertex 4
    // above.
    EXPECT_FALSE(text[1].placedOrientation.has_value());
    EXPECT_EQ(text[2].placedOrientation, style::TextWritingModeType::Vertical);

    // Point labels without variable anchors or vertical text keep their vertices.
    bucket.allowVertical = false;
    EXPECT_FALSE(placement.updateBucketDynamicVertices(bucket, p->transformState, pixelTile(*p)));
}

TEST(PlacementDynamicVertices, MarkUsedJustificationKeepsTheIdOnTheUsedRun) {
    auto p = placementParameters(MapMode::Static);
    FakeSymbolBucket bucket({makeLabel(u"a", 100, 100, {-10, -5, 10, 5})});
    SymbolInstance& instance = bucket.instances[0];
    instance.crossTileID = 9;
    // The label's own run is at index 0; these calls add centre, left and vertical runs at 1, 2
    // and 3.
    instance.placedCenterTextIndex = bucket.addSymbol(SymbolQuadBuffer::Text, instance, 1);
    instance.placedLeftTextIndex = bucket.addSymbol(SymbolQuadBuffer::Text, instance, 1);
    instance.placedVerticalTextIndex = bucket.addSymbol(SymbolQuadBuffer::Text, instance, 1);
    auto& text = bucket.placedSymbols(SymbolQuadBuffer::Text);
    for (auto& s : text)
        s.crossTileID = 5;
    StaticPlacement placement(p);
    placement.markUsedJustification(bucket, style::SymbolAnchorType::Left, instance,
                                    style::TextWritingModeType::Horizontal);
    // A horizontal call visits the three justified runs: the left one takes the instance's id and
    // the others drop to 0. The vertical run keeps its 5.
    EXPECT_EQ(text[0].crossTileID, 0u);
    EXPECT_EQ(text[1].crossTileID, 0u);
    EXPECT_EQ(text[2].crossTileID, 9u);
    EXPECT_EQ(text[3].crossTileID, 5u);
    placement.markUsedJustification(bucket, style::SymbolAnchorType::Left, instance,
                                    style::TextWritingModeType::Vertical);
    // Vertical: only the vertical run is touched; the horizontal ones keep their ids.
    EXPECT_EQ(text[3].crossTileID, 9u);
    // This 9 is left from the first call.
    EXPECT_EQ(text[2].crossTileID, 9u);
}

TEST(PlacementDynamicVertices, LineLabelsAreReprojected) {
    auto p = placementParameters(MapMode::Static);
    FakeSymbolBucket bucket({makeLabel(u"a", 200, 150, {-10, -5, 10, 5})});
    style::SymbolLayoutProperties layout;
    layout.symbolPlacement = style::SymbolPlacementType::Line;
    // Both settings are needed: line placement with viewport alignment leaves the vertices alone,
    // as the end of this test shows.
    layout.textRotationAlignment = style::AlignmentType::Map;
    bucket.setLayout(layout);
    PlacedSymbol& symbol = bucket.placedSymbols(SymbolQuadBuffer::Text)[0];
    // The label's anchor (200, 150) is the midpoint of this line, leaving 200 units on either side
    // for the glyphs.
    symbol.line = {{0, 150}, {400, 150}};
    // One entry per line point, so the two lists must stay the same length.
    symbol.tileDistances = {0, 0};
    symbol.glyphOffsets = {-5, 5};
    symbol.writingModes = 1;
    StaticPlacement placement(p);
    EXPECT_TRUE(placement.updateBucketDynamicVertices(bucket, p->transformState, pixelTile(*p)));
    const auto& v = bucket.buffer(SymbolQuadBuffer::Text).dynamic;
    // Two glyph offsets give two quads, so index 4 starts the second glyph. The line runs left to
    // right, so the glyph at offset -5 must come out left of the one at 5.
    ASSERT_EQ(v.size(), 8u);
    EXPECT_FALSE(hidden(v[0]));
    EXPECT_LT(v[0].x, v[4].x);
    // Without map rotation the vertices are left as they are.
    bucket.setLayout([] {
        style::SymbolLayoutProperties l;
        l.symbolPlacement = style::SymbolPlacementType::Line;
        l.textRotationAlignment = style::AlignmentType::Viewport;
        return l;
    }());
    EXPECT_FALSE(placement.updateBucketDynamicVertices(bucket, p->transformState, pixelTile(*p)));
}
