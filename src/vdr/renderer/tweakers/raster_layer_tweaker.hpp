#pragma once

#include <vdr/gfx/drawable.hpp>
#include <vdr/renderer/tweakers/evaluated_layer_tweaker.hpp>

#include <cstdint>
#include <memory>

namespace vdr {

namespace gfx {
class UniformBuffer;
}  // namespace gfx

// Where an image source's drawable is placed instead of a tile.
class RasterImageDrawableData final : public gfx::DrawableData {
public:
    explicit RasterImageDrawableData(const mat4& matrix_) : matrix(matrix_) {}
    const mat4 matrix;
};

// The std140 blocks of the raster shader.
struct RasterEvaluatedPropsUBO {
    std::array<float, 3> spinWeights;
    float pad0;
    std::array<float, 2> tlParent;
    float scaleParent;
    float bufferScale;
    float fadeT;
    float opacity;
    float brightnessLow;
    float brightnessHigh;
    float saturationFactor;
    float contrastFactor;
    float pad1;
    float pad2;
};
static_assert(sizeof(RasterEvaluatedPropsUBO) == 64);

struct RasterDrawableUBO {
    std::array<float, 16> matrix;
};
static_assert(sizeof(RasterDrawableUBO) == 64);

class RasterLayerTweaker final : public EvaluatedLayerTweaker {
public:
    static constexpr std::size_t evaluatedSlot = 3;
    static constexpr std::size_t drawableSlot = 1;

    using EvaluatedLayerTweaker::EvaluatedLayerTweaker;
    ~RasterLayerTweaker() override;

    void execute(LayerGroupBase& group, const FrameDrawContext& frame) override;

    // Hue rotation in degrees into the weights the shader mixes the channels with.
    static std::array<float, 3> spinWeights(float hueRotate);
    static float saturationFactor(float saturation);
    static float contrastFactor(float contrast);

private:
    std::shared_ptr<gfx::UniformBuffer> evaluatedPropsUniformBuffer;
};

}  // namespace vdr
