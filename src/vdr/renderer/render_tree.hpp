#pragma once

#include <vdr/renderer/render_light.hpp>
#include <vdr/renderer/render_pass.hpp>
#include <vdr/util/color.hpp>
#include <vdr/util/map_mode.hpp>
#include <vdr/util/transform_state.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vdr {

class DashPatternAtlas;
class FillPatternAtlas;
class TileLayerGroup;
struct FrameDrawContext;
namespace gfx {
class UploadPass;
}  // namespace gfx

struct RenderTreeParameters {
    TransformState transformState;
    MapMode mapMode = MapMode::Continuous;
    std::uint32_t debugOptions = 0;
    std::int64_t timePoint = 0;
    ResolvedLight evaluatedLight;
    bool has3D = false;
    float opaquePassCutoff = 0;
    Color backgroundColor{0, 0, 0, 1};
    float symbolFadeChange = 0;
    bool needsRepaint = false;
    bool loaded = false;
    bool placementChanged = false;
};

// A source or a layer of the frame: uploads its data and, for layers that draw
// themselves, draws in the passes it names.
class RenderItem {
public:
    virtual ~RenderItem() = default;
    virtual void upload(gfx::UploadPass& pass) const = 0;
    virtual bool hasRenderPass(RenderPass pass) const { return false; }
    virtual void render(FrameDrawContext& frame) const {}
    virtual std::string getName() const { return {}; }
    // Source items keep the tile debug drawables of their tiles in these groups, by debug kind.
    using DebugLayerGroups = std::map<std::int32_t, std::shared_ptr<TileLayerGroup>>;
    virtual void updateDebugDrawables(DebugLayerGroups& groups, FrameDrawContext& frame) const {}
};

using RenderItems = std::vector<std::reference_wrapper<const RenderItem>>;

// One frame's result of the render scene; lives for that frame.
class RenderTree {
public:
    explicit RenderTree(RenderTreeParameters parameters_) : parameters(std::move(parameters_)) {}
    virtual ~RenderTree() = default;

    virtual void prepare() {}
    virtual const RenderItems& getSourceRenderItems() const = 0;
    // In layer index order.
    virtual const RenderItems& getLayerRenderItems() const = 0;
    virtual DashPatternAtlas* getDashPatternAtlas() const { return nullptr; }
    virtual FillPatternAtlas* getFillPatternAtlas() const { return nullptr; }

    const RenderTreeParameters& getParameters() const { return parameters; }
    // monotonicSeconds when the scene started building the tree.
    double startTime = 0;

protected:
    // What a tree without items of a kind hands out.
    static const RenderItems& noItems() {
        static const RenderItems none;
        return none;
    }

    RenderTreeParameters parameters;
};

}  // namespace vdr
