/*
 * Declares the tweaker for fill layers and the uniform blocks it copies byte for byte into
 * buffers. Field order, padding and size have to agree with the shader's own declaration of each
 * block. The asserts catch a change in size, but not two floats that swap places.
 */
#pragma once

#include <vdr/renderer/layer_tweaker.hpp>

#include <array>
#include <memory>

namespace vdr {
namespace gfx {
class UniformBuffer;
}  // namespace gfx

// A 64-byte matrix and four floats make 80 bytes; the two pads are written as 0 and keep the size
// a multiple of 16.
struct FillDrawableUBO {
    std::array<float, 16> matrix;
    float colorT;
    float opacityT;
    float pad1, pad2;
};
static_assert(sizeof(FillDrawableUBO) == 80);

struct FillPatternDrawableUBO {
    std::array<float, 16> matrix;
    std::array<float, 2> pixelCoordUpper;
    std::array<float, 2> pixelCoordLower;
    float tileRatio;
    float patternFromT;
    float patternToT;
    float opacityT;
};
static_assert(sizeof(FillPatternDrawableUBO) == 96);

struct FillPatternTilePropsUBO {
    std::array<float, 4> patternFrom;
    std::array<float, 4> patternTo;
    std::array<float, 2> texsize;
    float pad1, pad2;
};
static_assert(sizeof(FillPatternTilePropsUBO) == 48);

struct FillOutlineDrawableUBO {
    std::array<float, 16> matrix;
    float outlineColorT;
    float opacityT;
    float pad1, pad2;
};
static_assert(sizeof(FillOutlineDrawableUBO) == 80);

using FillOutlinePatternDrawableUBO = FillPatternDrawableUBO;
using FillOutlinePatternTilePropsUBO = FillPatternTilePropsUBO;

struct FillOutlineTriangulatedDrawableUBO {
    std::array<float, 16> matrix;
    float ratio;
    float pad1, pad2, pad3;
};
static_assert(sizeof(FillOutlineTriangulatedDrawableUBO) == 80);

struct FillEvaluatedPropsUBO {
    std::array<float, 4> color;
    std::array<float, 4> outlineColor;
    float opacity;
    // The fade and the two scales come from the layer's crossfade, not from a paint property.
    float fade;
    float fromScale;
    float toScale;
};
static_assert(sizeof(FillEvaluatedPropsUBO) == 48);

// The drawable kinds of a fill layer; the kind selects the blocks written.
enum class FillDrawableKind : std::int32_t {
    Fill = 0,
    FillPattern = 1,
    Outline = 2,
    OutlinePattern = 3,
    OutlineTriangulated = 4,
};

class FillLayerTweaker final : public LayerTweaker {
public:
    using LayerTweaker::LayerTweaker;
    void execute(LayerGroupBase& group, const FrameDrawContext& frame) override;

private:
    // Null until the first run that finds drawables and properties, then kept and refilled when
    // properties change.
    std::shared_ptr<gfx::UniformBuffer> evaluatedPropsUniformBuffer;
};

}  // namespace vdr
