#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vdr {

class LayerGroupBase;
class RenderTarget;
class RenderTreeSource;

// A change to the scene's layer groups or render targets that a render layer
// queues during its update; the scene executes the batch before the groups
// upload, so its maps stay put while layers run. Render thread only.
class ChangeRequest {
public:
    virtual ~ChangeRequest() = default;
    virtual void execute(RenderTreeSource& scene) = 0;
};

using UniqueChangeRequest = std::unique_ptr<ChangeRequest>;
using UniqueChangeRequestVec = std::vector<UniqueChangeRequest>;

class AddLayerGroupRequest final : public ChangeRequest {
public:
    explicit AddLayerGroupRequest(std::shared_ptr<LayerGroupBase> group_) : group(std::move(group_)) {}
    void execute(RenderTreeSource& scene) override;

    // From blocks the thread keeps (change_request.cpp).
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

private:
    std::shared_ptr<LayerGroupBase> group;
};

class RemoveLayerGroupRequest final : public ChangeRequest {
public:
    explicit RemoveLayerGroupRequest(std::shared_ptr<LayerGroupBase> group_) : group(std::move(group_)) {}
    void execute(RenderTreeSource& scene) override;

    // From blocks the thread keeps (change_request.cpp).
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

private:
    std::shared_ptr<LayerGroupBase> group;
};

class UpdateLayerGroupIndexRequest final : public ChangeRequest {
public:
    UpdateLayerGroupIndexRequest(std::shared_ptr<LayerGroupBase> group_, std::int32_t newIndex_)
        : group(std::move(group_)), newIndex(newIndex_) {}
    void execute(RenderTreeSource& scene) override;

private:
    std::shared_ptr<LayerGroupBase> group;
    std::int32_t newIndex;
};

class AddRenderTargetRequest final : public ChangeRequest {
public:
    explicit AddRenderTargetRequest(std::shared_ptr<RenderTarget> target_) : target(std::move(target_)) {}
    void execute(RenderTreeSource& scene) override;

private:
    std::shared_ptr<RenderTarget> target;
};

class RemoveRenderTargetRequest final : public ChangeRequest {
public:
    explicit RemoveRenderTargetRequest(std::shared_ptr<RenderTarget> target_) : target(std::move(target_)) {}
    void execute(RenderTreeSource& scene) override;

private:
    std::shared_ptr<RenderTarget> target;
};

}  // namespace vdr
