/*
 * Checks how a draw item follows its tile and how a translation is worked into a tile matrix. The
 * item starts without render data; each prepare asks the tile for a new snapshot, passes the
 * parameters on to it and takes over the tile's layer flag. The tests therefore change the tile
 * first and prepare afterwards. The matrix test stands apart and needs only a transform state.
 */
#include <vdr/renderer/tile_draw_item.hpp>

#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/source_prepare_parameters.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/util/transform_state.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vdr;

namespace {

// Hands out render data that counts its prepares and carries the tile's atlas share.
class SnapshotTile final : public Tile {
public:
    explicit SnapshotTile(const OverscaledTileID& id_) : Tile(Kind::Geometry, id_, "source", nullptr) {}

    class Data final : public TileDrawData {
    public:
        using TileDrawData::TileDrawData;
        void prepare(const SourcePrepareParameters& parameters) override { preparedFor = parameters.sourceID; }
        std::string preparedFor;
    };

    // The snapshot gets the atlas the tile has at this moment, so a test must set it before
    // prepare.
    std::unique_ptr<TileDrawData> createRenderSnapshot() override { return std::make_unique<Data>(atlas); }
    void cancel() override {}
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return true; }

    std::shared_ptr<TileAtlasTexturePair> atlas;
};

}  // namespace

TEST(TileDrawItem, PrepareTakesFreshRenderDataAndTheTilesLayerFlag) {
    SnapshotTile tile({4, 0, {4, 3, 5}});
    TileDrawItem item({0, tile.id.canonical}, tile);
    // Before the first prepare the lookups must cope with absent render data: null for the
    // textures, no value for a pattern.
    EXPECT_EQ(item.renderData, nullptr);
    EXPECT_EQ(item.getAtlasTextures(), nullptr);
    EXPECT_EQ(item.getPattern("stripes"), std::nullopt);

    TransformState state;
    state.setSize({256, 256});
    const FrameMatrices matrices(state);
    tile.usedByRenderedLayers = true;
    tile.atlas = std::make_shared<TileAtlasTexturePair>();
    item.prepare(SourcePrepareParameters{matrices, 0, nullptr, "roads"});
    const TileDrawData* first = item.renderData.get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<const SnapshotTile::Data*>(first)->preparedFor, "roads");
    EXPECT_TRUE(item.usedByRenderedLayers);
    EXPECT_EQ(item.getAtlasTextures(), tile.atlas);

    tile.usedByRenderedLayers = false;
    item.prepare(SourcePrepareParameters{matrices, 0, nullptr, "roads"});
    EXPECT_FALSE(item.usedByRenderedLayers);
    EXPECT_EQ(item.getOverscaledTileID(), tile.id);
}

TEST(TileDrawItem, TranslatedMatrixTurnsAndScalesTheTranslation) {
    TransformState state;
    state.setSize({256, 256});
    state.setCenterZoom(GeoPoint(0, 0), 5);
    state.setBearing(std::numbers::pi / 2);
    mat4 identity;
    // With the identity as the base, elements 12 and 13 of the result are the translation itself.
    identityMat4(identity);
    // A tile of zoom 3 seen at zoom 5: one pixel is 8192 / (4 * 512) = 4 tile units.
    const WorldTileID tile{0, {3, 2, 2}};
    const double bearing = state.getBearing();

    struct Case {
        const char* name;
        std::array<float, 2> translation;
        bool anchorIsViewport;
        bool inViewportPixelUnits;
        double x, y;
    };
    // At a quarter turn, the viewport anchor in tile units turns (10, 0) into (0, -10), which
    // times 4 is (0, -40); (0, 5) becomes (5, 0) and then (20, 0). The map anchor needs no turn
    // there, only the factor 4. In pixels nothing is scaled, and it is the map anchor that turns.
    const Case cases[] = {
        {"viewport anchor in tile units", {10, 0}, true, false, 0, -40},
        {"map anchor in tile units", {10, 0}, false, false, 40, 0},
        {"viewport anchor in pixels", {10, 0}, true, true, 10, 0},
        {"map anchor in pixels", {10, 0}, false, true, 10 * std::cos(bearing), 10 * std::sin(bearing)},
        {"second axis", {0, 5}, true, false, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const mat4 moved = TileDrawItem::translatedMatrix(tile, identity, c.translation, c.anchorIsViewport, state,
                                                          c.inViewportPixelUnits);
        EXPECT_NEAR(moved[12], c.x, 1e-4);
        EXPECT_NEAR(moved[13], c.y, 1e-4);
        EXPECT_EQ(moved[14], 0);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(moved[i], identity[i]) << i;
    }

    mat4 any;
    // Sixteen different values from 1 to 8.5, so a change to any element would show. A zero
    // translation must give the matrix back exactly.
    for (int i = 0; i < 16; ++i)
        any[i] = i * 0.5 + 1;
    EXPECT_EQ(TileDrawItem::translatedMatrix(tile, any, {0, 0}, true, state, false), any);
}
