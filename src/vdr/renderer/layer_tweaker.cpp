/*
 * Supplies the matrix and pattern arithmetic that concrete layer tweakers use when they fill
 * uniform blocks, and holds the evaluated properties they read. A tile matrix is built in a fixed
 * order: tile placement, drawable origin, projection, then the translate property.
 */
#include <vdr/renderer/layer_tweaker.hpp>

#include <vdr/gfx/drawable.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/style/layer_properties.hpp>

#include <cmath>

namespace vdr {

LayerTweaker::LayerTweaker(std::string layerId, std::shared_ptr<const LayerPropertySnapshot> properties)
    : id(std::move(layerId)), evaluatedProperties(std::move(properties)) {}

void LayerTweaker::updateProperties(std::shared_ptr<const LayerPropertySnapshot> properties) {
    evaluatedProperties = std::move(properties);
    propertiesChanged = true;
}

bool LayerTweaker::checkTweakDrawable(const gfx::Drawable& drawable) const {
    const auto& owner = drawable.getLayerTweaker();
    return !owner || owner.get() == this;
}

void LayerTweaker::multiplyWithProjectionMatrix(mat4& matrix, const FrameDrawContext& frame, const gfx::Drawable&,
                                                bool nearClipped, bool aligned) {
    // The aligned projection wins when both flags are set.
    const mat4& projection = aligned       ? frame.transformParams.alignedProjMatrix
                             : nearClipped ? frame.transformParams.nearClippedProjMatrix
                                           : frame.transformParams.projMatrix;
    mat4 out;
    // The projection is the left factor, so points go through the tile matrix first. The product
    // is built in a separate matrix and then copied back.
    multiplyMat4(out, projection, matrix);
    matrix = out;
}

mat4 LayerTweaker::getTileMatrix(const OverscaledTileID& tile, const FrameDrawContext& frame,
                                 const std::array<float, 2>& translation, bool anchorIsViewport, bool nearClipped,
                                 bool inViewportPixelUnits, const gfx::Drawable& drawable, bool aligned) {
    // Only the wrap and canonical id are used, so overscaled versions of one tile share the same
    // placement.
    const WorldTileID world{tile.wrap, tile.canonical};
    mat4 matrix;
    frame.state.matrixFor(matrix, world);
    if (const auto& origin = drawable.getOrigin())
        translateMat4(matrix, matrix, origin->first, origin->second, 0);
    multiplyWithProjectionMatrix(matrix, frame, drawable, nearClipped, aligned);
    return TileDrawItem::translatedMatrix(world, matrix, translation, anchorIsViewport, frame.state,
                                          inViewportPixelUnits);
}

double LayerTweaker::pixelsToTileUnits(double zoom, std::uint8_t z) {
    // At zoom 14 a z14 tile gives 8192 / 512 = 16 units per pixel; at zoom 15 the same tile gives
    // 8.
    return 8192.0 / (512.0 * std::exp2(zoom - double(z)));
}

LayerTweaker::PixelCoords LayerTweaker::patternPixelCoords(const OverscaledTileID& tile, std::uint8_t integerZoom) {
    const double z = tile.canonical.z;
    // This is the tile's edge in pixels at the integer zoom: 512 for a z14 tile at zoom 14, 1024
    // at zoom 15.
    const auto s = static_cast<std::int64_t>(512.0 * std::exp2(double(integerZoom) - z));
    const auto tiles = static_cast<std::int64_t>(std::exp2(z));
    const std::int64_t px = (std::int64_t(tile.canonical.x) + std::int64_t(tile.wrap) * tiles) * s;
    const std::int64_t py = std::int64_t(tile.canonical.y) * s;
    // A float cannot hold every large integer exactly, but each 16-bit half fits. With z14, zoom
    // 14, x 8193 and wrap 0, px is 4194816, which splits into 64 and 512.
    return {{float(px >> 16), float(py >> 16)}, {float(px & 0xFFFF), float(py & 0xFFFF)}};
}

std::array<float, 4> LayerTweaker::patternRectangle(const std::optional<ImagePosition>& position) {
    if (!position)
        return {0, 0, 0, 0};
    // With paddedX 10 and paddedWidth 34 the result spans x from 11 to 43, which is 32 pixels.
    const auto x = position->paddedX;
    const auto y = position->paddedY;
    return {float(std::uint16_t(x + 1)), float(std::uint16_t(y + 1)),
            float(std::uint16_t(x + position->paddedWidth - 1)), float(std::uint16_t(y + position->paddedHeight - 1))};
}

}  // namespace vdr
