#pragma once

#include <vdr/gfx/drawable.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/renderer/tile_layer_group.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace vdr {

// Removes from the group the drawables that departs(drawable, tileID) marks, keyed by their own pass,
// counts them as the layer's removed drawables and calls onRemoved(tileID) per removed key. The keys are
// collected first: the group must not change while it is visited.
template <typename Departs, typename OnRemoved>
void removeDepartedDrawables(RenderLayer& layer, TileLayerGroup& group, Departs&& departs, OnRemoved&& onRemoved) {
    std::vector<std::pair<std::uint8_t, OverscaledTileID>> departed;
    group.visitDrawables([&](gfx::Drawable& drawable) {
        const auto& id = drawable.getTileID();
        if (id && departs(drawable, *id))
            departed.emplace_back(drawable.getRenderPass(), *id);
    });
    for (const auto& [pass, id] : departed) {
        layer.removedDrawableCount += std::int32_t(group.removeDrawables(static_cast<RenderPass>(pass), id).size());
        onRemoved(id);
    }
}

template <typename Departs>
void removeDepartedDrawables(RenderLayer& layer, TileLayerGroup& group, Departs&& departs) {
    removeDepartedDrawables(layer, group, std::forward<Departs>(departs), [](const OverscaledTileID&) {});
}

// The drawables of tiles that left the layer's render tiles.
inline void removeDepartedDrawables(RenderLayer& layer, TileLayerGroup& group) {
    removeDepartedDrawables(layer, group,
                            [&](const gfx::Drawable&, const OverscaledTileID& id) { return !layer.hasRenderTile(id); });
}

// For groups that keep every drawable under one pass, whatever pass the drawable names.
inline void removeDepartedDrawables(RenderLayer& layer, TileLayerGroup& group, RenderPass pass) {
    std::vector<OverscaledTileID> departed;
    group.visitDrawables([&](gfx::Drawable& drawable) {
        const auto& id = drawable.getTileID();
        if (id && !layer.hasRenderTile(*id))
            departed.push_back(*id);
    });
    for (const auto& id : departed)
        layer.removedDrawableCount += std::int32_t(group.removeDrawables(pass, id).size());
}

}  // namespace vdr
