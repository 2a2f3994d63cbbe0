/*
 * Checks how laid-out symbols become a bucket's vertex, index and segment buffers, and how the
 * bucket then behaves while it is sorted, uploaded, placed and destroyed. Most tests follow one
 * path: a fixture makes a layout, glyphs or icons are prepared on it, and createBucket turns it
 * into a bucket that is found under the layer "labels". Preparation has to come before the build,
 * and a build uses up its layout, so a fresh one is made for each bucket. A few tests skip the
 * layout and pass single quads straight to the builder, so that packing and segment limits can be
 * checked with exact numbers.
 */
#include <vdr/renderer/buckets/symbol_bucket.hpp>

#include <expression/expression_test_util.hpp>
#include <support/log_capture.hpp>
#include <support/symbol_layout_fixture.hpp>

#include <vdr/gfx/upload_pass.hpp>
#include <vdr/layout/cross_tile_symbol_index.hpp>
#include <vdr/layout/placement.hpp>
#include <vdr/layout/placement_parameters.hpp>
#include <vdr/renderer/buckets/symbol_bucket_builder.hpp>
#include <vdr/renderer/buckets/symbol_makers.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layer_render_data.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>

namespace vdr {
namespace {

using namespace style;
using symbol_test::Feature;
using symbol_test::Glyphs;
using symbol_test::Icons;
using symbol_test::Laid;
using symbol_test::point;

// Given to createBucket, and reused as the tile's id in the placement test, so the bucket is built
// for the same tile that it is later placed in.
const CanonicalTileID canonical{3, 4, 2};

// The bucket marks itself uploaded; the drawables upload the data.
class NoUpload final : public gfx::UploadPass {
public:
    void pushDebugGroup(const char*) override {}
    void popDebugGroup() override {}
    // Throwing turns a bucket that asks for the context into a failing test, where a dummy context
    // would let it pass unnoticed.
    gfx::Context& getContext() override { throw std::logic_error("a symbol bucket makes no GL objects"); }
    std::unique_ptr<gfx::VertexBufferResource> createVertexBuffer(const void*, std::size_t,
                                                                  gfx::BufferUsageType) override {
        return nullptr;
    }
    void updateVertexBuffer(gfx::VertexBufferResource&, const void*, std::size_t) override {}
    std::unique_ptr<gfx::IndexBufferResource> createIndexBuffer(const void*, std::size_t,
                                                                gfx::BufferUsageType) override {
        return nullptr;
    }
    void updateIndexBuffer(gfx::IndexBufferResource&, const void*, std::size_t) override {}
};
// Holds no state, so one instance serves the tests that upload.
NoUpload noUpload;

// Runs createBucket on a prepared layout and returns what it registered under "labels", or null
// when it registered nothing. The entry also stays in renderData, so the caller's map shares
// ownership of the bucket. Passing false for firstLoad stands for a tile that is laid out again.
std::shared_ptr<SymbolBucket> build(Laid& laid, LayerRenderDataMap& renderData, bool firstLoad = true,
                                    bool showCollisionBoxes = false) {
    // Repeated on every build, so that a test run on its own does not depend on an earlier one
    // having registered the makers.
    registerSymbolMakers();
    FeatureIndex index(nullptr);
    laid.layout->createBucket({}, index, renderData, firstLoad, showCollisionBoxes, canonical);
    const LayerRenderData* entry = renderData.find("labels");
    // The cast is unchecked: it relies on the layout under test being a symbol layout. The null
    // branch is what the tests with damaged instances look for.
    return entry ? std::static_pointer_cast<SymbolBucket>(entry->bucket) : nullptr;
}

Feature pointAt(std::int16_t x, std::int16_t y, PropertyMap properties = {}) {
    return Feature(FeatureGeometryType::Point, {{{x, y}}}, std::move(properties));
}

// A laid-out group of pins, before its bucket is made.
Laid pins(std::vector<Feature> features, std::vector<std::pair<std::string, std::string>> values = {}) {
    // The icon image is added to the caller's values and the icons are prepared here, so the
    // result can go directly to build without a call to prepareLabels.
    Laid laid;
    values.emplace_back("icon-image", R"("pin")");
    laid.make(values, std::move(features));
    Icons().prepare(*laid.layout);
    return laid;
}

// One buffer with one placed symbol, for adding quads by hand.
struct OneSymbol {
    SymbolBucket::Buffer buffer;
    // addQuad stores the glyph's x offset in a placed symbol, so the buffer needs one before the
    // first quad arrives.
    OneSymbol() { buffer.placedSymbols.emplace_back(); }
};

// Fractions and mixed signs make rounding, truncation and scale visible in the packed result. The
// four offsets and the texture rectangle all differ, so swapped corners or axes would show up.
LabelQuad sampleQuad() {
    LabelQuad quad;
    quad.tl = {-5.3f, -7.6f};
    quad.tr = {6.4f, -7.6f};
    quad.bl = {-5.3f, 8.2f};
    quad.br = {6.4f, 8.2f};
    quad.tex = {10, 20, 14, 16};
    quad.glyphOffset = {3, 0.5f};
    quad.pixelOffsetTL = {1.5f, -2.25f};
    quad.pixelOffsetBR = {-0.5f, 3.0f};
    quad.minFontScale = {0.5f, 0.25f};
    quad.isSDF = true;
    return quad;
}

// Follows one quad into its packed form. Three groups of four 16-bit fields make 24 bytes, and
// each kind of value has its own scale and its own way of rounding.
TEST(SymbolBucket, QuadsPackTheTwentyFourByteVertex) {
    OneSymbol one;
    // The return value is the quad's first vertex counted within its segment, which is 0 for an
    // empty buffer.
    const std::uint32_t first =
        SymbolBucketBuilder::addQuad(one.buffer, {12.5f, 300.0f}, sampleQuad(), {100.9f, -3.7f}, 0, 0);
    EXPECT_EQ(first, 0u);
    const auto& vertices = one.buffer.sharedVertices->vector();
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_EQ(one.buffer.sharedVertices->getRawSize(), 24u);

    struct Corner {
        std::array<std::int16_t, 4> posOffset;
        std::array<std::uint16_t, 4> data;
        std::array<std::int16_t, 4> pixelOffset;
    };
    // Sizes: 12.5 x 128 = 1600, doubled plus the SDF bit; 300 saturates at 255 x 128.
    const std::vector<Corner> expected = {
        {{100, -3, -170, -227}, {10, 20, 3201, 32640}, {24, -36, 128, 64}},
        {{100, -3, 205, -227}, {24, 20, 3201, 32640}, {-8, -36, 128, 64}},
        {{100, -3, -170, 278}, {10, 36, 3201, 32640}, {24, 48, 128, 64}},
        {{100, -3, 205, 278}, {24, 36, 3201, 32640}, {-8, 48, 128, 64}},
    };
    // Corners come in the order top left, top right, bottom left, bottom right. The anchor is cut
    // towards zero: 100.9 gives 100 and -3.7 gives -3. Offsets are rounded at 32 units per pixel:
    // -5.3 x 32 = -169.6 gives -170, and y includes the glyph offset, (-7.6 + 0.5) x 32 = -227.2
    // gives -227. Pixel offsets use 16 units, 1.5 x 16 = 24, and the minimum font scale 256, 0.5 x
    // 256 = 128.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(vertices[i].posOffset, expected[i].posOffset) << i;
        EXPECT_EQ(vertices[i].data, expected[i].data) << i;
        EXPECT_EQ(vertices[i].pixelOffset, expected[i].pixelOffset) << i;
    }
    // Little-endian fields at their offsets.
    const auto* raw = static_cast<const unsigned char*>(one.buffer.sharedVertices->getRawData());
    // Byte 12 is the third data field, after 8 bytes of posOffset and two 2-byte texture
    // coordinates. Byte 20 is the third pixelOffset field, which holds the minimum font scale in
    // x. Copying with memcpy avoids reading through a misaligned or wrongly typed pointer.
    std::uint16_t word = 0;
    std::memcpy(&word, raw + 12, 2);
    EXPECT_EQ(word, 3201);
    std::memcpy(&word, raw + 20, 2);
    EXPECT_EQ(word, 128);

