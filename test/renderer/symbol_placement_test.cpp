// Placement over real symbol buckets: cross-tile ids, collisions and the
// vertex write-backs, end to end on the render-thread side.
#include <vdr/renderer/buckets/symbol_bucket.hpp>

#include <support/symbol_layout_fixture.hpp>

#include <vdr/layout/cross_tile_symbol_index.hpp>
#include <vdr/layout/placement.hpp>
#include <vdr/layout/placement_parameters.hpp>
#include <vdr/renderer/buckets/symbol_makers.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layer_render_data.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vdr {
namespace {

using symbol_test::Feature;
using symbol_test::Glyphs;
using symbol_test::Laid;

const OverscaledTileID tileID{3, 0, {3, 4, 2}};

// One frame's placement input: a camera at zoom 3 centred on the tile, the time in nanoseconds,
// and the tile with its combined matrix. Frames differ only in their time.
struct Frame {
    std::shared_ptr<PlacementParameters> parameters = std::make_shared<PlacementParameters>();
    PlacementTile tile;

    explicit Frame(std::int64_t time) {
        // Centred on the tile, which fills most of the 512-pixel viewport.
        const double n = 8;
        // The middle of column 4 and row 2 in the 8 by 8 grid of zoom 3: 4.5 / 8 * 360 - 180 =
        // 22.5 degrees of longitude. The latitude undoes the Mercator projection for row 2.5,
        // which gives about 55.8 degrees.
        const double lon = 4.5 / n * 360 - 180;
        const double lat = std::atan(std::sinh(std::numbers::pi * (1 - 2 * 2.5 / n))) * 180 / std::numbers::pi;
        parameters->timePoint = time;
        parameters->transformState.setSize({512, 512});
        parameters->transformState.setCenterZoom({lat, lon}, 3);
        mat4 world;
        parameters->transformState.matrixFor(world, WorldTileID{0, tileID.canonical});
        tile.id = tileID;
        multiplyMat4(tile.matrix, parameters->transformState.getProjectionMatrix(), world);
    }
};

// Three labels: two on top of each other, one apart.
std::shared_ptr<SymbolBucket> labels(bool firstLoad) {
    Glyphs font;
    Laid laid;
    // The first two points lie 20 and 10 tile units apart. With 8192 units over 512 pixels that is
    // about 1.25 and 0.6 pixels, so their texts must overlap.
    laid.make({{"text-field", R"(["get", "name"])"}},
              {Feature(FeatureGeometryType::Point, {{{2000, 2000}}}, {{"name", std::string("abc")}}),
               Feature(FeatureGeometryType::Point, {{{2020, 2010}}}, {{"name", std::string("abd")}}),
               Feature(FeatureGeometryType::Point, {{{6000, 6000}}}, {{"name", std::string("xyz")}})},
              tileID);
    laid.layout->prepareLabels(font.glyphs, font.positions, {}, {});
    registerSymbolMakers();
    FeatureIndex index(nullptr);
    LayerRenderDataMap renderData;
    laid.layout->createBucket({}, index, renderData, firstLoad, false, tileID.canonical);
    const LayerRenderData* entry = renderData.find("labels");
    // Shares ownership with the entry, so the bucket outlives renderData, which is destroyed on
    // return. A missing entry gives null, which the test asserts against.
    return entry ? std::static_pointer_cast<SymbolBucket>(entry->bucket) : nullptr;
}

std::vector<std::uint32_t> ids(SymbolBucket& bucket) {
    std::vector<std::uint32_t> out;
    for (const auto& instance : bucket.symbolInstances())
        out.push_back(instance.crossTileID);
    return out;
}

}  // namespace

TEST(SymbolPlacement, RealBucketsKeepIdsCollideAndMatchTheirVertexCounts) {
    auto bucket = labels(true);
    ASSERT_TRUE(bucket);
    ASSERT_EQ(bucket->symbolInstances().size(), 3u);
    CrossTileSymbolIndex crossTile;
    Frame first(0);
    // Holds a raw pointer, so the bucket must stay alive while the layer refers to it.
    LayerPlacementData layer{"labels", {{bucket.get(), first.tile, nullptr, "source", std::nullopt}}};
    EXPECT_EQ(crossTile.addLayer(layer, 22.5f), CrossTileSymbolIndex::BucketsIndexed);
    EXPECT_EQ(ids(*bucket), (std::vector<std::uint32_t>{1, 2, 3}));

    // The previous placement is an empty one here. Each later placement takes the one before it,
    // which lets fades carry on from frame to frame.
    auto placement = Placement::create(first.parameters, std::make_shared<Placement>());
    placement->placeLayers({&layer});
    // Results are keyed by cross-tile id, so addLayer has to assign the ids before anything is
    // placed. Label 2 loses its place to label 1.
    EXPECT_TRUE(placement->placements.at(1).text);
    EXPECT_FALSE(placement->placements.at(2).text);
    EXPECT_TRUE(placement->placements.at(3).text);
    placement->updateLayerBuckets(layer, first.parameters->transformState, true);
    // Each layout vertex needs its own opacity vertex, so the two counts must agree.
    EXPECT_EQ(bucket->text.sharedOpacityVertices->elements(), bucket->text.sharedVertices->elements());
    EXPECT_TRUE(bucket->checkIntegrity());

    // Faded in after 300 ms: the placed labels are opaque, the hidden one is not drawn.
    Frame later(300'000'000);
    auto next = Placement::create(later.parameters, placement);
    next->placeLayers({&layer});
    next->updateLayerBuckets(layer, later.parameters->transformState, true);
    const auto& opacity = bucket->text.sharedOpacityVertices->vector();
    const auto& placed = bucket->text.placedSymbols;
    ASSERT_EQ(placed.size(), 3u);
    for (std::size_t s = 0; s < placed.size(); ++s) {
        const float expected = s == 1 ? 0.0f : 255.0f;
        EXPECT_EQ(placed[s].hidden, s == 1);
        // Each glyph is a quad of four vertices: a label of three glyphs covers 12 of them from
        // its start index on.
        for (std::size_t v = placed[s].vertexStartIndex;
             v < placed[s].vertexStartIndex + 4 * placed[s].glyphOffsets.size(); ++v)
            EXPECT_EQ(opacity[v].packed, expected) << s << " " << v;
    }

    // The tile is laid out again: the labels keep their ids.
    auto reloaded = labels(false);
    ASSERT_TRUE(reloaded);
    ASSERT_NE(reloaded->bucketInstanceID(), bucket->bucketInstanceID());
    layer.placementData[0].bucket = reloaded.get();
    EXPECT_EQ(crossTile.addLayer(layer, 22.5f), CrossTileSymbolIndex::BucketsIndexed);
    // The index is the one from before, so equal ids come from matching the labels with those of
    // the first bucket, not from a count that starts again at 1.
    EXPECT_EQ(ids(*reloaded), (std::vector<std::uint32_t>{1, 2, 3}));
    // A just-reloaded bucket shows its labels at once.
    auto third = Placement::create(later.parameters, next);
    // This frame reuses the time of the one before it, so no fade time has passed in between.
    third->placeLayers({&layer});
    EXPECT_TRUE(third->placements.at(1).skipFade);
    third->updateLayerBuckets(layer, later.parameters->transformState, true);
    EXPECT_EQ(reloaded->text.sharedOpacityVertices->elements(), reloaded->text.sharedVertices->elements());
    EXPECT_TRUE(reloaded->checkIntegrity());
}

}  // namespace vdr
