/*
 * Defines what a line layer sends to its shaders: one block for the layer's constants, one per
 * drawable in a layout for its kind, and a second per-drawable block for patterned and dashed
 * lines. The blocks are uploaded as raw bytes, so a field may move only together with the shader's
 * declaration. The asserts notice a changed size, not a changed order.
 */
#pragma once

#include <vdr/gfx/drawable.hpp>
#include <vdr/renderer/tweakers/evaluated_layer_tweaker.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace vdr {

namespace gfx {
class UniformBuffer;
}  // namespace gfx

// What the dashed kind needs of the bucket: whether its caps are round.
class LineDrawableData final : public gfx::DrawableData {
public:
    explicit LineDrawableData(bool roundCap_) : roundCap(roundCap_) {}
    const bool roundCap;
};

// The std140 blocks of the four line shaders.
struct LineEvaluatedPropsUBO {
    std::array<float, 4> color;
    float blur;
    float opacity;
    float gapwidth;
    float offset;
    float width;
    float floorwidth;
    float pad1;
    float pad2;
};
static_assert(sizeof(LineEvaluatedPropsUBO) == 48);

// The matrix takes 64 bytes and the eight floats 32, which makes 96. Names ending in T are zoom
// factors from the binders, not the values themselves.
struct LineDrawableUBO {
    std::array<float, 16> matrix;
    float ratio;
    float colorT;
    float blurT;
    float opacityT;
    float gapwidthT;
    float offsetT;
    float widthT;
    float pad1;
};
static_assert(sizeof(LineDrawableUBO) == 96);

struct LineGradientDrawableUBO {
    std::array<float, 16> matrix;
    float ratio;
    float blurT;
    float opacityT;
    float gapwidthT;
    float offsetT;
    float widthT;
    float pad1;
    float pad2;
};
static_assert(sizeof(LineGradientDrawableUBO) == 96);

struct LinePatternDrawableUBO {
    std::array<float, 16> matrix;
    float ratio;
    float blurT;
    float opacityT;
    float offsetT;
    float gapwidthT;
    float widthT;
    float patternFromT;
    float patternToT;
};
static_assert(sizeof(LinePatternDrawableUBO) == 96);

struct LinePatternTilePropsUBO {
    std::array<float, 4> patternFrom;
    std::array<float, 4> patternTo;
    // In order: pixel ratio, pixels per tile unit at the integer zoom, fromScale, toScale.
    std::array<float, 4> scale;
    std::array<float, 2> texsize;
    float fade;
    float pad1;
};
static_assert(sizeof(LinePatternTilePropsUBO) == 64);

struct LineSDFDrawableUBO {
    std::array<float, 16> matrix;
    // A belongs to the dash pattern that is faded from and B to the one faded to; texYA and texYB
    // hold their y positions from the atlas entry.
    std::array<float, 2> patternscaleA;
    std::array<float, 2> patternscaleB;
    float texYA;
    float texYB;
    float ratio;
    float colorT;
    float blurT;
    float opacityT;
    float gapwidthT;
    float offsetT;
    float widthT;
    float floorwidthT;
    float pad1;
    float pad2;
};
static_assert(sizeof(LineSDFDrawableUBO) == 128);

struct LineSDFTilePropsUBO {
    float sdfgamma;
    float mix;
    float pad1;
    float pad2;
};
static_assert(sizeof(LineSDFTilePropsUBO) == 16);

class LineLayerTweaker final : public EvaluatedLayerTweaker {
public:
    // The drawable kinds the line layer builds.
    enum LineType : std::int32_t {
        Simple = 0,
        Gradient = 1,
        Pattern = 2,
        SDF = 3,
    };
    // The evaluated block is set on the group, the other two on the single drawables. Simple and
    // gradient lines leave tilePropsSlot unwritten.
    static constexpr std::size_t evaluatedSlot = 3;
    static constexpr std::size_t drawableSlot = 1;
    static constexpr std::size_t tilePropsSlot = 2;

    using EvaluatedLayerTweaker::EvaluatedLayerTweaker;
    ~LineLayerTweaker() override;

    void execute(LayerGroupBase& group, const FrameDrawContext& frame) override;

private:
    // Kept across runs, so unchanged constants are not uploaded again.
    std::shared_ptr<gfx::UniformBuffer> evaluatedPropsUniformBuffer;
};

}  // namespace vdr
