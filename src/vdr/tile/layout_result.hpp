#pragma once

#include <vdr/style/layer.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/tile/tile_draw_data.hpp>

#include <memory>

namespace vdr {

class FeatureIndex;
// The product of one parse pass: shared by the tile and its render snapshots.
// Made on a tile worker, then read-only.
struct LayoutResult {
    LayoutResult() = default;
    LayoutResult(const LayoutResult&) = delete;
    LayoutResult& operator=(const LayoutResult&) = delete;
    // Gives the atlas regions back: glyphs, then icons.
    ~LayoutResult();

    // None when the stored entry was made for a layer of another type.
    const LayerRenderData* getLayerRenderData(const style::Layer::Impl& impl) const;
    LayerRenderData* getLayerRenderData(const style::Layer::Impl& impl);

    LayerRenderDataMap layerRenderData;
    std::shared_ptr<FeatureIndex> featureIndex;
    GlyphAtlasGroup glyphAtlas;
    ImagePositions iconPositions;
    ImagePositions patternPositions;
    IconAtlasGroup iconAtlas;
    std::shared_ptr<PackedTextureAtlas> textureAtlas;
};

}  // namespace vdr
