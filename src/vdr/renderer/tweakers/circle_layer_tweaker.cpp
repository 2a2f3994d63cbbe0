/*
 * Supplies circle drawables with their uniforms at two rates. Paint that is the same for the whole
 * layer is kept in a buffer owned by the tweaker and rewritten only after a property change, while
 * the matrix, extrusion scale and zoom factors are written per drawable on each call. The group
 * holds the shared block in slot 3 and each drawable its own in slot 1.
 */
#include <vdr/renderer/tweakers/circle_layer_tweaker.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/buckets/circle_bucket.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/tweakers/tweaker_support.hpp>
#include <vdr/style/layers/generated/circle_layer_properties.hpp>

namespace vdr {

void CircleLayerTweaker::execute(LayerGroupBase& group, const FrameDrawContext& frame) {
    if (group.getDrawableCount() == 0 || !evaluatedProperties)
        return;
    const auto& paint = static_cast<const style::CircleLayerProperties&>(*evaluatedProperties).evaluated;
    const bool pitchWithMap = paint.circlePitchAlignment == style::AlignmentType::Map;
    auto& context = frame.context;

    // The first call has no buffer yet, so it fills one even if no change is flagged. The flag is
    // cleared only after the store, and the early return above leaves it set, so a change made
    // while the group is empty is not lost.
    if (!evaluatedPropsUniformBuffer || propertiesChanged) {
        // A data-driven property has no constant, so its fallback fills the field here. The two
        // flags are stored as 0 or 1 in 32-bit integers, and the closing 0 is padding that brings
        // the block to 64 bytes.
        const CircleEvaluatedPropsUBO block{toArray(paint.circleColor.constantOr(Color{0, 0, 0, 1})),
                                            toArray(paint.circleStrokeColor.constantOr(Color{0, 0, 0, 1})),
                                            paint.circleRadius.constantOr(5),
                                            paint.circleBlur.constantOr(0),
                                            paint.circleOpacity.constantOr(1),
                                            paint.circleStrokeWidth.constantOr(0),
                                            paint.circleStrokeOpacity.constantOr(1),
                                            paint.circlePitchScale == style::CirclePitchScaleType::Map,
                                            pitchWithMap,
                                            0};
        context.storeUniformBuffer(evaluatedPropsUniformBuffer, &block, sizeof(block));
        propertiesChanged = false;
    }
    // Attached on each call, not just after a rewrite, so a group that does not hold the buffer
    // yet gets it too.
    group.getUniformBuffers().set(3, evaluatedPropsUniformBuffer);

    const auto zoom = static_cast<float>(frame.state.getZoom());
    visitDrawables(group, [&](gfx::Drawable& drawable) {
        const auto* binders = drawable.getPaintValueBinders<CirclePaintBinders>();
        if (!checkTweakDrawable(drawable) || !drawable.getTileID() || !binders)
            return;
        const OverscaledTileID& tile = *drawable.getTileID();
        const bool viewportAnchor = paint.circleTranslateAnchor == style::TranslateAnchorType::Viewport;
        const auto matrix =
            toFloatMatrix(getTileMatrix(tile, frame, paint.circleTranslate, viewportAnchor, false, false, drawable));
        const float units = float(pixelsToTileUnits(zoom, tile.canonical.z));
        // Circles lying on the map are extruded in tile units, so the scale depends on the tile's
        // zoom and is equal on both axes. Circles facing the viewport are extruded in GL units,
        // where the two axes can differ.
        const std::array<float, 2> extrude = pitchWithMap ? std::array<float, 2>{units, units} : frame.pixelsToGLUnits;
        // The matrix takes 64 bytes, the extrusion scale 8 and the seven factors 28, which makes
        // 100; the three trailing zeros pad that to 112.
        const CircleDrawableUBO block{matrix,
                                      extrude,
                                      binderFactor(binders->circleColor.get(), zoom),
                                      binderFactor(binders->circleRadius.get(), zoom),
                                      binderFactor(binders->circleBlur.get(), zoom),
                                      binderFactor(binders->circleOpacity.get(), zoom),
                                      binderFactor(binders->circleStrokeColor.get(), zoom),
                                      binderFactor(binders->circleStrokeWidth.get(), zoom),
                                      binderFactor(binders->circleStrokeOpacity.get(), zoom),
                                      0,
                                      0,
                                      0};
        drawable.mutableUniformBuffers().createOrUpdate(1, block, context);
    });
}

}  // namespace vdr
