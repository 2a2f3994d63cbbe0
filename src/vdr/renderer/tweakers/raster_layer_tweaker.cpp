/*
 * Prepares raster drawables: colour adjustments are turned into shader factors once per property
 * change, and a matrix is built for the drawables on each run. The three colour helpers depend on
 * their argument alone. A drawable is placed either by its tile id or, for an image, by a matrix
 * that it carries itself.
 */
#include <vdr/renderer/tweakers/raster_layer_tweaker.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/uniform_buffer.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/style/layers/generated/raster_layer_properties.hpp>
#include <vdr/util/logging.hpp>

#include <cmath>

namespace vdr {

RasterLayerTweaker::~RasterLayerTweaker() = default;

// Weights for turning a colour about the grey axis. They add up to 1, so greys stay grey: 0
// degrees gives {1, 0, 0}, and 120 degrees gives {0, 0, 1}, which moves whole channels.
std::array<float, 3> RasterLayerTweaker::spinWeights(float hueRotate) {
    const float h = hueRotate * 3.1415927f / 180.0f;
    const float s = std::sin(h);
    const float c = std::cos(h);
    return {(2 * c + 1) / 3, (-1.7320508f * s - c + 1) / 3, (1.7320508f * s - c + 1) / 3};
}

// Runs from 1 at -1 through 0 at 0 to about -999 at 1; the 1.001 keeps the divisor above zero at
// full saturation.
float RasterLayerTweaker::saturationFactor(float saturation) {
    return saturation > 0 ? 1 - 1 / (1.001f - saturation) : -saturation;
}

// Neutral is 1: a contrast of 0.5 gives 2 and -0.5 gives 0.5.
float RasterLayerTweaker::contrastFactor(float contrast) {
    return contrast > 0 ? 1 / (1 - contrast) : 1 + contrast;
}

void RasterLayerTweaker::execute(LayerGroupBase& group, const FrameDrawContext& frame) {
    if (group.getDrawableCount() == 0)
        return;
    const auto& paint = static_cast<const style::RasterLayerProperties&>(*evaluatedProperties).evaluated;

    if (!evaluatedPropsUniformBuffer || propertiesChanged) {
        const RasterEvaluatedPropsUBO block{spinWeights(paint.rasterHueRotate),
                                            0,
                                            {0, 0},
                                            1,
                                            1,
                                            1,
                                            paint.rasterOpacity,
                                            paint.rasterBrightnessMin,
                                            paint.rasterBrightnessMax,
                                            saturationFactor(paint.rasterSaturation),
                                            contrastFactor(paint.rasterContrast),
                                            0,
                                            0};
        frame.context.storeUniformBuffer(evaluatedPropsUniformBuffer, &block, sizeof(block));
        propertiesChanged = false;
    }
    group.getUniformBuffers().set(evaluatedSlot, evaluatedPropsUniformBuffer);

    visitDrawables(group, [&](gfx::Drawable& drawable) {
        if (!checkTweakDrawable(drawable))
            return;
        mat4 matrix;
        // A tile id takes precedence; the image data is looked at only without one.
        if (const auto& id = drawable.getTileID()) {
            matrix = getTileMatrix(*id, frame, {0, 0}, true, false, false, drawable, !frame.state.isChanging());
        } else if (const auto* image = dynamic_cast<const RasterImageDrawableData*>(drawable.getData())) {
            matrix = multiplyWithProjectionMatrix(image->matrix, frame, false, true);
        } else {
            // Only this drawable is skipped. The matrix has no value at this point, so going on
            // would upload garbage.
            Logger::record(LogSeverity::Error, LogEvent::General,
                           "Invalid raster layer drawable: neither tile id nor image data is set.");
            return;
        }
        const RasterDrawableUBO block{toFloats(matrix)};
        drawable.mutableUniformBuffers().createOrUpdate(drawableSlot, block, frame.context);
    });
}

}  // namespace vdr