    // The dynamic vertices keep the anchor as floats, so the fraction that the packed position
    // drops is still there.
    for (const auto& dynamic : one.buffer.sharedDynamicVertices->vector()) {
        EXPECT_FLOAT_EQ(dynamic.x, 100.9f);
        EXPECT_FLOAT_EQ(dynamic.y, -3.7f);
        EXPECT_EQ(dynamic.angle, 0.0f);
    }
    for (const auto& opacity : one.buffer.sharedOpacityVertices->vector())
        EXPECT_EQ(opacity.packed, 255.0f);
    // The two triangles share the edge from top right to bottom left, so four vertices are enough
    // for six indices.
    EXPECT_EQ(one.buffer.triangles.vector(), (std::vector<std::uint16_t>{0, 1, 2, 1, 2, 3}));
    // A segment reads as first vertex, first index, vertex count, index count and sort key.
    EXPECT_EQ(one.buffer.segments, (DrawSegmentList{{0, 0, 4, 6, 0}}));
    // Only the y part of the glyph offset goes into the vertices. The x part, 3, is kept here with
    // the placed symbol.
    EXPECT_EQ(one.buffer.placedSymbols[0].glyphOffsets, (std::vector<float>{3}));

    // A plain quad has no SDF bit; the size rounds down to 1/128.
    LabelQuad plain = sampleQuad();
    plain.isSDF = false;
    SymbolBucketBuilder::addQuad(one.buffer, {0.01f, 255.0f}, plain, {0, 0}, 0, 0);
    // Vertex 4 is the first of the second quad. 0.01 x 128 = 1.28 is cut to 1, then doubled to 2
    // with the lowest bit left clear.
    EXPECT_EQ(one.buffer.sharedVertices->vector()[4].data[2], 2);
    EXPECT_EQ(one.buffer.sharedVertices->vector()[4].data[3], 32640);
    // The second quad joined the open segment, so its indices continue at 4 and end at 7.
    EXPECT_EQ(one.buffer.triangles.vector().back(), 7);
}

TEST(SymbolBucket, OffsetsBeyondSixteenBitsStopAtTheBounds) {
    struct Case {
        float x, y, pixelX;
        std::int16_t posX, posY, pixelOffsetX;
    };
    for (const Case& c :
         {Case{1023.9f, -1023.9f, 2047.9f, 32765, -32765, 32766},
          Case{1024.0f, -1024.0f, 2048.0f, 32767, -32768, 32767},
          Case{2064.5f, -2060.0f, -4096.0f, 32767, -32768, -32768}, Case{1e30f, -1e30f, 1e30f, 32767, -32768, 32767}}) {
        OneSymbol one;
        LabelQuad quad = sampleQuad();
        quad.tl = {c.x, c.y};
        // The glyph offset would be added to y and shift the boundary values, so it is set to
        // zero.
        quad.glyphOffset = {0, 0};
        quad.pixelOffsetTL = {c.pixelX, 0};
        SymbolBucketBuilder::addQuad(one.buffer, {16, 16}, quad, {0, 0}, 0, 0);
        const auto& first = one.buffer.sharedVertices->vector().front();
        EXPECT_EQ(first.posOffset[2], c.posX) << c.x;
        EXPECT_EQ(first.posOffset[3], c.posY) << c.y;
        EXPECT_EQ(first.pixelOffset[0], c.pixelOffsetX) << c.pixelX;
    }
}

TEST(SymbolBucket, ALabelFarRightOfItsAnchorKeepsItsGlyphsOnTheRight) {
    // 86 em to the right: past the 1024 pixels that 16 bits of 1/32 pixel hold.
    Glyphs font;
    Laid laid;
    laid.make({{"text-field", R"("abc")"}, {"text-offset", "[86, 0]"}}, {point()});
    laid.layout->prepareLabels(font.glyphs, font.positions, {}, {});
    LayerRenderDataMap renderData;
    const auto bucket = build(laid, renderData);
    ASSERT_TRUE(bucket);
    const auto& vertices = bucket->text.sharedVertices->vector();
    // Three glyphs with four vertices each.
    ASSERT_EQ(vertices.size(), 12u);
    // Left and right corners alike end at the bound, so the glyphs have no width there, but they
    // stay on the side of the anchor where the style put them.
    for (const auto& vertex : vertices)
        EXPECT_EQ(vertex.posOffset[2], 32767);
}

// A segment holds at most 65,535 vertices: 65,531 + 4 just reaches that, and 65,532 + 4 goes past
// it. A different sort key also closes the segment, because a segment carries a single key.
TEST(SymbolBucket, SegmentsEndBeforeSixteenBitIndicesRunOut) {
    struct Case {
        const char* name;
        std::uint32_t lastLength;
        float lastKey;
        float key;
        std::size_t segments;
        std::uint32_t firstVertex;
    };
    const std::vector<Case> cases = {
        {"65,531 vertices fit four more", 65531, 0, 0, 1, 65531},
        {"65,532 vertices start a segment", 65532, 0, 0, 2, 0},
        {"another sort key", 10, 1, 2, 2, 0},
        {"a key within float epsilon", 10, 1, 1 + 1e-8f, 1, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneSymbol one;
        // Only the segment record is filled in; the vertex vector stays empty. The limit is
        // therefore judged by the segment's own count, and large cases need no large buffers.
        one.buffer.segments.push_back({0, 0, c.lastLength, c.lastLength / 4 * 6, c.lastKey});
        EXPECT_EQ(SymbolBucketBuilder::addQuad(one.buffer, {16, 16}, sampleQuad(), {1, 1}, 0, c.key), c.firstVertex);
        ASSERT_EQ(one.buffer.segments.size(), c.segments);
        if (c.segments == 2) {
            // The offsets are 0 because they come from the real vertex and index vectors, to which
            // the hand-made segment added nothing.
            EXPECT_EQ(one.buffer.segments.back(), (DrawSegment{0, 0, 4, 6, c.key}));
        }
    }
}

TEST(SymbolBucket, TextQuadsBecomeOnePlacedSymbolPerRun) {
    Glyphs font;
    Laid laid;
    // A second layer in the same group, to show that one bucket is registered under both names.
    laid.followers = {"copy"};
    laid.make({{"text-field", R"("abc")"}}, {point()});
    laid.layout->prepareLabels(font.glyphs, font.positions, {}, {});
    LayerRenderDataMap renderData;
    auto bucket = build(laid, renderData);
    ASSERT_TRUE(bucket);
    // The whole group shares the bucket.
    ASSERT_EQ(renderData.size(), 2u);
    EXPECT_EQ(renderData.find("copy")->bucket, bucket);
    // Building the bucket takes the labels out of the layout, so a layout serves for one build.
    EXPECT_FALSE(laid.layout->hasLabels());

    EXPECT_TRUE(bucket->hasTextGeometry());
    EXPECT_FALSE(bucket->hasIconGeometry());
    // Three glyphs give 3 x 4 = 12 vertices and 3 x 6 = 18 indices, all belonging to a single
    // placed symbol.
    EXPECT_EQ(bucket->text.sharedVertices->elements(), 12u);
    EXPECT_EQ(bucket->text.triangles.elements(), 18u);
    ASSERT_EQ(bucket->text.placedSymbols.size(), 1u);
    const PlacedSymbol& placed = bucket->text.placedSymbols[0];
    EXPECT_EQ(placed.anchorPoint, (std::array<float, 2>{100, 100}));
    EXPECT_EQ(placed.glyphOffsets.size(), 3u);
    EXPECT_EQ(placed.vertexStartIndex, 0u);
    EXPECT_EQ(placed.writingModes, std::uint8_t(WritingMode::Horizontal));
    EXPECT_EQ(placed.angle, 0.0f);
    EXPECT_FALSE(placed.placedIconIndex);
    // A constant text size writes no size range into the vertices.
    EXPECT_EQ(placed.lowerSize, 0.0f);
    // The fourth data field holds the upper size alone. The SDF bit sits in the third one, so this
    // field is exactly 0 when no size is written.
    EXPECT_EQ(bucket->text.sharedVertices->vector()[0].data[3], 0);

    const SymbolInstance& instance = bucket->symbolInstances()[0];
    // A label without variable anchors has one horizontal run, recorded in the right-hand slot;
    // the centre slot stays empty.
    EXPECT_EQ(instance.placedRightTextIndex, 0u);
    EXPECT_FALSE(instance.placedCenterTextIndex);
    EXPECT_FALSE(instance.geometry);
    EXPECT_TRUE(bucket->checkIntegrity());
}

// With one line of text, left, centre and right justification give the same quads. They are
// written once, and the three indices name the same placed symbol: two glyphs make 8 vertices,
// where three copies would make 24.
TEST(SymbolBucket, SingleLineLabelsWriteTheirQuadsOnce) {
    Glyphs font;
    Laid laid;
    laid.make({{"text-field", R"("ab")"}, {"text-variable-anchor", R"(["top", "bottom"])"}}, {point()});
    laid.layout->prepareLabels(font.glyphs, font.positions, {}, {});
    LayerRenderDataMap renderData;
    auto bucket = build(laid, renderData);
    ASSERT_TRUE(bucket);
    const SymbolInstance& instance = bucket->symbolInstances()[0];
    ASSERT_TRUE(instance.singleLine);
    EXPECT_EQ(instance.placedRightTextIndex, 0u);
    EXPECT_EQ(instance.placedCenterTextIndex, 0u);
    EXPECT_EQ(instance.placedLeftTextIndex, 0u);
    EXPECT_EQ(bucket->text.placedSymbols.size(), 1u);
    EXPECT_EQ(bucket->text.sharedVertices->elements(), 8u);
    EXPECT_TRUE(bucket->hasVariablePlacement());
}

TEST(SymbolBucket, VerticalRunsStandUprightOnlyWithVerticalPlacement) {
    // Two ideographs, which may be written top to bottom.
    GlyphsByFont glyphs;
    GlyphPositions positions;
    // Glyphs and positions are looked up by the hash of the font stack. The layer sets no font, so
    // the key has to be that of the layout's default stack.
    const auto stack = hashFontStack(SymbolLayout::defaultFontStack());
    std::uint16_t x = 0;
    for (const char16_t c : {u'\u4e00', u'\u4e8c'}) {
        auto glyph = std::make_shared<Glyph>();
        glyph->id = c;
        glyph->metrics = {20, 20, 2, -4, 24};
        glyphs[stack][c] = glyph;
        positions[stack][c] = {x, 0, 26, 26, glyph->metrics};
        // Moves the second glyph's rectangle to x = 26, right beside the first, so that the two do
        // not overlap in the atlas. The sum is an int and has to be narrowed again.
        x = std::uint16_t(x + 26);
    }
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> values;
        Feature feature;
        // The expected angle of the vertical run. It is 0 along a line and a quarter turn, pi / 2,
        // for a point label that is set vertically.
        float angle;
    };
    const std::vector<Case> cases = {
        {"along a line",
         {{"symbol-placement", R"("line")"}},
         Feature(FeatureGeometryType::LineString, {{{0, 1000}, {4000, 1000}, {8000, 1000}}}),
         0.0f},
        {"a point written vertically", {{"text-writing-mode", R"(["vertical"])"}}, point(), 1.5707964f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Laid laid;
        auto values = c.values;
        values.emplace_back("text-field", "\"\u4e00\u4e8c\"");
        laid.make(values, {c.feature});
        laid.layout->prepareLabels(glyphs, positions, {}, {});
        LayerRenderDataMap renderData;
        auto bucket = build(laid, renderData);
        ASSERT_TRUE(bucket);
        // Counted so that the test fails when there is no vertical run at all; the loop by itself
        // would then check nothing and pass.
        std::size_t vertical = 0;
        for (const PlacedSymbol& placed : bucket->text.placedSymbols) {
            // The list can also contain horizontal runs, which say nothing about the upright
            // angle.
            if (placed.writingModes != std::uint8_t(WritingMode::Vertical))
                continue;
            ++vertical;
            EXPECT_EQ(placed.angle, c.angle);
        }
        EXPECT_GT(vertical, 0u);
        EXPECT_TRUE(bucket->symbolInstances()[0].placedVerticalTextIndex);
    }
}

TEST(SymbolBucket, IconsGoToTheirBufferAndTextRecordsThem) {
    Glyphs font;
    Icons icons;
    Laid laid;
    laid.make({{"icon-image", R"("pin")"}, {"text-field", R"("ab")"}}, {point(), pointAt(300, 400)});
    laid.layout->prepareLabels(font.glyphs, font.positions, icons.images, icons.positions);
    LayerRenderDataMap renderData;
    auto bucket = build(laid, renderData);
    ASSERT_TRUE(bucket);
    EXPECT_TRUE(bucket->hasIconGeometry());
    EXPECT_FALSE(bucket->hasSdfIconGeometry());
    ASSERT_EQ(bucket->icon.placedSymbols.size(), 2u);
    ASSERT_EQ(bucket->text.placedSymbols.size(), 2u);
    EXPECT_EQ(bucket->icon.placedSymbols[1].anchorPoint, (std::array<float, 2>{300, 400}));
    // An icon is one quad, so the second icon starts at vertex 4. Each label has two glyphs, so
    // the second label starts at vertex 8 of the separate text buffer.
    EXPECT_EQ(bucket->icon.placedSymbols[1].vertexStartIndex, 4u);
    // The link from a label to its icon is an index into the icon buffer's placed symbols, and the
    // instance carries the same index.
    EXPECT_EQ(bucket->text.placedSymbols[1].placedIconIndex, 1u);
    EXPECT_EQ(bucket->text.placedSymbols[1].vertexStartIndex, 8u);
    EXPECT_EQ(bucket->symbolInstances()[1].placedIconIndex, 1u);
    // Default paint is constant: no per-vertex paint data.
    const auto& binders = bucket->paintProperties.at("labels");
    for (const auto* binder : binders.icon.binders())
        EXPECT_EQ(binder->vertexCount(), 0u);

    // An SDF image sends its quads to the sdfIcon buffer, leaving the plain icon buffer with
    // nothing to draw.
    Icons sdf(1, true);
    Laid sdfLaid;
    sdfLaid.make({{"icon-image", R"("pin")"}}, {point()});
    sdf.prepare(*sdfLaid.layout);
    LayerRenderDataMap sdfData;
    auto sdfBucket = build(sdfLaid, sdfData);
    ASSERT_TRUE(sdfBucket);
    EXPECT_TRUE(sdfBucket->hasSdfIconGeometry());
    EXPECT_FALSE(sdfBucket->hasIconGeometry());
}

// The keys 1, 2, 2 give one segment for the first pin and one that the other two share.
TEST(SymbolBucket, DataDrivenSortKeysSplitSegments) {
    Laid laid =
        pins({pointAt(100, 100, {{"k", 1.0}}), pointAt(200, 200, {{"k", 2.0}}), pointAt(300, 300, {{"k", 2.0}})},
             {{"symbol-sort-key", R"(["get", "k"])"}});
    LayerRenderDataMap renderData;
    auto bucket = build(laid, renderData);
    ASSERT_TRUE(bucket);
    ASSERT_EQ(bucket->icon.segments.size(), 2u);
    EXPECT_EQ(bucket->icon.segments[0], (DrawSegment{0, 0, 4, 6, 1}));
    // Starts after the first pin's 4 vertices and 6 indices, and covers two quads: 8 vertices and
    // 12 indices.
    EXPECT_EQ(bucket->icon.segments[1], (DrawSegment{4, 6, 8, 12, 2}));
    // Indices restart in every segment.
    EXPECT_EQ(bucket->icon.triangles.vector()[6], 0);
    // One range for each distinct key, so the two pins with key 2 fall into the same one.
    EXPECT_EQ(bucket->sortKeyRanges.size(), 2u);
}

TEST(SymbolBucket, LayoutsWhoseInstancesAllFailAreNotRegistered) {
    vdr::test::LogCapture log;
    Laid laid = pins({point(), pointAt(5, 5)});
    // A changed guard word marks the instance as damaged, and the build leaves such an instance
    // out.
    for (auto& instance : laid.layout->symbolInstances)
        instance.guard2.low = 0;
    LayerRenderDataMap renderData;
    EXPECT_FALSE(build(laid, renderData));
    EXPECT_TRUE(renderData.empty());

    // One good instance is enough.
    Laid half = pins({point(), pointAt(5, 5)});
    half.layout->symbolInstances[0].guard2.low = 0;
    // The map can be used again because the failed build above added nothing to it.
    auto bucket = build(half, renderData);
    ASSERT_TRUE(bucket);
    EXPECT_EQ(bucket->icon.placedSymbols.size(), 1u);
    // The damaged instance gets no quad, but the bucket as a whole still fails its integrity
    // check.
    EXPECT_FALSE(bucket->checkIntegrity());
}

// Index 7 points past the only feature. The exception has to leave the map empty, so that no
// half-built bucket is registered.
TEST(SymbolBucket, AnInstanceBeyondTheFeaturesIsAnError) {
    Laid laid = pins({point()});
    laid.layout->symbolInstances[0].layoutFeatureIndex = 7;
    LayerRenderDataMap renderData;
    EXPECT_THROW(build(laid, renderData), std::out_of_range);
    EXPECT_TRUE(renderData.empty());
}

// A first load leaves the flag clear and a repeated layout sets it. The accessor and the raw flag
// have to agree.
TEST(SymbolBucket, ReLaidOutTilesMarkTheBucketJustReloaded) {
    for (const bool firstLoad : {true, false}) {
        Laid laid = pins({point()});
        LayerRenderDataMap renderData;
        auto bucket = build(laid, renderData, firstLoad);
        ASSERT_TRUE(bucket);
        EXPECT_EQ(bucket->justReloaded(), !firstLoad);
        EXPECT_EQ(bucket->flag(SymbolBucket::JustReloaded), !firstLoad);
    }
}

// Each point of a label's line has a distance measured along the line from the anchor, positive in
// both directions. An anchor at x = 2000 would give the points at 0, 3000, 6000 and 8000 the
// distances 2000, 1000, 4000 and 6000.
TEST(SymbolBucket, LineLabelsMeasureTheirLineFromTheAnchor) {
    Glyphs font;
    Laid laid;
    laid.make({{"text-field", R"("ab")"}, {"symbol-placement", R"("line")"}},
              {Feature(FeatureGeometryType::LineString, {{{0, 1000}, {3000, 1000}, {6000, 1000}, {8000, 1000}}})});
    laid.layout->prepareLabels(font.glyphs, font.positions, {}, {});
    LayerRenderDataMap renderData;
    auto bucket = build(laid, renderData);
    ASSERT_TRUE(bucket);
    ASSERT_FALSE(bucket->text.placedSymbols.empty());
    for (const PlacedSymbol& placed : bucket->text.placedSymbols) {
        ASSERT_GE(placed.line.size(), 2u);
        ASSERT_EQ(placed.tileDistances.size(), placed.line.size());
        // Along a straight line the distance is the difference in x.
        for (std::size_t i = 0; i < placed.line.size(); ++i)
            EXPECT_NEAR(placed.tileDistances[i], std::fabs(placed.line[i].x - placed.anchorPoint[0]), 0.01) << i;
        EXPECT_FLOAT_EQ(placed.anchorPoint[1], 1000);
    }
}

// Point labels give collision boxes and line labels give circles. Both use four vertices per
// shape, but a box is drawn as four edges with 8 indices and a circle as two triangles with 6.
TEST(SymbolBucket, CollisionDebugGeometryOnRequest) {
    struct Case {
        const char* placement;
        bool boxes;
    };
    for (const Case& c : {Case{"point", true}, Case{"line", false}}) {
        SCOPED_TRACE(c.placement);
        Glyphs font;
        Laid laid;
        laid.make(
            {{"text-field", R"("ab")"}, {"symbol-placement", std::string("\"") + c.placement + "\""}},
            {c.boxes ? point() : Feature(FeatureGeometryType::LineString, {{{0, 1000}, {4000, 1000}, {8000, 1000}}})});
        laid.layout->prepareLabels(font.glyphs, font.positions, {}, {});
        LayerRenderDataMap renderData;
        auto bucket = build(laid, renderData, true, true);
        ASSERT_TRUE(bucket);
        EXPECT_EQ(bucket->hasTextCollisionBoxes(), c.boxes);
        EXPECT_EQ(bucket->hasTextCollisionCircles(), !c.boxes);
        EXPECT_FALSE(bucket->hasIconCollisionBoxes());
        const SymbolBucket::CollisionBuffer* debug =
            c.boxes ? static_cast<SymbolBucket::CollisionBuffer*>(bucket->textCollisionBox.get())
                    : static_cast<SymbolBucket::CollisionBuffer*>(bucket->textCollisionCircle.get());
        ASSERT_TRUE(debug);
        // A point gives one instance, while a line can repeat the label. The total is the first
        // instance's count times the number of instances, which holds because the repeated labels
        // are alike.
        const std::size_t boxes = bucket->symbolInstances()[0].textCollisionShape.boxes.size() *
                                  (c.boxes ? 1 : bucket->symbolInstances().size());
        ASSERT_GT(boxes, 0u);
        EXPECT_EQ(debug->sharedVertices->elements(), 4 * boxes);
        EXPECT_EQ(debug->sharedDynamicVertices->elements(), 4 * boxes);
        EXPECT_EQ(debug->sharedIndices->elements(), (c.boxes ? 8 : 6) * boxes);
        // Debug corners go round the box, so vertex 2 is the bottom right one, x2 and y2. In a
        // glyph quad, vertex 2 is the bottom left.
        const auto& corner = debug->sharedVertices->vector()[2];
        const CollisionBox& box = bucket->symbolInstances()[0].textCollisionShape.boxes[0];
        EXPECT_EQ(corner.extrude,
                  (std::array<std::int16_t, 2>{std::int16_t(std::lround(box.x2)), std::int16_t(std::lround(box.y2))}));
        if (c.boxes) {
            // Pairs of indices that walk round the outline and close it at vertex 0. The whole
            // list can be compared because the point label has a single box.
            EXPECT_EQ(debug->sharedIndices->vector(), (std::vector<std::uint16_t>{0, 1, 1, 2, 2, 3, 3, 0}));
        }

        // Debug geometry alone is something to draw.
        bucket->text.segments.clear();
        EXPECT_FALSE(bucket->hasTextGeometry());
        EXPECT_TRUE(bucket->hasGeometry());
    }
}

TEST(SymbolBucket, PaintFollowsFeaturesAndSections) {
    Glyphs font;
    Laid laid;
    SymbolEvaluatedPaint paint;
    paint.textColor =
        ExpressionProperty<Color>(style::test::parseExpression(R"(["to-color", ["get", "c"]])", type::Color));
    paint.iconOpacity = ExpressionProperty<float>(style::test::parseExpression(R"(["get", "o"])", type::Number));
    laid.paint = paint;
    laid.make({{"text-field", R"(["format", "ab", {"text-color": "blue"}, "c", {}])"}, {"icon-image", R"("pin")"}},
              {pointAt(10, 10, {{"c", std::string("#00ff00")}, {"o", 0.5}}),
               pointAt(900, 900, {{"c", std::string("#ff0000")}, {"o", 0.25}})});
    Icons icons;
    laid.layout->prepareLabels(font.glyphs, font.positions, icons.images, icons.positions);
    LayerRenderDataMap renderData;
    auto bucket = build(laid, renderData);
    ASSERT_TRUE(bucket);
    // True because a format section sets its own text-color.
    EXPECT_TRUE(bucket->hasFormatSectionOverrides());
    const auto& binders = bucket->paintProperties.at("labels");
    ASSERT_EQ(binders.text.color->vertexCount(), bucket->text.sharedVertices->elements());
    // Two features with three glyphs each: 2 x 3 x 4 = 24 vertices. Vertex 0 thus belongs to the
    // first feature and vertex 23 to the second.
    ASSERT_EQ(bucket->text.sharedVertices->elements(), 24u);
    const auto green = packColor({0, 1, 0, 1});
    const auto red = packColor({1, 0, 0, 1});
    // A packed colour takes two floats, and the pair stands twice in the four-part value.
    EXPECT_EQ(binders.text.color->vertexValue(0), (std::array<float, 4>{green[0], green[1], green[0], green[1]}));
    EXPECT_EQ(binders.text.color->vertexValue(23), (std::array<float, 4>{red[0], red[1], red[0], red[1]}));
    // Two icons with four vertices each, so vertices 0 and 7 belong to different features. The
    // opacities 0.5 and 0.25 are exact in binary and can be compared for equality.
    ASSERT_EQ(binders.icon.opacity->vertexCount(), 8u);
    EXPECT_EQ(binders.icon.opacity->vertexValue(0)[0], 0.5f);
    EXPECT_EQ(binders.icon.opacity->vertexValue(7)[0], 0.25f);
}

// A bucket over hand-placed instances, sorted by screen y.
std::shared_ptr<SymbolBucket> sortable(const std::vector<std::pair<float, float>>& anchors) {
    // The features get plain positions in input order, so pin i owns vertices 4i to 4i + 3
    // whatever anchor it is given later.
    std::vector<Feature> features;
    for (std::size_t i = 0; i < anchors.size(); ++i)
        features.push_back(pointAt(std::int16_t(10 * i), 100));
    // Allowing overlap is what turns on sorting by y here; the same pins without it leave the flag
    // clear.
    Laid laid = pins(features, {{"icon-allow-overlap", "true"}});
    LayerRenderDataMap renderData;
    auto bucket = build(laid, renderData);
    // Anchors are replaced after the build. The sort reads them from the instances, and they can
    // hold fractions such as 2.5 that a feature's 16-bit coordinates cannot.
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        bucket->symbolInstances()[i].anchor.x = anchors[i].first;
        bucket->symbolInstances()[i].anchor.y = anchors[i].second;
    }
    return bucket;
}

// Turns references into feature indices, so that an expected order can be written as a list of
// input positions.
std::vector<std::uint32_t> indexesOf(const SymbolInstanceRefs& refs) {
    std::vector<std::uint32_t> indexes;
    for (const SymbolInstance& instance : refs)
        indexes.push_back(instance.dataFeatureIndex);
    return indexes;
}

// The sort key is the anchor's y after turning by the angle, rounded to a whole row. At half a
// turn the order of y is reversed, and at a quarter turn x decides: 30, 10, 20 gives 1, 2, 0.
// Within a row the higher feature index comes first. In the last case 2.4 rounds to row 2 and
// leads, then 3.4 and 2.5 both round to 3 and follow as 1, 0.
TEST(SymbolBucket, SortingByAngleRoundsRowsAndPutsLaterFeaturesFirst) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> anchors;
        float angle;
        std::vector<std::uint32_t> order;
    };
    const float pi = float(M_PI);
    const std::vector<Case> cases = {
        {"by y", {{0, 300}, {0, 100}, {0, 200}}, 0, {1, 2, 0}},
        {"turned upside down", {{0, 300}, {0, 100}, {0, 200}}, pi, {0, 2, 1}},
        {"a quarter turn sorts by x", {{30, 0}, {10, 900}, {20, 500}}, pi / 2, {1, 2, 0}},
        {"equal rows: descending feature index", {{0, 50}, {5, 50}, {9, 50}}, 0, {2, 1, 0}},
        {"2.5 and 3.4 share row 3, 2.4 is row 2", {{0, 2.5f}, {0, 3.4f}, {0, 2.4f}}, 0, {2, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bucket = sortable(c.anchors);
        ASSERT_TRUE(bucket);
        EXPECT_EQ(indexesOf(bucket->symbolsSortedByAngle(c.angle)), c.order);
    }
}

TEST(SymbolBucket, SortFeaturesRewritesTheIndicesInDrawingOrder) {
    auto bucket = sortable({{0, 300}, {0, 100}, {0, 200}});
    ASSERT_TRUE(bucket);
    ASSERT_TRUE(bucket->flag(SymbolBucket::SortFeaturesByY));
    EXPECT_FALSE(bucket->featureSortOrder());
    // Uploaded first, so that the flags cleared by the sort can be seen to change.
    bucket->upload(noUpload);
    ASSERT_TRUE(bucket->uploaded.load());

    bucket->sortFeatures(0);
    ASSERT_TRUE(bucket->featureSortOrder());
    EXPECT_EQ(*bucket->featureSortOrder(), (std::vector<std::uint32_t>{1, 2, 0}));
    // The vertices stay where they are and only the indices are reordered: pin 1 with vertices 4
    // to 7, pin 2 with 8 to 11, then pin 0 with 0 to 3.
    EXPECT_EQ(bucket->icon.triangles.vector(),
              (std::vector<std::uint16_t>{4, 5, 6, 5, 6, 7, 8, 9, 10, 9, 10, 11, 0, 1, 2, 1, 2, 3}));
    // The rewritten indices have to be sent again, so both the overall mark and the sort flag are
    // cleared.
    EXPECT_FALSE(bucket->uploaded.load());
    EXPECT_FALSE(bucket->flag(SymbolBucket::SortUploaded));
    EXPECT_EQ(bucket->sortedAngle, 0.0f);

    // The same angle again changes nothing.
    const auto order = bucket->featureSortOrder();
    bucket->sortFeatures(0);
    EXPECT_EQ(bucket->featureSortOrder(), order);
}

TEST(SymbolBucket, SortFeaturesLeavesWhatItCannotSort) {
    // Without sorting by y nothing moves.
    Laid laid = pins({pointAt(0, 300), pointAt(0, 100)});
    LayerRenderDataMap renderData;
    auto plain = build(laid, renderData);
    ASSERT_TRUE(plain);
    ASSERT_FALSE(plain->flag(SymbolBucket::SortFeaturesByY));
    plain->upload(noUpload);
    const auto triangles = plain->icon.triangles.vector();
    const auto flags = plain->flagWord();
    plain->sortFeatures(1);
    EXPECT_EQ(plain->icon.triangles.vector(), triangles);
    EXPECT_EQ(plain->flagWord(), flags);
    EXPECT_TRUE(plain->uploaded.load());
    // The angle is not even recorded. The starting value is the largest float, which no real angle
    // matches, so a first sort is not mistaken for a repeated one.
    EXPECT_EQ(plain->sortedAngle, std::numeric_limits<float>::max());

    // More than one segment: the angle is kept, the indices are not touched.
    auto split = sortable({{0, 300}, {0, 100}});
    // An empty second segment after the 8 vertices and 12 indices of two pins is enough. Indices
    // count from the start of their own segment, so quads cannot be reordered across segments by
    // moving indices.
    split->icon.segments.push_back({8, 12, 0, 0, 0});
    const auto before = split->icon.triangles.vector();
    split->sortFeatures(1);
    EXPECT_EQ(split->sortedAngle, 1.0f);
    EXPECT_EQ(split->icon.triangles.vector(), before);
    EXPECT_FALSE(split->featureSortOrder());
}

TEST(SymbolBucket, UploadAndPlacementWriteBacksMoveTheFlags) {
    auto bucket = sortable({{0, 300}});
    ASSERT_TRUE(bucket);
    // The mask picks bits 2 to 5, which are clear in a new bucket and which an upload sets
    // together.
    EXPECT_EQ(bucket->flagWord() & 0x3c, 0);
    bucket->upload(noUpload);
    EXPECT_EQ(bucket->flagWord() & 0x3c, 0x3c);

    auto& opacities = *bucket->icon.sharedOpacityVertices;
    // Cleared so that the check below can tell a new modification time from a dirty mark: the
    // write-back moves the first and leaves the second alone.
    opacities.setDirty(false);
    const double before = opacities.getLastModified();
    // Waits for the clock to move on, since a time stamp taken in the same tick would not be
    // greater than the old one.
    while (util::monotonicSeconds() == before) {
    }
    // The first argument clears the placement flag and the second the dynamic flag. Either one
    // also clears the overall uploaded mark, and with both false nothing changes.
    bucket->placedVerticesRewritten(true, false);
    EXPECT_FALSE(bucket->uploaded.load());
    EXPECT_FALSE(bucket->flag(SymbolBucket::PlacementChangesUploaded));
    EXPECT_TRUE(bucket->flag(SymbolBucket::DynamicUploaded));
    EXPECT_GT(opacities.getLastModified(), before);
    EXPECT_FALSE(opacities.isDirty());

    bucket->upload(noUpload);
    bucket->placedVerticesRewritten(false, true);
    EXPECT_FALSE(bucket->flag(SymbolBucket::DynamicUploaded));
    EXPECT_TRUE(bucket->flag(SymbolBucket::PlacementChangesUploaded));
    bucket->upload(noUpload);
    bucket->placedVerticesRewritten(false, false);
    EXPECT_TRUE(bucket->uploaded.load());
}

TEST(SymbolBucket, DrawablesKeepOnlyUploadedVerticesOfADestroyedBucket) {
    auto bucket = sortable({{0, 300}});
    ASSERT_TRUE(bucket);
    // These copies keep the vectors alive after the bucket is gone, as a drawable that shares them
    // would.
    std::shared_ptr<gfx::VertexVectorBase> uploaded = bucket->icon.sharedVertices;
    std::shared_ptr<gfx::VertexVectorBase> local = bucket->icon.sharedOpacityVertices;
    // Having a buffer is what makes a vector count as uploaded. The opacity vector gets none, so
    // its four vertices exist only in memory.
    uploaded->setBuffer(std::make_unique<gfx::VertexBufferResource>());
    ASSERT_EQ(local->getRawCount(), 4u);
    bucket.reset();
    EXPECT_TRUE(uploaded->isReleased());
    // Destroying the bucket releases both vectors, but only the one with a buffer is emptied. The
    // other keeps its data, which could still be needed for a first upload.
    EXPECT_EQ(uploaded->getRawCount(), 0u);
    EXPECT_TRUE(local->isReleased());
    EXPECT_EQ(local->getRawCount(), 4u);
}

TEST(SymbolBucket, IntegrityNeedsMatchingVertexCounts) {
    auto bucket = sortable({{0, 300}});
    ASSERT_TRUE(bucket);
    EXPECT_TRUE(bucket->checkIntegrity());
    // Without instances there is no guard to fail, and the vertex counts still match.
    bucket->symbolInstances().clear();
    EXPECT_TRUE(bucket->checkIntegrity());
    // One opacity vertex with no layout vertex beside it breaks the match, even in a buffer that
    // draws nothing.
    bucket->sdfIcon.sharedOpacityVertices->emplaceBack();
    EXPECT_FALSE(bucket->checkIntegrity());
}

TEST(SymbolBucket, InstancesInARange) {
    auto bucket = sortable({{0, 1}, {0, 2}, {0, 3}, {0, 4}});
    ASSERT_TRUE(bucket);
    struct Case {
        std::optional<SortKeyRange> range;
        std::vector<std::uint32_t> indexes;
    };
    const std::vector<Case> cases = {
        {SortKeyRange{0, 1, 3}, {1, 2}},
        {SortKeyRange{0, 2, 2}, {0, 1, 2, 3}},
        {SortKeyRange{0, 1, 5}, {0, 1, 2, 3}},
        {std::nullopt, {0, 1, 2, 3}},
    };
    // The list is replaced, not added to.
    SymbolInstanceRefs refs;
    // One list is passed to every case, so leftovers from the case before would show up. The range
    // is a key, a start and an end that is not included: 1 to 3 gives instances 1 and 2. An empty
    // range, an end beyond the four instances and a missing range all give the full list.
    for (const auto& c : cases) {
        bucket->symbolsInRange(c.range, refs);
        EXPECT_EQ(indexesOf(refs), c.indexes);
    }
}

TEST(SymbolBucket, ConstructionTakesIdsFlagsAndVariablePlacement) {
    Laid first = pins({point()});
    Laid second = pins({point()}, {{"icon-size", R"(["get", "s"])"}, {"text-variable-anchor", R"(["top"])"}});
    LayerRenderDataMap a, b;
    auto one = build(first, a);
    auto two = build(second, b);
    ASSERT_TRUE(one && two);
    // Ids count up by one per bucket, so the two builds have to follow each other directly.
    EXPECT_EQ(two->bucketInstanceID(), one->bucketInstanceID() + 1);
    EXPECT_NE(one->bucketId, two->bucketId);
    EXPECT_FALSE(one->flag(SymbolBucket::IconsNeedLinear));
    // The size read from a feature is what sets this flag; the first bucket leaves icon-size at
    // its default.
    EXPECT_TRUE(two->flag(SymbolBucket::IconsNeedLinear));
    EXPECT_FALSE(one->hasVariablePlacement());
    // Comes from the layout property alone, as these pins have no text.
    EXPECT_TRUE(two->hasVariablePlacement());
    EXPECT_FALSE(one->hasFormatSectionOverrides());
    EXPECT_EQ(one->bucketLeaderID(), "labels");
    EXPECT_EQ(one->sortedAngle, std::numeric_limits<float>::max());
    EXPECT_EQ(one->tilePixelRatio(), 16.0f);
}

// Covers the ways a size can depend on zoom and feature. A size that varies by feature is written
// into the vertices, and its evaluated sizes stay 0. A size that does not is evaluated once for
// the zoom, and its vertex data stays 0.
TEST(SymbolBucket, SizeProvidersByKind) {
    const auto value = [](const std::string& json) {
        return StyleValue<float>(ExpressionProperty<float>(style::test::parseExpression(json, type::Number)));
    };
    // The size 5 is read by both feature-driven cases. In the last one it is the value at stop 10,
    // with 15 at stop 12, so the vertex gets {5, 15} and zoom 11 lies halfway, at 0.5.
    const symbol_test::Feature feature = pointAt(0, 0, {{"s", 5.0}});
    struct Case {
        const char* name;
        StyleValue<float> size;
        float defaultValue;
        float zoom;
        std::array<float, 2> vertex;
        ZoomEvaluatedSize at;
    };
    const std::vector<Case> cases = {
        {"undefined text", StyleValue<float>(), 16, 10, {0, 0}, {true, true, 0, 16, 16}},
        {"undefined icon", StyleValue<float>(), 1, 10, {0, 0}, {true, true, 0, 1, 1}},
        {"constant", StyleValue<float>(20.0f), 16, 10, {0, 0}, {true, true, 0, 20, 20}},
        // Covering stops [0, 20]: 10 to 30, halfway at zoom 10; the layout size is taken at 11.
        {"zoom curve",
         value(R"(["interpolate", ["linear"], ["zoom"], 0, 10, 20, 30])"),
         16,
         10,
         {0, 0},
         {false, true, 0, 20, 21}},
        {"feature value", value(R"(["get", "s"])"), 16, 10, {5, 5}, {true, false, 0, 0, 0}},
        {"zoom and feature",
         value(R"(["interpolate", ["linear"], ["zoom"], 10, ["get", "s"], 12, 15])"),
         16,
         11,
         {5, 15},
         {false, false, 0.5f, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the tile's zoom. The layout size is taken one level above it: the
        // curve gives 10 + 20 x 11 / 20 = 21 there, and 20 at zoom 10.
        auto provider = SymbolSizeProvider::make(c.size, c.defaultValue, 10);
        EXPECT_EQ(provider->getVertexSizeData(feature), c.vertex);
        const ZoomEvaluatedSize at = provider->evaluateForZoom(c.zoom);
        EXPECT_EQ(at.isZoomConstant, c.at.isZoomConstant);
        EXPECT_EQ(at.isFeatureConstant, c.at.isFeatureConstant);
        EXPECT_FLOAT_EQ(at.sizeT, c.at.sizeT);
        EXPECT_FLOAT_EQ(at.size, c.at.size);
        EXPECT_FLOAT_EQ(at.layoutSize, c.at.layoutSize);
    }
}

TEST(SymbolBucket, TakesPartInCrossTileIdsAndPlacement) {
    Laid laid = pins({pointAt(1000, 1000), pointAt(6000, 6000)});
    LayerRenderDataMap renderData;
    auto bucket = build(laid, renderData, false);
    ASSERT_TRUE(bucket);
    ASSERT_TRUE(bucket->justReloaded());

    std::uint32_t counter = 0;
    CrossTileSymbolLayerIndex index(counter);
    PlacementTile tile;
    tile.id = {3, 0, canonical};
    identityMat4(tile.matrix);
    // The calls below go through the base class, the way code that does not know the bucket's kind
    // would make them.
    Bucket& base = *bucket;
    // The second part of the result tells whether anything changed: true for the first
    // registration, false when the same bucket comes again.
    EXPECT_EQ(base.registerInCrossTileIndex(index, tile), std::make_pair(bucket->bucketInstanceID(), true));
    EXPECT_EQ(base.registerInCrossTileIndex(index, tile), std::make_pair(bucket->bucketInstanceID(), false));
    EXPECT_NE(bucket->symbolInstances()[0].crossTileID, 0u);

    auto parameters = std::make_shared<PlacementParameters>();
    parameters->transformState.setSize({512, 512});
    parameters->transformState.setCenterZoom({0, 0}, 3);
    auto placement = Placement::create(parameters);
    BucketPlacementData data;
    data.bucket = bucket.get();
    data.tile = tile;
    CrossTileIDSet seen;
    base.place(*placement, data, seen);
    // Placing the bucket uses up the reloaded mark that the build set.
    EXPECT_FALSE(bucket->justReloaded());

    base.upload(noUpload);
    auto& opacities = *bucket->icon.sharedOpacityVertices;
    const double before = opacities.getLastModified();
    while (util::monotonicSeconds() == before) {
    }
    // The set was filled while placing. Starting the refresh with it empty keeps ids from that
    // pass from counting as already seen.
    seen.clear();
    base.refreshPlacedVertices(*placement, true, parameters->transformState, tile, seen);
    EXPECT_FALSE(bucket->uploaded.load());
    EXPECT_FALSE(bucket->flag(SymbolBucket::PlacementChangesUploaded));
    // The refresh replaces the opacity vertices and does not add to them, so there is still one
    // for each layout vertex.
    EXPECT_EQ(opacities.elements(), bucket->icon.sharedVertices->elements());
    EXPECT_GT(opacities.getLastModified(), before);
    EXPECT_TRUE(bucket->checkIntegrity());
}

}  // namespace
}  // namespace vdr
