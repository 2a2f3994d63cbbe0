/*
 * Drawables are owned by a multimap keyed by pass and tile, while an ordered set of raw pointers
 * gives the order for visiting them all. Adding, removing and clearing must change both together,
 * or the set would keep dangling pointers.
 */
#include <vdr/renderer/tile_layer_group.hpp>

#include <vdr/gfx/drawable.hpp>
#include <vdr/renderer/tile_draw_item.hpp>

#include <functional>

namespace vdr {

std::size_t TileLayerGroup::TileKeyHash::operator()(const TileKey& key) const {
    const std::size_t tileHash = std::hash<OverscaledTileID>()(key.id);
    // The shift leaves the lowest bit to the pass alone: a tile hash of 5 and a pass value of 1
    // give 10 ^ 1 = 11.
    return static_cast<std::size_t>(key.pass) ^ (tileHash << 1);
}

TileLayerGroup::TileLayerGroup(std::int32_t layerIndex_, std::size_t initialCapacity, std::string name_)
    : LayerGroupBase(Kind::Tile, layerIndex_, std::move(name_)) {
    // Set before reserve(), which derives the bucket count from the load factor.
    drawablesByTile.max_load_factor(1.0f);
    drawablesByTile.reserve(initialCapacity);
}

TileLayerGroup::~TileLayerGroup() {
    sortedDrawables.clear();
    drawablesByTile.clear();
    stencilTiles.reset();
}

std::size_t TileLayerGroup::clearDrawables() {
    const std::size_t count = drawablesByTile.size();
    sortedDrawables.clear();
    drawablesByTile.clear();
    return count;
}

void TileLayerGroup::addDrawable(RenderPass pass, const OverscaledTileID& id, std::unique_ptr<gfx::Drawable> drawable) {
    if (!drawable)
        return;
    initDrawableTweakers(*drawable);
    // The raw pointer is taken before the next line moves ownership into the map.
    sortedDrawables.insert(drawable.get());
    drawablesByTile.emplace(TileKey{pass, id}, std::move(drawable));
}

std::size_t TileLayerGroup::countDrawables(RenderPass pass, const OverscaledTileID& id) const {
    return drawablesByTile.count(TileKey{pass, id});
}

std::vector<std::unique_ptr<gfx::Drawable>> TileLayerGroup::removeDrawables(RenderPass pass,
                                                                            const OverscaledTileID& id) {
    std::vector<std::unique_ptr<gfx::Drawable>> removed;
    const auto [first, last] = drawablesByTile.equal_range(TileKey{pass, id});
    for (auto it = first; it != last; ++it) {
        // Must precede the move, after which get() would return null and the set would keep its
        // entry.
        sortedDrawables.erase(it->second.get());
        removed.push_back(std::move(it->second));
    }
    drawablesByTile.erase(first, last);
    return removed;
}

}  // namespace vdr
