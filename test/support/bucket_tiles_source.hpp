/*
 * Provides a render source whose tiles and buckets are supplied by the test, so nothing is loaded
 * or parsed. Adding a tile stores a BucketTile and a draw item whose render data answers the
 * layer's bucket lookups. Render layers reach the items through getRenderTiles or
 * getRenderTileList, and both expose the source's own items rather than copies. A test adds tiles,
 * then calls prepareTiles for the camera, because prepare and update do nothing here.
 */
#pragma once

#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/render_tree.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/raster_tile_base.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vdr::test {

// One tile's buckets by style layer id.
class BucketDrawData final : public TileDrawData {
public:
    explicit BucketDrawData(std::shared_ptr<TileAtlasTexturePair> atlases = {}) : TileDrawData(std::move(atlases)) {}
    std::optional<ImagePosition> getPattern(const std::string& pattern) const override {
        const auto it = patterns.find(pattern);
        return it == patterns.end() ? std::nullopt : std::optional<ImagePosition>(it->second);
    }
    const LayerRenderData* getLayerRenderData(const style::Layer::Impl& layer) const override {
        const auto it = layers.find(layer.id);
        return it == layers.end() ? nullptr : &it->second;
    }
    Bucket* getBucket(const style::Layer::Impl& layer) const override {
        const auto* data = getLayerRenderData(layer);
        // The raw pointer does not own the bucket; the layer's entry keeps it alive, and a layer
        // without an entry gives null.
        return data ? data->bucket.get() : nullptr;
    }
    std::map<std::string, LayerRenderData> layers;
    ImagePositions patterns;
};

class BucketTile final : public Tile {
public:
    explicit BucketTile(const OverscaledTileID& id_) : Tile(Kind::Geometry, id_, "tiles", nullptr) {
        // The tile counts as loaded from the start, since no later step here would set these
        // flags.
        renderable = loaded = true;
    }
    // This snapshot holds no buckets: the source puts the test's buckets straight into the draw
    // item's render data instead.
    std::unique_ptr<TileDrawData> createRenderSnapshot() override { return std::make_unique<TileDrawData>(); }
    void cancel() override {}
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return true; }
};

class PlainSourceImpl final : public style::Source::Impl {
public:
    explicit PlainSourceImpl(style::SourceType type_, std::string id_ = "tiles") : Impl(type_, std::move(id_)) {}
    std::optional<std::string> getAttribution() const override { return std::nullopt; }
};

// A render source over a fixed set of tiles, each with the buckets a test made;
// render layers take its tiles in prepare as from any source.
class BucketTilesSource final : public RenderSource {
public:
    BucketTilesSource() : RenderSource(makeMutable<PlainSourceImpl>(style::SourceType::Vector)) {}

    // A tile holding `bucket` for the layer with these evaluated properties.
    // With atlases, the tile draws patterns from the icon atlas at these positions.
    void addTile(const OverscaledTileID& id, const std::string& layerId, std::shared_ptr<Bucket> bucket,
                 std::shared_ptr<const LayerPropertySnapshot> properties,
                 std::shared_ptr<TileAtlasTexturePair> atlases = {}, ImagePositions patterns = {}) {
        // The tile must be stored before the draw item, which is built from tiles.back(). Holding
        // it by pointer keeps its address fixed while the vector grows.
        tiles.push_back(std::make_unique<BucketTile>(id));
        auto data = std::make_unique<BucketDrawData>(std::move(atlases));
        data->patterns = std::move(patterns);
        // One layer per call: a second call with the same id adds another tile and draw item
        // instead of extending this entry.
        data->layers[layerId] = LayerRenderData{std::move(bucket), std::move(properties)};
        // The item's id takes the wrap and canonical tile; the full overscaled id goes to the
        // BucketTile.
        items->emplace_back(WorldTileID{id.wrap, id.canonical}, *tiles.back());
        items->back().renderData = std::move(data);
    }
    // A tile whose snapshot holds one bucket for every layer, as raster and raster-dem tiles give it.
    template <typename BucketT>
    void addImageTile(const OverscaledTileID& id, std::shared_ptr<BucketT> bucket) {
        tiles.push_back(std::make_unique<BucketTile>(id));
        items->emplace_back(WorldTileID{id.wrap, id.canonical}, *tiles.back());
        items->back().renderData = std::make_unique<ImageTileDrawData<BucketT>>(std::move(bucket));
    }
    void clear() {
        // Items go before the tiles they were built from.
        items->clear();
        tiles.clear();
    }
    // Moves the draw items into a new list and frees the old one, as a real source remakes them every frame.
    void remakeItems() {
        // Pointers taken earlier from getRenderTiles refer to the old list and must be fetched
        // again afterwards.
        auto fresh = std::make_shared<std::vector<TileDrawItem>>();
        fresh->reserve(items->size());
        for (TileDrawItem& item : *items)
            fresh->push_back(std::move(item));
        items = std::move(fresh);
    }
    const std::vector<TileDrawItem>& drawItems() const { return *items; }
    // Computes each tile's matrix for the camera, as a source's prepare does.
    void prepareTiles(const TransformState& state) {
        // Run this again after a camera change or after adding tiles, as a matrix is filled
        // nowhere else in this class.
        const FrameMatrices matrices(state);
        for (TileDrawItem& item : *items) {
            mat4 tile;
            state.matrixFor(tile, item.id);
            multiplyMat4(item.matrix, matrices.projMatrix, tile);
        }
    }

    bool isLoaded() const override { return true; }
    void update(Immutable<style::Source::Impl>, const Layers&, bool, bool, const TileCreateParams&) override {}
    std::unique_ptr<RenderItem> createRenderItem() override { return nullptr; }
    void prepare(const SourcePrepareParameters&) override {}
    void updateFadingTiles() override {}
    bool hasFadingTiles() const override { return false; }
    RenderTiles getRenderTiles() const override {
        // These pointers reach into the items vector, so adding a tile, clear or remakeItems can
        // make them invalid. The local tiles hides the member of that name.
        auto tiles = std::make_shared<std::vector<const TileDrawItem*>>();
        for (const TileDrawItem& item : *items)
            tiles->push_back(&item);
        return tiles;
    }
    std::shared_ptr<std::vector<TileDrawItem>> getRenderTileList() const override { return items; }
    QueryResult queryRenderedFeatures(const std::vector<ScreenPoint>&, const TransformState&,
                                      const std::unordered_map<std::string, const RenderLayerBase*>&,
                                      const FeatureQueryOptions&, const mat4&) const override {
        return {};
    }
    std::vector<QueriedFeature> querySourceFeatures(const SourceQueryOptions&) const override { return {}; }
    void reduceMemoryUse() override {}
    void dumpDebugLogs() const override {}

private:
    // Members are destroyed in reverse order, so the source lets go of its items before the tiles
    // are freed.
    std::vector<std::unique_ptr<BucketTile>> tiles;
    std::shared_ptr<std::vector<TileDrawItem>> items = std::make_shared<std::vector<TileDrawItem>>();
};

}  // namespace vdr::test
