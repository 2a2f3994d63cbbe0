#pragma once

#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/render_pass.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdr {

class TileDrawItem;

// A layer group whose drawables are found by render pass and tile; it draws the
// clipping masks of its stencil tiles before its drawables. Render thread only.
class TileLayerGroup : public LayerGroupBase {
public:
    using RenderTiles = std::vector<const TileDrawItem*>;

    struct TileKey {
        RenderPass pass;
        OverscaledTileID id;
        friend bool operator==(const TileKey& a, const TileKey& b) { return a.pass == b.pass && a.id == b.id; }
    };
    struct TileKeyHash {
        std::size_t operator()(const TileKey& key) const;
    };

    // Reserves buckets for `initialCapacity` drawables.
    TileLayerGroup(std::int32_t layerIndex, std::size_t initialCapacity, std::string name);
    ~TileLayerGroup() override;

    std::size_t getDrawableCount() const override { return drawablesByTile.size(); }
    std::size_t clearDrawables() override;

    // Nothing for a null drawable.
    void addDrawable(RenderPass pass, const OverscaledTileID& id, std::unique_ptr<gfx::Drawable> drawable);
    std::size_t countDrawables(RenderPass pass, const OverscaledTileID& id) const;
    // Hands back every drawable stored under the key; empty when there is none.
    std::vector<std::unique_ptr<gfx::Drawable>> removeDrawables(RenderPass pass, const OverscaledTileID& id);

    void setStencilTiles(std::shared_ptr<const RenderTiles> tiles) { stencilTiles = std::move(tiles); }
    const std::shared_ptr<const RenderTiles>& getStencilTiles() const { return stencilTiles; }
    std::size_t bucketCount() const { return drawablesByTile.bucket_count(); }

    template <typename Visit>
    void visitDrawables(Visit&& visit) {
        for (gfx::Drawable* drawable : sortedDrawables)
            visit(*drawable);
    }
    // The drawables stored under the key, in place.
    template <typename Visit>
    void visitDrawables(RenderPass pass, const OverscaledTileID& id, Visit&& visit) {
        const auto [first, last] = drawablesByTile.equal_range(TileKey{pass, id});
        for (auto it = first; it != last; ++it)
            visit(*it->second);
    }

protected:
    // Destroyed in reverse: the ordered view first, then the drawables, then the tiles.
    std::shared_ptr<const RenderTiles> stencilTiles;
    std::unordered_multimap<TileKey, std::unique_ptr<gfx::Drawable>, TileKeyHash> drawablesByTile;
    std::set<gfx::Drawable*, DrawableOrder> sortedDrawables;
};

}  // namespace vdr
