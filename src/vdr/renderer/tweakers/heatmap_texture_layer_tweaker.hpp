#pragma once

#include <vdr/renderer/layer_tweaker.hpp>

#include <array>

namespace vdr {

struct HeatmapTexturePropsUBO {
    std::array<float, 16> matrix;
    float opacity;
    float pad1, pad2, pad3;
};
static_assert(sizeof(HeatmapTexturePropsUBO) == 80);

// The composite of the density image over the whole surface: a pixel
// projection of the surface and the layer's opacity, written every frame.
class HeatmapTextureLayerTweaker final : public LayerTweaker {
public:
    using LayerTweaker::LayerTweaker;
    void execute(LayerGroupBase& group, const FrameDrawContext& frame) override;
};

}  // namespace vdr
