#pragma once

#include <vdr/renderer/layer_tweaker.hpp>

#include <array>
#include <memory>

namespace vdr {
namespace gfx {
class UniformBuffer;
}  // namespace gfx

struct HeatmapDrawableUBO {
    std::array<float, 16> matrix;
    float extrudeScale;
    float weightT;
    float radiusT;
    float pad1;
};
static_assert(sizeof(HeatmapDrawableUBO) == 80);

struct HeatmapEvaluatedPropsUBO {
    float weight;
    float radius;
    float intensity;
    float pad1;
};
static_assert(sizeof(HeatmapEvaluatedPropsUBO) == 16);

// The density pass: constant weight, radius and intensity once per evaluation;
// per drawable the tile matrix, the pixel-to-tile scale and the zoom factors.
class HeatmapLayerTweaker final : public LayerTweaker {
public:
    using LayerTweaker::LayerTweaker;
    void execute(LayerGroupBase& group, const FrameDrawContext& frame) override;

private:
    std::shared_ptr<gfx::UniformBuffer> evaluatedPropsUniformBuffer;
};

}  // namespace vdr
