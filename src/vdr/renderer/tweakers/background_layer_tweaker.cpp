/*
 * Fills the uniform blocks that draw a background as a flat colour or as a pattern crossfading
 * between two images. The evaluated paint decides the mode, a shared block goes into the group's
 * slot 3, and the tile drawables then get their matrix, with pattern placement if needed, in slot
 * 1. The mode picks the struct written to both slots, so the two branches on hasPattern have to
 * stay in step.
 */
#include <vdr/renderer/tweakers/background_layer_tweaker.hpp>

#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/fill_pattern_atlas.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/tweakers/tweaker_support.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/style/layers/generated/background_layer_properties.hpp>

#include <cmath>
#include <optional>

namespace vdr {

void BackgroundLayerTweaker::execute(LayerGroupBase& group, const FrameDrawContext& frame) {
    if (group.getDrawableCount() == 0 || !evaluatedProperties)
        return;
    const auto& properties = static_cast<const style::BackgroundLayerProperties&>(*evaluatedProperties);
    const auto& paint = properties.evaluated;
    const bool hasPattern = !paint.backgroundPattern.to.empty();

    std::optional<ImagePosition> from;
    std::optional<ImagePosition> to;
    if (hasPattern) {
        if (frame.fillPatternAtlas) {
            from = frame.fillPatternAtlas->getPattern(paint.backgroundPattern.from.id());
            to = frame.fillPatternAtlas->getPattern(paint.backgroundPattern.to.id());
        }
        // Both ends of the crossfade must be found, and without an atlas neither is. This return
        // comes before propertiesChanged is cleared, so the flag survives until a frame that can
        // write the blocks.
        if (!from || !to) {
            group.setEnabled(false);
            return;
        }
    }
    // Undoes the disabling of an earlier frame; without it the group would stay off after its
    // pattern arrived.
    group.setEnabled(true);
    propertiesChanged = false;

    auto& context = frame.context;
    if (hasPattern) {
        const auto a = patternRectangle(from);
        const auto b = patternRectangle(to);
        const auto sizeA = from->displaySize();
        const auto sizeB = to->displaySize();
        // The members are filled by position, so this order has to follow the struct. Each
        // rectangle is split in two: its first two floats go to the Tl member and its last two to
        // the Br member.
        const BackgroundPatternPropsUBO block{{a[0], a[1]},
                                              {a[2], a[3]},
                                              {b[0], b[1]},
                                              {b[2], b[3]},
                                              {sizeA[0], sizeA[1]},
                                              {sizeB[0], sizeB[1]},
                                              properties.crossfade.fromScale,
                                              properties.crossfade.toScale,
                                              properties.crossfade.t,
                                              paint.backgroundOpacity};
        group.getUniformBuffers().createOrUpdate(3, block, context);
    } else {
        const Color& c = paint.backgroundColor;
        const BackgroundPropsUBO block{{c.r, c.g, c.b, c.a}, paint.backgroundOpacity, 0, 0, 0};
        group.getUniformBuffers().createOrUpdate(3, block, context);
    }

    const auto integerZoom = frame.state.getIntegerZoom();
    visitDrawables(group, [&](gfx::Drawable& drawable) {
        if (!checkTweakDrawable(drawable) || !drawable.getTileID())
            return;
        const OverscaledTileID& tile = *drawable.getTileID();
        const auto matrix = toFloatMatrix(getTileMatrix(tile, frame, {0, 0}, true, false, false, drawable));
        if (hasPattern) {
            // The atlas pointer needs no check here: with a pattern set, a missing atlas has
            // already ended the call above.
            if (const auto& texture = frame.fillPatternAtlas->getTexture()) {
                texture->setSamplerConfiguration({gfx::TextureFilterType::Linear, gfx::TextureWrapType::Clamp,
                                                  gfx::TextureWrapType::Clamp, 1, false});
                drawable.setTexture(texture, 0);
            }
            const auto coords = patternPixelCoords(tile, integerZoom);
            // Position and scale both use the integer zoom, so they hold still while the view
            // moves between whole zooms. The reciprocal turns tile units per pixel into pixels per
            // tile unit, with 0 standing in when there is nothing to divide by.
            const double units = pixelsToTileUnits(integerZoom, tile.canonical.z);
            const BackgroundPatternDrawableUBO block{
                matrix, coords.upper, coords.lower, units == 0 ? 0.0f : float(1.0 / units), 0, 0, 0};
            drawable.mutableUniformBuffers().createOrUpdate(1, block, context);
        } else {
            const BackgroundDrawableUBO block{matrix};
            drawable.mutableUniformBuffers().createOrUpdate(1, block, context);
        }
    });
}

}  // namespace vdr
