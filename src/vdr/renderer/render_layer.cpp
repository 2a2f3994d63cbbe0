/*
 * Keeps one style layer's drawing state from frame to frame and turns changes to it into queued
 * requests. Each frame prepare takes the tile lists from the layer's source, adds the tiles'
 * passes to the layer's own and renews the stamp map. The layer group, its index and the
 * willRender flag are stored here, while their effect on the scene goes into the request list the
 * caller passes in. The tweaker pointer ties drawables to a style state: once a layer change
 * resets it, drawables made with the old one stop matching.
 */
#include <vdr/renderer/render_layer.hpp>

#include <vdr/gfx/drawable.hpp>
#include <vdr/layout/placement_parameters.hpp>
#include <vdr/renderer/color_ramp.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/layer_tweaker.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/tile/layer_render_data.hpp>

namespace vdr {

// The base is initialised before the members, so baseImpl is read while properties still holds the
// snapshot; the move into evaluatedProperties comes after it.
RenderLayer::RenderLayer(std::shared_ptr<const LayerPropertySnapshot> properties)
    : RenderLayerBase(properties->baseImpl),
      evaluatedProperties(std::move(properties)),
      renderTileStorage(std::make_shared<std::vector<TileDrawItem>>()),
      placementData(std::make_unique<LayerPlacementData>()) {
    placementData->layerID = baseImpl->id;
}

RenderLayer::~RenderLayer() = default;

const std::string& RenderLayer::layerId() const {
    return baseImpl->id;
}

bool RenderLayer::isVisibleAtZoom(double zoom) const {
    return baseImpl->minZoom <= zoom && zoom <= baseImpl->maxZoom;
}

bool RenderLayer::needsPlacement() const {
    const style::LayerTypeInfo* info = baseImpl->getTypeInfo();
    // 0 means required, as in every field of the type record.
    return info && info->crossTileIndex == 0 && !placementData->placementData.empty();
}

// Null when the tile has no data for this layer, when the data has no properties, or when no pass
// is shared. With renderPasses 3 (opaque and translucent), a Translucent mask gives 3 & 2 = 2 and
// returns the data, while Pass3D gives 3 & 4 = 0 and returns null.
const LayerRenderData* RenderLayer::layerRenderDataFor(const TileDrawItem& tile, RenderPass mask) const {
    const LayerRenderData* data = tile.getLayerRenderData(*baseImpl);
    if (!data || !data->layerProperties) {
        return nullptr;
    }
    return contains(static_cast<RenderPass>(data->layerProperties->renderPasses), mask) ? data : nullptr;
}

void RenderLayer::setEvaluation(std::shared_ptr<LayerPropertySnapshot> next, RenderPass mask) {
    // Written while the snapshot is still mutable, since the member below holds it as const.
    // Assigning passes also drops the bits that collectBucketFlags had added from earlier tiles.
    next->renderPasses = static_cast<std::uint8_t>(mask);
    passes = mask;
    evaluatedProperties = std::move(next);
    if (layerTweaker)
        layerTweaker->updateProperties(evaluatedProperties);
}

void RenderLayer::prepare(const LayerPrepareParameters& parameters) {
    renderTiles = parameters.source ? parameters.source->getRenderTiles() : nullptr;
    auto storage = parameters.source ? parameters.source->getRenderTileList() : nullptr;
    if (storage) {
        renderTileStorage = std::move(storage);
    } else if (!renderTileStorage || !renderTileStorage->empty() || renderTileStorage.use_count() != 1) {
        // A layer without tiles keeps its own empty list from frame to frame.
        renderTileStorage = std::make_shared<std::vector<TileDrawItem>>();
    }
    // Both steps read renderTiles, so they have to follow its assignment above.
    collectBucketFlags();
    selectRenderTiles();
}

void RenderLayer::collectBucketFlags() {
    if (!renderTiles) {
        return;
    }
    for (const TileDrawItem* tile : *renderTiles) {
        if (const LayerRenderData* data = tile->getLayerRenderData(*baseImpl); data && data->layerProperties) {
            passes = passes | static_cast<RenderPass>(data->layerProperties->renderPasses);
        }
    }
}

void RenderLayer::selectRenderTiles() {
    if (!renderTiles || renderTiles->empty()) {
        tileBucketStamps.clear();
        return;
    }
    // A member, so that every frame of every layer does not make the list again.
    auto& ids = renderTileIDs;
    // The wrappers refer to IDs inside the draw items and hold no copies, so the entries of the
    // last frame must go first. Clearing keeps the capacity.
    ids.clear();
    for (const TileDrawItem* tile : *renderTiles) {
        ids.emplace_back(tile->getOverscaledTileID());
    }
    tileBucketStamps.rebuild(ids);
}

void RenderLayer::onLayerChanged(const style::TransitionParameters&, const std::shared_ptr<const style::Layer::Impl>&,
                                 UniqueChangeRequestVec&) {
    // The next update makes a tweaker for the new properties.
    layerTweaker.reset();
}

void RenderLayer::onLayerRemoved(UniqueChangeRequestVec& changes) {
    // The drawables go at once and are counted; the group itself leaves the scene only when the
    // queued request runs.
    clearAllDrawables();
    activateLayerGroup(layerGroup, false, changes);
}

void RenderLayer::setLayerIndex(std::int32_t index, UniqueChangeRequestVec& changes) {
    // Stored even while there is no group, because tileLayerGroup gives this index to a group it
    // makes later.
    layerIndex_ = index;
    changeLayerGroupIndex(layerGroup, index, changes);
}

void RenderLayer::setWillRender(bool render, UniqueChangeRequestVec& changes) {
    willRender = render;
    activateLayerGroup(layerGroup, willRender, changes);
}

std::size_t RenderLayer::clearAllDrawables() {
    if (!layerGroup) {
        return 0;
    }
    // Read before the clear, because the group no longer knows the number afterwards.
    const std::size_t count = layerGroup->getDrawableCount();
    removedDrawableCount += static_cast<std::int32_t>(count);
    layerGroup->clearDrawables();
    return count;
}

std::size_t RenderLayer::clearTileDrawables(RenderPass pass, const OverscaledTileID& id) {
    // The kind test guards the static_cast below; a group of another kind gives 0.
    if (!layerGroup || layerGroup->getKind() != LayerGroupBase::Kind::Tile) {
        return 0;
    }
    const auto removed = static_cast<TileLayerGroup&>(*layerGroup).removeDrawables(pass, id);
    removedDrawableCount += static_cast<std::int32_t>(removed.size());
    return removed.size();
}

bool RenderLayer::keepsTileDrawables(RenderPass pass, const TileDrawItem& tile) {
    if (!layerGroup || layerGroup->getKind() != LayerGroupBase::Kind::Tile) {
        return false;
    }
    return keepsTileDrawables(static_cast<TileLayerGroup&>(*layerGroup), pass, tile);
}

bool RenderLayer::keepsTileDrawables(TileLayerGroup& group, RenderPass pass, const TileDrawItem& tile) {
    const OverscaledTileID& id = tile.getOverscaledTileID();
    if (group.countDrawables(pass, id) == 0) {
        return false;
    }
    bool current = false;
    // In place: steady frames keep every drawable and allocate nothing for it.
    group.visitDrawables(pass, id, [&](gfx::Drawable& drawable) {
        current = current || drawable.getLayerTweaker() == layerTweaker;
        // The tile's draw item is made again every frame; a kept drawable must not point at last frame's.
        drawable.setRenderTile(renderTiles, &tile);
    });
    if (!current) {
        clearTileDrawables(pass, id);
    }
    return current;
}

void RenderLayer::transitionWithImpl(std::shared_ptr<const style::Layer::Impl> impl,
                                     const style::TransitionParameters& parameters) {
    // The impl is swapped first, so that the derived layer's transition already finds the new one
    // in baseImpl.
    baseImpl = std::move(impl);
    transition(parameters);
}

void RenderLayer::activateLayerGroup(const std::shared_ptr<LayerGroupBase>& group, bool activate,
                                     UniqueChangeRequestVec& changes) {
    if (!group) {
        return;
    }
    if (activate) {
        changes.push_back(std::make_unique<AddLayerGroupRequest>(group));
    } else {
        changes.push_back(std::make_unique<RemoveLayerGroupRequest>(group));
    }
}

void RenderLayer::changeLayerGroupIndex(const std::shared_ptr<LayerGroupBase>& group, std::int32_t index,
                                        UniqueChangeRequestVec& changes) {
    if (!group || group->getLayerIndex() == index) {
        return;
    }
    changes.push_back(std::make_unique<UpdateLayerGroupIndexRequest>(group, index));
}

void RenderLayer::replaceLayerGroup(std::shared_ptr<LayerGroupBase> group, UniqueChangeRequestVec& changes) {
    // The old group's removal has to be queued before layerGroup is overwritten. The new group
    // then follows the stored willRender flag, and a null group on either side queues nothing.
    activateLayerGroup(layerGroup, false, changes);
    layerGroup = std::move(group);
    activateLayerGroup(layerGroup, willRender, changes);
}

TileLayerGroup* RenderLayer::tileLayerGroup(gfx::Context& context, UniqueChangeRequestVec& changes,
                                            TweakerMaker makeTweaker) {
    if (!layerGroup) {
        auto group = makeTileLayerGroup(context, layerIndex(), 64, layerId());
        if (!group)
            return nullptr;
        replaceLayerGroup(std::move(group), changes);
    }
    // The cast is unchecked, so a layer calling this must have no group yet or one that is a tile
    // group.
    auto& group = static_cast<TileLayerGroup&>(*layerGroup);
    // Also reached after onLayerChanged dropped the tweaker: the existing group stays and gets one
    // made from the current properties. Later evaluations reach that tweaker through
    // setEvaluation.
    if (!layerTweaker) {
        layerTweaker = makeTweaker(layerId(), evaluatedProperties);
        group.attachTweaker(layerTweaker);
    }
    return &group;
}

bool RenderLayer::applyColorRamp(const style::Expression* expression, PremultipliedRgbaImage& image) {
    // The namespace is spelled out because the bare name would find this member again and recurse.
    return vdr::applyColorRamp(expression, image);
}

}  // namespace vdr
