#pragma once

#include <vdr/renderer/layer_tweaker.hpp>

#include <array>

namespace vdr {

// The std140 blocks of the background shaders.
struct BackgroundDrawableUBO {
    std::array<float, 16> matrix;
};
static_assert(sizeof(BackgroundDrawableUBO) == 64);

struct BackgroundPatternDrawableUBO {
    std::array<float, 16> matrix;
    std::array<float, 2> pixelCoordUpper;
    std::array<float, 2> pixelCoordLower;
    float tileUnitsToPixels;
    float pad1, pad2, pad3;
};
static_assert(sizeof(BackgroundPatternDrawableUBO) == 96);

struct BackgroundPropsUBO {
    std::array<float, 4> color;
    float opacity;
    float pad1, pad2, pad3;
};
static_assert(sizeof(BackgroundPropsUBO) == 32);

struct BackgroundPatternPropsUBO {
    std::array<float, 2> patternTlA;
    std::array<float, 2> patternBrA;
    std::array<float, 2> patternTlB;
    std::array<float, 2> patternBrB;
    std::array<float, 2> patternSizeA;
    std::array<float, 2> patternSizeB;
    float scaleA;
    float scaleB;
    float mix;
    float opacity;
};
static_assert(sizeof(BackgroundPatternPropsUBO) == 64);

// A colour or a pattern from the fill pattern atlas; a pattern not yet in the
// atlas keeps the whole group dark for the frame.
class BackgroundLayerTweaker final : public LayerTweaker {
public:
    using LayerTweaker::LayerTweaker;
    void execute(LayerGroupBase& group, const FrameDrawContext& frame) override;
};

}  // namespace vdr
