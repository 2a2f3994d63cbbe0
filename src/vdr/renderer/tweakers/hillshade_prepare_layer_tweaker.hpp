#pragma once

#include <vdr/gfx/drawable.hpp>
#include <vdr/renderer/tweakers/evaluated_layer_tweaker.hpp>

#include <array>
#include <cstdint>

namespace vdr {

// How the layer's relief tile is encoded.
class HillshadePrepareDrawableData final : public gfx::DrawableData {
public:
    HillshadePrepareDrawableData(std::int32_t dimension_, std::uint8_t encoding_, std::uint8_t maxZoom_)
        : dimension(dimension_), encoding(encoding_), maxZoom(maxZoom_) {}
    const std::int32_t dimension;
    // 0 for "ostrel", 1 for "terrarium".
    const std::uint8_t encoding;
    const std::uint8_t maxZoom;
};

struct HillshadePrepareDrawableUBO {
    std::array<float, 16> matrix;
};
static_assert(sizeof(HillshadePrepareDrawableUBO) == 64);

struct HillshadePrepareTilePropsUBO {
    std::array<float, 4> unpack;
    std::array<float, 2> dimension;
    float zoom;
    float maxzoom;
};
static_assert(sizeof(HillshadePrepareTilePropsUBO) == 32);

// Places each relief tile over its own render target and says how to decode its heights.
class HillshadePrepareLayerTweaker final : public EvaluatedLayerTweaker {
public:
    static constexpr std::size_t drawableSlot = 1;
    static constexpr std::size_t tilePropsSlot = 3;

    using EvaluatedLayerTweaker::EvaluatedLayerTweaker;
    ~HillshadePrepareLayerTweaker() override;

    void execute(LayerGroupBase& group, const FrameDrawContext& frame) override;
};

}  // namespace vdr
