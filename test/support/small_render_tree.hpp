#pragma once

#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/render_tree.hpp>
#include <vdr/renderer/render_tree_source.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vdr::test {

// What a layer group saw of one visit.
struct GroupVisit {
    std::string what;
    std::int32_t layerIndex;
    RenderPass pass;
    std::int32_t currentLayer;
    float depthRangeSize;
};

// A layer group that notes every visit and can run a hook while rendering.
class NotingLayerGroup final : public LayerGroupBase {
public:
    NotingLayerGroup(std::int32_t index, std::vector<GroupVisit>& visits_)
        : LayerGroupBase(index, "group " + std::to_string(index)), visits(visits_) {}

    void runTweakers(const RenderTree&, FrameDrawContext& frame) override { note("tweak", frame); }
    void upload(gfx::UploadPass&) override { visits.push_back({"upload", getLayerIndex(), RenderPass::None, 0, 0}); }
    void render(FrameDrawContext& frame) override {
        note("render", frame);
        if (onRender)
            onRender(frame);
    }
    void postRender(FrameDrawContext& frame) override { note("postRender", frame); }

    std::function<void(FrameDrawContext&)> onRender;

private:
    void note(const char* what, const FrameDrawContext& frame) {
        visits.push_back({what, getLayerIndex(), frame.pass, frame.currentLayer, frame.depthRangeSize});
    }
    std::vector<GroupVisit>& visits;
};

class SmallRenderTree final : public RenderTree {
public:
    using RenderTree::RenderTree;
    RenderItems getSourceRenderItems() const override { return {}; }
    RenderItems getLayerRenderItems() const override { return {}; }
};

// A render scene of a fixed set of layer groups whose trees carry `parameters`;
// with `treeless` set it makes no tree, as a still image before its data loads.
class SmallScene final : public RenderTreeSource {
public:
    std::unique_ptr<RenderTree> createRenderTree(const std::shared_ptr<UpdateParameters>&) override {
        if (treeless)
            return nullptr;
        return std::make_unique<SmallRenderTree>(parameters);
    }
    const LayerGroups& layerGroups() const override { return groups; }

    NotingLayerGroup& addGroup(std::int32_t index) {
        auto group = std::make_shared<NotingLayerGroup>(index, visits);
        groups[index] = group;
        return *group;
    }

    RenderTreeParameters parameters;
    bool treeless = false;
    LayerGroups groups;
    std::vector<GroupVisit> visits;
};

}  // namespace vdr::test
