/*
 * Hands the hillshade shader its colours, matrices and light. The colours sit in one buffer for
 * the group and are uploaded only after a change, while each tile gets a matrix and a block with
 * its latitude range, exaggeration and light direction on every run.
 */
#include <vdr/renderer/tweakers/hillshade_layer_tweaker.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/uniform_buffer.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/style/layers/generated/hillshade_layer_properties.hpp>
#include <vdr/util/tile_projection.hpp>

namespace vdr {

namespace {

std::array<float, 4> rgba(const Color& color) {
    return {color.r, color.g, color.b, color.a};
}

}  // namespace

HillshadeLayerTweaker::~HillshadeLayerTweaker() = default;

// Row 0 at zoom 1 gives about 85.05 and 0 degrees. The row is widened to 64 bits before 1 is
// added, so the sum cannot wrap.
std::array<float, 2> HillshadeLayerTweaker::latitudeRange(const CanonicalTileID& id) {
    // The south edge even in the last row: the shader scales slopes by the cosine of every pixel's latitude.
    return {float(tileYToLatitude(id.z, id.y)), float(tileYToLatitude(id.z, std::int64_t(id.y) + 1))};
}

void HillshadeLayerTweaker::execute(LayerGroupBase& group, const FrameDrawContext& frame) {
    if (group.getDrawableCount() == 0)
        return;
    const auto& paint = static_cast<const style::HillshadeLayerProperties&>(*evaluatedProperties).evaluated;

    if (!evaluatedPropsUniformBuffer || propertiesChanged) {
        const HillshadeEvaluatedPropsUBO block{rgba(paint.hillshadeHighlightColor), rgba(paint.hillshadeShadowColor),
                                               rgba(paint.hillshadeAccentColor)};
        frame.context.storeUniformBuffer(evaluatedPropsUniformBuffer, &block, sizeof(block));
        propertiesChanged = false;
    }
    group.getUniformBuffers().set(evaluatedSlot, evaluatedPropsUniformBuffer);

    // Degrees become radians here: 90 gives about 1.571. With a viewport anchor the bearing is
    // taken off, so the light keeps its place on the screen while the map turns.
    float direction = paint.hillshadeIlluminationDirection * 3.1415927f / 180.0f;
    if (paint.hillshadeIlluminationAnchor == style::HillshadeIlluminationAnchorType::Viewport)
        direction -= float(frame.state.getBearing());

    visitDrawables(group, [&](gfx::Drawable& drawable) {
        if (!checkTweakDrawable(drawable) || !drawable.getTileID())
            return;
        const OverscaledTileID& id = *drawable.getTileID();
        const HillshadeDrawableUBO block{
            toFloats(getTileMatrix(id, frame, {0, 0}, true, false, false, drawable, true))};
        auto& uniforms = drawable.mutableUniformBuffers();
        uniforms.createOrUpdate(drawableSlot, block, frame.context);
        // The direction can change with the bearing alone, without a property change, so it goes
        // into this block and not into the cached one, where it would go stale.
        const HillshadeTilePropsUBO tileProps{latitudeRange(id.canonical), {paint.hillshadeExaggeration, direction}};
        uniforms.createOrUpdate(tilePropsSlot, tileProps, frame.context);
    });
}

}  // namespace vdr
