#pragma once

#include <vdr/renderer/change_request.hpp>
#include <vdr/util/mat4.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace vdr {

class LayerGroupBase;
class RenderCustomDrawableLayer;
class RenderTree;
class TransformState;
struct UpdateParameters;
namespace gfx {
class Context;
class DrawableBuilder;
class ShaderRegistry;
}  // namespace gfx

// Settings a delegate may keep between the drawables it builds in one update.
struct CustomDrawableDrawingOptions {
    std::array<float, 4> color{1, 1, 1, 1};
    float opacity = 1;
    float scale = 1;
    // Of an icon, 0..1 of its size.
    std::array<float, 2> anchor{0.5f, 0.5f};
    float lineWidth = 2;
    float angleDegrees = 0;
    std::int32_t subLayerIndex = 0;
    bool scaleWithMap = false;
    bool pitchWithMap = false;
    bool enableDepth = false;
    mat4 matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Everything a custom-drawable delegate needs to put drawables into its
// layer's own tile layer group during one update. Lives on the stack for that
// call only; render thread.
struct CustomDrawableToolkit {
    // Makes the layer's tile layer group on its first frame and queues its one add request.
    CustomDrawableToolkit(RenderCustomDrawableLayer& layer_, std::shared_ptr<LayerGroupBase>& layerGroup_,
                          gfx::ShaderRegistry& shaders_, gfx::Context& context_, const TransformState& state_,
                          const std::shared_ptr<UpdateParameters>& updateParameters_, const RenderTree& tree_,
                          UniqueChangeRequestVec& changes_);
    ~CustomDrawableToolkit();
    CustomDrawableToolkit(const CustomDrawableToolkit&) = delete;
    CustomDrawableToolkit& operator=(const CustomDrawableToolkit&) = delete;

    RenderCustomDrawableLayer& layer;
    std::shared_ptr<LayerGroupBase>& layerGroup;
    gfx::ShaderRegistry& shaders;
    gfx::Context& context;
    const TransformState& state;
    const std::shared_ptr<UpdateParameters>& updateParameters;
    const RenderTree& tree;
    UniqueChangeRequestVec& changes;
    std::unique_ptr<gfx::DrawableBuilder> currentBuilder;
    CustomDrawableDrawingOptions drawingOptions;
};

}  // namespace vdr
