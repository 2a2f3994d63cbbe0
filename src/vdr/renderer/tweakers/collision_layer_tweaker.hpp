#pragma once

#include <vdr/gfx/drawable.hpp>
#include <vdr/renderer/tweakers/evaluated_layer_tweaker.hpp>

#include <array>
#include <cstdint>

namespace vdr {

// The translation of the symbols whose collision shapes the drawable shows.
class CollisionDrawableData final : public gfx::DrawableData {
public:
    CollisionDrawableData(std::array<float, 2> translate_, std::uint8_t translateAnchor_)
        : translate(translate_), translateAnchor(translateAnchor_) {}
    const std::array<float, 2> translate;
    // 0 map, 1 viewport.
    const std::uint8_t translateAnchor;
};

struct CollisionDrawableUBO {
    std::array<float, 16> matrix;
};
static_assert(sizeof(CollisionDrawableUBO) == 64);

struct CollisionTilePropsUBO {
    std::array<float, 2> extrudeScale;
    float overscaleFactor;
    float pad1;
};
static_assert(sizeof(CollisionTilePropsUBO) == 16);

// Places the debug boxes and circles of symbol collision shapes.
class CollisionLayerTweaker final : public EvaluatedLayerTweaker {
public:
    static constexpr std::size_t drawableSlot = 1;
    static constexpr std::size_t tilePropsSlot = 3;

    using EvaluatedLayerTweaker::EvaluatedLayerTweaker;
    ~CollisionLayerTweaker() override;

    void execute(LayerGroupBase& group, const FrameDrawContext& frame) override;
};

}  // namespace vdr
