/*
 * Sets up the pass that turns elevation tiles into relief data: the drawables share one matrix,
 * and each gets its own numbers for decoding heights.
 */
#include <vdr/renderer/tweakers/hillshade_prepare_layer_tweaker.hpp>

#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/frame_draw_context.hpp>

namespace vdr {

HillshadePrepareLayerTweaker::~HillshadePrepareLayerTweaker() = default;

void HillshadePrepareLayerTweaker::execute(LayerGroupBase& group, const FrameDrawContext& frame) {
    if (group.getDrawableCount() == 0)
        return;
    propertiesChanged = false;

    mat4 ortho;
    // Together with the shift by -8192 below, tile y 0 lands at clip y -1 and 8192 at 1; x runs
    // from -1 to 1 likewise.
    orthoMat4(ortho, 0, 8192, -8192, 0, -1, 1);
    mat4 matrix;
    translateMat4(matrix, ortho, 0, -8192, 0);
    const HillshadePrepareDrawableUBO drawableBlock{toFloats(matrix)};

    visitDrawables(group, [&](gfx::Drawable& drawable) {
        const auto* data = dynamic_cast<const HillshadePrepareDrawableData*>(drawable.getData());
        if (!checkTweakDrawable(drawable) || !drawable.getTileID() || !data)
            return;
        // Three channel weights, each 256 times the next, and a height offset. In the terrarium
        // set, red 128 with green and blue 0 gives 128 * 256 - 32768 = 0 metres. An encoding other
        // than 0 takes that set.
        const std::array<float, 4> unpack = data->encoding == 0
                                                ? std::array<float, 4>{6553.6f, 25.6f, 0.1f, 10000.0f}
                                                : std::array<float, 4>{256.0f, 1.0f, 0.00390625f, 32768.0f};
        const HillshadePrepareTilePropsUBO tileProps{unpack,
                                                     {float(data->dimension), float(data->dimension)},
                                                     float(drawable.getTileID()->canonical.z),
                                                     float(data->maxZoom)};
        auto& uniforms = drawable.mutableUniformBuffers();
        uniforms.createOrUpdate(drawableSlot, drawableBlock, frame.context);
        uniforms.createOrUpdate(tilePropsSlot, tileProps, frame.context);
    });
}

}  // namespace vdr
