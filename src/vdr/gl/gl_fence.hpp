#pragma once

#include <vdr/gl/types.hpp>

namespace vdr::gl {

class GlContext;

// One frame's GPU fence, shared by the context and the uniform buffer allocator.
class GlFence {
public:
    explicit GlFence(GlContext& context);
    ~GlFence();
    GlFence(const GlFence&) = delete;
    GlFence& operator=(const GlFence&) = delete;

    void insert();
    // False before insert; throws when GL fails the wait.
    bool isSignaled() const;
    bool isInserted() const { return sync != nullptr; }

private:
    GlContext& context;
    GLsync sync = nullptr;
};

}  // namespace vdr::gl
