#pragma once

#include <vdr/gfx/uniform_buffer.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/layer_tweaker.hpp>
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

// Uniform blocks that bind nothing, for groups that never reach GL.
class InertUniformBufferArray final : public gfx::UniformBufferArray {
public:
    void bind() override {}
    std::unique_ptr<gfx::UniformBuffer> copy(const gfx::UniformBuffer&) override { return nullptr; }
};

// A layer group that notes every visit and can run a hook while rendering; its
// own tweaker notes the tweaker runs.
class NotingLayerGroup final : public LayerGroupBase {
public:
    NotingLayerGroup(std::int32_t index, std::vector<GroupVisit>& visits_)
        : LayerGroupBase(Kind::Plain, index, "group " + std::to_string(index)),
          visits(visits_),
          tweaker(std::make_shared<Tweaker>(*this)) {
        attachTweaker(tweaker);
    }

    std::size_t getDrawableCount() const override { return 0; }
    std::size_t clearDrawables() override { return 0; }
    gfx::UniformBufferArray& getUniformBuffers() override { return uniforms; }
    const gfx::UniformBufferArray& getUniformBuffers() const override { return uniforms; }
    void upload(gfx::UploadPass&) override { visits.push_back({"upload", getLayerIndex(), RenderPass::None, 0, 0}); }
    void render(RenderTreeSource&, FrameDrawContext& frame) override {
        note("render", frame);
        if (onRender)
            onRender(frame);
    }
    void postRender(RenderTreeSource&, FrameDrawContext& frame) override { note("postRender", frame); }

    std::function<void(FrameDrawContext&)> onRender;

private:
    class Tweaker final : public LayerTweaker {
    public:
        explicit Tweaker(NotingLayerGroup& group_) : group(group_) {}
        void execute(LayerGroupBase&, const FrameDrawContext& frame) override { group.note("tweak", frame); }

    private:
        NotingLayerGroup& group;
    };

    void note(const char* what, const FrameDrawContext& frame) {
        visits.push_back({what, getLayerIndex(), frame.pass, frame.currentLayer, frame.depthRangeSize});
    }
    std::vector<GroupVisit>& visits;
    InertUniformBufferArray uniforms;
    std::shared_ptr<Tweaker> tweaker;
};

class SmallRenderTree final : public RenderTree {
public:
    using RenderTree::RenderTree;
    const RenderItems& getSourceRenderItems() const override { return noItems(); }
    const RenderItems& getLayerRenderItems() const override { return noItems(); }
};

// A render scene of a fixed set of layer groups whose trees carry `parameters`;
// with `treeless` set it makes no tree, as a still image before its data loads.
class SmallScene final : public RenderTreeSource {
public:
    std::unique_ptr<RenderTree> createRenderTree(const std::shared_ptr<UpdateParameters>&,
                                                 const std::shared_ptr<PackedTextureAtlas>&) override {
        if (treeless)
            return nullptr;
        return std::make_unique<SmallRenderTree>(parameters);
    }
    // Where a test's render layers would queue their changes.
    void updateLayers(gfx::ShaderRegistry&, gfx::Context&, const TransformState&,
                      const std::shared_ptr<UpdateParameters>&, const RenderTree&) override {
        if (onUpdateLayers)
            onUpdateLayers(*this);
    }

    NotingLayerGroup& addGroup(std::int32_t index) {
        auto group = std::make_shared<NotingLayerGroup>(index, visits);
        addLayerGroup(group);
        return *group;
    }

    std::function<void(SmallScene&)> onUpdateLayers;
    RenderTreeParameters parameters;
    bool treeless = false;
    std::vector<GroupVisit> visits;
};

}  // namespace vdr::test
