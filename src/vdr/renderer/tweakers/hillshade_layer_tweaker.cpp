#include <vdr/renderer/tweakers/hillshade_layer_tweaker.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/uniform_buffer.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/style/layers/generated/hillshade_layer_properties.hpp>
#include <vdr/util/tile_projection.hpp>

#include <algorithm>

namespace vdr {

namespace {

std::array<float, 4> rgba(const Color& color) {
    return {color.r, color.g, color.b, color.a};
}

}  // namespace

HillshadeLayerTweaker::~HillshadeLayerTweaker() = default;

std::array<float, 2> HillshadeLayerTweaker::latitudeRange(const CanonicalTileID& id) {
    const std::uint32_t lastRow = id.z >= 32 ? 0xFFFFFFFFu : (std::uint32_t(1) << id.z) - 1;
    const CanonicalTileID below{id.z, id.x, std::min(id.y + 1, lastRow)};
    return {float(tileToLatLng({0, id}).latitude()), float(tileToLatLng({0, below}).latitude())};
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
        const HillshadeTilePropsUBO tileProps{latitudeRange(id.canonical), {paint.hillshadeExaggeration, direction}};
        uniforms.createOrUpdate(tilePropsSlot, tileProps, frame.context);
    });
}

}  // namespace vdr
