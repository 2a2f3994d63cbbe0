#include <vdr/renderer/change_request.hpp>

#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/render_target.hpp>
#include <vdr/renderer/render_tree_source.hpp>

#include <new>
#include <vector>

namespace vdr {

namespace {

// A layer switched off and on again within one frame (its source comes after another) queues a removal and an
// addition of its group every frame; the blocks of those requests are kept on the thread that frees them.
constexpr std::size_t blockSize = sizeof(AddLayerGroupRequest);
static_assert(sizeof(RemoveLayerGroupRequest) == blockSize);
constexpr std::size_t keptBlocks = 1024;

// 0 before the thread's blocks are made, 1 while they live, 2 once they went with the thread.
thread_local int blocksState = 0;

struct RequestBlocks {
    RequestBlocks() {
        free.reserve(keptBlocks);
        blocksState = 1;
    }
    ~RequestBlocks() {
        blocksState = 2;
        for (void* block : free)
            ::operator delete(block);
    }
    std::vector<void*> free;
};

RequestBlocks* requestBlocks() {
    if (blocksState == 2)
        return nullptr;
    thread_local RequestBlocks blocks;
    return &blocks;
}

void* takeBlock(std::size_t size) {
    RequestBlocks* blocks = size == blockSize ? requestBlocks() : nullptr;
    if (!blocks || blocks->free.empty())
        return ::operator new(size);
    void* block = blocks->free.back();
    blocks->free.pop_back();
    return block;
}

void giveBlock(void* block) noexcept {
    if (!block)
        return;
    RequestBlocks* blocks = requestBlocks();
    if (blocks && blocks->free.size() < keptBlocks)
        blocks->free.push_back(block);
    else
        ::operator delete(block);
}

}  // namespace

void* AddLayerGroupRequest::operator new(std::size_t size) {
    return takeBlock(size);
}

void AddLayerGroupRequest::operator delete(void* block) noexcept {
    giveBlock(block);
}

void* RemoveLayerGroupRequest::operator new(std::size_t size) {
    return takeBlock(size);
}

void RemoveLayerGroupRequest::operator delete(void* block) noexcept {
    giveBlock(block);
}

void AddLayerGroupRequest::execute(RenderTreeSource& scene) {
    scene.addLayerGroup(std::move(group));
}

void RemoveLayerGroupRequest::execute(RenderTreeSource& scene) {
    scene.removeLayerGroup(group);
}

void UpdateLayerGroupIndexRequest::execute(RenderTreeSource& scene) {
    scene.updateLayerGroupIndex(group, newIndex);
}

void AddRenderTargetRequest::execute(RenderTreeSource& scene) {
    scene.addRenderTarget(std::move(target));
}

void RemoveRenderTargetRequest::execute(RenderTreeSource& scene) {
    scene.removeRenderTarget(target);
}

}  // namespace vdr
