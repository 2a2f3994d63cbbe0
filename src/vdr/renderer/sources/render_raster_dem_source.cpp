/*
 * Feeds elevation tiles to the tile manager and stitches their borders together. When a tile
 * becomes renderable, onTileChanged looks up its eight neighbours by bit and copies border data
 * both ways between it and those already renderable. Neighbour bits, tile IDs and their opposites
 * must agree between the two switches here. Feature queries come back empty.
 */
#include <vdr/renderer/sources/render_raster_dem_source.hpp>

#include <vdr/style/sources/tile_source.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/raster_dem_tile.hpp>

#include <stdexcept>

namespace vdr {

namespace {

// Names the same border as seen from the other tile: if B is A's upper left neighbour (4), A is
// B's lower right one (128). Throws for anything but a single neighbour bit.
std::uint8_t oppositeNeighbour(std::uint8_t bit) {
    switch (bit) {
        case 1:
            return 2;
        case 2:
            return 1;
        case 4:
            return 128;
        case 8:
            return 64;
        case 16:
            return 32;
        case 32:
            return 16;
        case 64:
            return 8;
        case 128:
            return 4;
        default:
            throw std::runtime_error("mask is not a valid tile neighbor");
    }
}

}  // namespace

RenderRasterDEMSource::RenderRasterDEMSource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler)
    : TilesetRenderSource(std::move(impl), std::move(scheduler)) {}

void RenderRasterDEMSource::updateTileSet(const Tileset& tileset, const Layers& layers, bool needsRendering,
                                          bool needsRelayout, const TileCreateParams& parameters) {
    const auto& impl = static_cast<const style::TileSource::Impl&>(*baseImpl);
    // The tile factory captures its surroundings by reference, so it is valid only during this
    // call.
    tileManager.update(layers, needsRendering, needsRelayout, parameters, impl, impl.getTileSize(), tileset.zoomRange,
                       tileset.bounds, [&](const OverscaledTileID& id, TileStatusObserver* tileObserver) {
                           return std::make_unique<RasterDEMSourceTile>(id, impl.id, parameters, tileset, tileObserver);
                       });
    // Must follow the update, which settles the tiles the masks are worked out from.
    tileManager.computeTileMasks();
}

OverscaledTileID RenderRasterDEMSource::neighbourTileID(const OverscaledTileID& id, std::uint8_t neighbour) {
    const CanonicalTileID& c = id.canonical;
    const std::uint32_t n = std::uint32_t(1) << c.z;
    // Columns go round the world. At zoom 2, n is 4, so the left neighbour of column 0 is column 3
    // with wrap one lower; at zoom 0 both side neighbours are column 0 of the adjoining world
    // copies.
    const std::uint32_t px = (c.x + n - 1) % n;
    const std::uint32_t nx = (c.x + 1) % n;
    const std::int16_t pxWrap = c.x == 0 ? std::int16_t(id.wrap - 1) : id.wrap;
    const std::int16_t nxWrap = c.x + 1 == n ? std::int16_t(id.wrap + 1) : id.wrap;

    std::uint32_t x;
    std::int16_t wrap;
    std::uint32_t y;
    // Bits 1 and 2 are left and right in the same row; 4, 8 and 16 are the row above from left to
    // right; 32, 64 and 128 the row below. Rows above the first or below the last give an ID
    // outside the tile grid.
    switch (neighbour) {
        case 1:
            x = px, wrap = pxWrap, y = c.y;
            break;
        case 2:
            x = nx, wrap = nxWrap, y = c.y;
            break;
        case 4:
            x = px, wrap = pxWrap, y = c.y - 1;
            break;
        case 8:
            x = c.x, wrap = id.wrap, y = c.y - 1;
            break;
        case 16:
            x = nx, wrap = nxWrap, y = c.y - 1;
            break;
        case 32:
            x = px, wrap = pxWrap, y = c.y + 1;
            break;
        case 64:
            x = c.x, wrap = id.wrap, y = c.y + 1;
            break;
        case 128:
            x = nx, wrap = nxWrap, y = c.y + 1;
            break;
        default:
            throw std::runtime_error("mask is not a valid tile neighbor");
    }
    return OverscaledTileID{id.overscaledZ, wrap, CanonicalTileID{c.z, x, y}};
}

void RenderRasterDEMSource::onTileChanged(Tile& tile) {
    if (tile.kind == Tile::Kind::RasterDEM && tile.renderable) {
        auto& demTile = static_cast<RasterDEMSourceTile&>(tile);
        if (demTile.filledNeighbours() != RasterDEMSourceTile::Complete) {
            // The counter is wider than the mask because an 8-bit one would shift from 128 to 0
            // and never end the loop.
            for (std::uint32_t bit = 1; bit <= 128; bit <<= 1) {
                const auto mask = std::uint8_t(bit);
                if (demTile.filledNeighbours() & mask)
                    continue;
                // The ID keeps the tile's own zoom, so a parent or child standing in for the
                // neighbour is not used.
                Tile* neighbour = tileManager.getTile(neighbourTileID(tile.id, mask));
                if (!neighbour || neighbour->kind != Tile::Kind::RasterDEM || !neighbour->renderable)
                    continue;
                auto& demNeighbour = static_cast<RasterDEMSourceTile&>(*neighbour);
                demTile.backfillBorder(demNeighbour, mask);
                // Even a neighbour that has this border took it from this tile's older data, if any.
                demNeighbour.backfillBorder(demTile, oppositeNeighbour(mask));
            }
        }
    }
    // Comes last so that the observer hears of the tile after its borders are exchanged; tiles
    // that skipped the exchange are reported too.
    RenderSource::onTileChanged(tile);
}

RenderSource::QueryResult RenderRasterDEMSource::queryRenderedFeatures(
    const std::vector<ScreenPoint>&, const TransformState&,
    const std::unordered_map<std::string, const RenderLayerBase*>&, const FeatureQueryOptions&, const mat4&) const {
    return noRenderedFeatures();
}

std::vector<QueriedFeature> RenderRasterDEMSource::querySourceFeatures(const SourceQueryOptions&) const {
    return {};
}

}  // namespace vdr
