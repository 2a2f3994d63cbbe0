/*
 * Writes the matrix and the extrusion scale for drawables that show collision shapes. Translation
 * and anchor come from the CollisionDrawableData attached to each drawable, not from evaluated
 * paint, so a drawable without that data is skipped and evaluatedProperties is not consulted.
 */
#include <vdr/renderer/tweakers/collision_layer_tweaker.hpp>

#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/frame_draw_context.hpp>

#include <cmath>

namespace vdr {

CollisionLayerTweaker::~CollisionLayerTweaker() = default;

void CollisionLayerTweaker::execute(LayerGroupBase& group, const FrameDrawContext& frame) {
    if (group.getDrawableCount() == 0)
        return;
    propertiesChanged = false;
    const double zoom = frame.state.getZoom();

    visitDrawables(group, [&](gfx::Drawable& drawable) {
        const auto* data = dynamic_cast<const CollisionDrawableData*>(drawable.getData());
        if (!checkTweakDrawable(drawable) || !drawable.getTileID() || !data)
            return;
        const OverscaledTileID& id = *drawable.getTileID();
        const CollisionDrawableUBO block{toFloats(
            getTileMatrix(id, frame, data->translate, data->translateAnchor != 0, false, false, drawable, false))};
        // The zoom cancels out, leaving 16 * 2^(canonical.z - overscaledZ). A tile of canonical
        // zoom 14 overscaled to 16 gives 16 / 4 = 4, so its GL units per pixel are divided by 4
        // below.
        const double m = std::exp2(zoom - id.overscaledZ) * (8192.0 / (512.0 * std::exp2(zoom - id.canonical.z)));
        const CollisionTilePropsUBO tileProps{
            {float(frame.pixelsToGLUnits[0] / m), float(frame.pixelsToGLUnits[1] / m)}, float(id.overscaleFactor()), 0};
        auto& uniforms = drawable.mutableUniformBuffers();
        uniforms.createOrUpdate(drawableSlot, block, frame.context);
        uniforms.createOrUpdate(tilePropsSlot, tileProps, frame.context);
    });
}

}  // namespace vdr
