/*
 * Declares the uniform blocks for extruded fills and the tweaker that fills them. The structs are
 * copied to the GPU as they are, so member order and padding form the contract with the shader,
 * and the size assertions catch a change in length but not a swap of members.
 */
#pragma once

#include <vdr/renderer/layer_tweaker.hpp>

#include <array>

namespace vdr {

// Under std140 a three-float vector starts on a 16-byte boundary. So pad1 fills bytes 28 to 31 and
// lightPosition starts at 32, while base uses the four bytes left after it.
struct FillExtrusionPropsUBO {
    std::array<float, 4> color;
    std::array<float, 3> lightColor;
    float pad1;
    std::array<float, 3> lightPosition;
    float base;
    float height;
    float lightIntensity;
    float verticalGradient;
    float opacity;
    float fade;
    float fromScale;
    float toScale;
    float pad2;
};
static_assert(sizeof(FillExtrusionPropsUBO) == 80);

struct FillExtrusionDrawableUBO {
    std::array<float, 16> matrix;
    std::array<float, 2> pixelCoordUpper;
    std::array<float, 2> pixelCoordLower;
    float heightFactor;
    float tileRatio;
    float baseT;
    float heightT;
    float colorT;
    float patternFromT;
    float patternToT;
    float pad1;
};
static_assert(sizeof(FillExtrusionDrawableUBO) == 112);

// The two pads round 40 bytes up to 48, a multiple of 16.
struct FillExtrusionTilePropsUBO {
    std::array<float, 4> patternFrom;
    std::array<float, 4> patternTo;
    std::array<float, 2> texsize;
    float pad1, pad2;
};
static_assert(sizeof(FillExtrusionTilePropsUBO) == 48);

// Extrusion paint and the frame's light every frame; per drawable the tile
// matrix under the near-clipped projection and the pattern placement.
class FillExtrusionLayerTweaker final : public LayerTweaker {
public:
    using LayerTweaker::LayerTweaker;
    void execute(LayerGroupBase& group, const FrameDrawContext& frame) override;
};

}  // namespace vdr
