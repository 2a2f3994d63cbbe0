#pragma once

#include <vdr/renderer/layer_tweaker.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace vdr {
namespace gfx {
class UniformBuffer;
}  // namespace gfx

struct CircleDrawableUBO {
    std::array<float, 16> matrix;
    std::array<float, 2> extrudeScale;
    float colorT;
    float radiusT;
    float blurT;
    float opacityT;
    float strokeColorT;
    float strokeWidthT;
    float strokeOpacityT;
    float pad1, pad2, pad3;
};
static_assert(sizeof(CircleDrawableUBO) == 112);

struct CircleEvaluatedPropsUBO {
    std::array<float, 4> color;
    std::array<float, 4> strokeColor;
    float radius;
    float blur;
    float opacity;
    float strokeWidth;
    float strokeOpacity;
    std::uint32_t scaleWithMap;
    std::uint32_t pitchWithMap;
    float pad1;
};
static_assert(sizeof(CircleEvaluatedPropsUBO) == 64);

// Constant circle paint once per evaluation; per drawable the tile matrix and
// the zoom factors of the data-driven values.
class CircleLayerTweaker final : public LayerTweaker {
public:
    using LayerTweaker::LayerTweaker;
    void execute(LayerGroupBase& group, const FrameDrawContext& frame) override;

private:
    std::shared_ptr<gfx::UniformBuffer> evaluatedPropsUniformBuffer;
};

}  // namespace vdr
