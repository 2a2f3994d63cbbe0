#pragma once

#include <memory>

namespace vdr::gl {

class GlFence;

// Sub-allocates uniform blocks from shared GL buffers and reuses a buffer only
// after the fence of the frame that emptied it has signalled. Pages arrive with
// the uniform buffers; until then it keeps the fence of the latest reclaim.
class GlUniformBufferAllocator {
public:
    // Called on every fifth frame with that frame's fence.
    void defragment(const std::shared_ptr<GlFence>& frameFence) { fence = frameFence; }
    const std::shared_ptr<GlFence>& reclaimFence() const { return fence; }

private:
    std::shared_ptr<GlFence> fence;
};

}  // namespace vdr::gl
