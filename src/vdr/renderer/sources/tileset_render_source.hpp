#pragma once

#include <vdr/renderer/sources/tiled_render_source.hpp>
#include <vdr/style/sources/tileset.hpp>

#include <optional>

namespace vdr {

// A source whose tiles follow a tile set, which may arrive after the source
// itself (TileJSON). Keeps the last usable tile set; a different one empties
// the tile pyramid.
class TilesetRenderSource : public TiledRenderSource {
public:
    void update(Immutable<style::Source::Impl> impl, const Layers& layers, bool needsRendering, bool needsRelayout,
                const TileCreateParams& parameters) override;
    std::uint8_t getMaxZoom() const override;

protected:
    using TiledRenderSource::TiledRenderSource;

    virtual void updateTileSet(const Tileset& tileset, const Layers& layers, bool needsRendering, bool needsRelayout,
                               const TileCreateParams& parameters) = 0;
    // The tile set of the current Impl.
    const std::optional<Tileset>& getTileset() const;

    std::optional<Tileset> cachedTileset;
};

}  // namespace vdr
