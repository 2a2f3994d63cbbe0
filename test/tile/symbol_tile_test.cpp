/*
 * Follows one text label from a symbol layer and a point feature to a finished symbol bucket. The
 * worker parses the feature and asks the glyph store for the letters; the test answers by hand,
 * the atlas double places the glyphs, and layout ends the parse. The fixed cells of the atlas make
 * the texture coordinates in the vertices predictable.
 */
#include <vdr/tile/geometry_tile.hpp>

#include <vdr/renderer/buckets/symbol_bucket.hpp>
#include <vdr/renderer/buckets/symbol_makers.hpp>
#include <vdr/style/layers/generated/symbol_layer.hpp>
#include <vdr/style/layers/generated/symbol_layer_properties.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/tile/tile_draw_data.hpp>

#include "tile_pipeline_doubles.hpp"

#include <gtest/gtest.h>

namespace vdr::test {
namespace {

// Every glyph gets its own 20 x 20 cell, left to right.
class GridAtlas final : public PackedTextureAtlas {
public:
    GlyphAtlasGroup uploadGlyphs(const GlyphMap& glyphs) override {
        GlyphAtlasGroup group;
        std::uint16_t x = 0;
        for (const auto& [hash, byID] : glyphs) {
            for (const auto& [id, glyph] : byID) {
                // A glyph without data gets no cell and takes up no width, so the next one starts
                // at the same x.
                if (!glyph)
                    continue;
                group.positions[hash][id] = {x, 0, 20, 20, glyph->metrics};
                x = std::uint16_t(x + 20);
            }
        }
        return group;
    }
    IconAtlasGroup uploadIconsAndPatterns(const ImageMap&, const ImageMap&, const ImageVersionMap&) override {
        // The label has no icon, so an empty group is enough.
        return {};
    }
    void removeTextures(const TextureHandles&, const std::shared_ptr<PackedTexture>&) override {}
};

class SymbolTileTest : public ::testing::Test {
protected:
    SymbolTileTest() {
        registerSymbolMakers();
        parameters.workerScheduler = {tag, pool};
        parameters.imageStore = std::make_shared<RecordingImageStore>();
        parameters.glyphStore = glyphStore;
        parameters.fileSource = std::make_shared<ManualFileSource>();
        parameters.textureAtlas = std::make_shared<GridAtlas>();
    }
    // Workers may still reach the stores and the observer, so their jobs must end before the
    // members go.
    ~SymbolTileTest() override { pool->waitForEmpty(tag); }

    std::shared_ptr<WorkerPoolScheduler> pool = std::make_shared<WorkerPoolScheduler>(4);
    const std::uint64_t tag = 9201;
    std::shared_ptr<RecordingGlyphStore> glyphStore = std::make_shared<RecordingGlyphStore>();
    RecordingTileObserver observer;
    TileCreateParams parameters;
};

TEST_F(SymbolTileTest, LabelsOfARealSymbolLayerBecomeASymbolBucket) {
    style::SymbolLayer labels("labels", "source");
    // Must equal the name under which the features are added below, or the layer finds nothing to
    // lay out.
    labels.setSourceLayer("places");
    labels.setTextField(style::Formatted("ab"));
    auto properties =
        std::make_shared<style::SymbolLayerProperties>(staticImmutableCast<style::SymbolLayer::Impl>(labels.impl()));

    auto data = std::make_unique<ValueTileData>();
    std::vector<ValueFeature> features;
    features.emplace_back(FeatureGeometryType::Point, GeometryCollection{{{1000, 2000}}}, PropertyMap{},
                          std::uint64_t(1));
    data->add("places", std::move(features));

    GeometryTile tile(OverscaledTileID{3, 0, {3, 1, 2}}, "source", parameters, &observer);
    // The layers go in before the data, so the parse of the data already knows the symbol layer.
    tile.setLayers({properties});
    tile.setData(std::move(data));
    // The parse cannot finish without glyphs. The recorded request shows that the worker has got
    // that far.
    ASSERT_TRUE(spinUntil([&] { return !glyphStore->requests.empty(); }));
    const GlyphIDs& asked = glyphStore->requests[0].second.glyphs.begin()->second;
    EXPECT_EQ(asked, (GlyphIDs{GlyphId('a'), GlyphId('b')}));

    GlyphsByFont glyphs;
    // Glyphs are looked up by the hash of the font stack, so the answer uses the very stack that
    // was requested.
    auto& byID = glyphs[hashFontStack(glyphStore->requests[0].second.glyphs.begin()->first)];
    for (const char16_t c : {u'a', u'b'}) {
        auto glyph = std::make_shared<Glyph>();
        glyph->id = c;
        glyph->metrics = {14, 16, 1, -6, 12};
        byID[c] = glyph;
    }
    tile.onGlyphsAvailable(std::move(glyphs));
    // Both flags are needed: the tile is done only when the layout that follows the glyphs has
    // ended too.
    ASSERT_TRUE(spinUntil([&] { return !tile.pending && tile.loaded; }));
    ASSERT_TRUE(observer.errors.empty());

    auto snapshot = tile.createRenderSnapshot();
    // The bucket is found by the same layer object that was parsed. The cast gives null both for a
    // missing bucket and for one of another kind.
    auto* bucket = dynamic_cast<SymbolBucket*>(snapshot->getBucket(*properties->baseImpl));
    ASSERT_NE(bucket, nullptr);
    EXPECT_TRUE(bucket->hasTextGeometry());
    // Four vertices for each of the two letters. "a" has vertices 0 to 3 and the cell at x = 0;
    // "b" starts at vertex 4 with the cell at x = 20, which is checked below.
    EXPECT_EQ(bucket->text.sharedVertices->elements(), 8u);
    ASSERT_EQ(bucket->symbolInstances().size(), 1u);
    EXPECT_EQ(bucket->symbolInstances()[0].anchor.x, 1000);
    // The second glyph's atlas cell.
    EXPECT_EQ(bucket->text.sharedVertices->vector()[4].data[0], 20);
    EXPECT_FALSE(bucket->justReloaded());
}

}  // namespace
}  // namespace vdr::test
