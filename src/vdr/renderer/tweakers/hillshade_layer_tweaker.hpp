#pragma once

#include <vdr/renderer/tweakers/evaluated_layer_tweaker.hpp>

#include <array>
#include <memory>

namespace vdr {

namespace gfx {
class UniformBuffer;
}  // namespace gfx

struct HillshadeEvaluatedPropsUBO {
    std::array<float, 4> highlight;
    std::array<float, 4> shadow;
    std::array<float, 4> accent;
};
static_assert(sizeof(HillshadeEvaluatedPropsUBO) == 48);

struct HillshadeDrawableUBO {
    std::array<float, 16> matrix;
};
static_assert(sizeof(HillshadeDrawableUBO) == 64);

struct HillshadeTilePropsUBO {
    std::array<float, 2> latrange;
    std::array<float, 2> light;
};
static_assert(sizeof(HillshadeTilePropsUBO) == 16);

// Shades the prepared relief of each tile with the layer's light and colours.
class HillshadeLayerTweaker final : public EvaluatedLayerTweaker {
public:
    static constexpr std::size_t evaluatedSlot = 3;
    static constexpr std::size_t drawableSlot = 1;
    static constexpr std::size_t tilePropsSlot = 2;

    using EvaluatedLayerTweaker::EvaluatedLayerTweaker;
    ~HillshadeLayerTweaker() override;

    void execute(LayerGroupBase& group, const FrameDrawContext& frame) override;

    // Latitudes of the tile's north and south edges.
    static std::array<float, 2> latitudeRange(const CanonicalTileID& id);

private:
    std::shared_ptr<gfx::UniformBuffer> evaluatedPropsUniformBuffer;
};

}  // namespace vdr
