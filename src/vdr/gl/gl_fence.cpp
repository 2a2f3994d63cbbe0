/*
 * Tracks whether the GPU has finished the commands issued before a chosen point. insert places a
 * sync object in the command stream, and isSignaled polls it later without blocking. The object
 * may be inserted again for reuse, which drops the earlier sync. GL is reached through the
 * context's function table, so the context must outlive the fence, including its destructor.
 */
#include <vdr/gl/gl_fence.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>

#include <stdexcept>

namespace vdr::gl {

GlFence::GlFence(GlContext& context_) : context(context_) {}

GlFence::~GlFence() {
    if (sync)
        context.functions().glDeleteSync(sync);
}

// Marks the current point in the command stream, so it belongs after the commands whose completion
// matters. Commands issued later are not covered.
void GlFence::insert() {
    // The handle is about to be overwritten, so the old sync object is released first or it would
    // leak.
    if (sync)
        context.functions().glDeleteSync(sync);
    // ES 3.0 accepts only this condition, with flags of zero. glFenceSync returns null on failure,
    // which leaves the fence looking as if it had not been inserted.
    sync = context.functions().glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

bool GlFence::isSignaled() const {
    // Waiting on a null sync is a GL error and would end in the throw below, so a fence that was
    // not inserted just reports false.
    if (!sync)
        return false;
    // A timeout of zero makes this a poll. The flush bit matters: without it the fence command
    // could stay in a queue that is not yet submitted, and repeated polling might never see it
    // signal.
    switch (context.functions().glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 0)) {
        case GL_ALREADY_SIGNALED:
        case GL_CONDITION_SATISFIED:
            return true;
        case GL_TIMEOUT_EXPIRED:
            return false;
        // GL_WAIT_FAILED lands here. It is thrown rather than reported as false, since a caller
        // polling until true would otherwise loop forever.
        default:
            throw std::runtime_error("glClientWaitSync failed. " + context.checkError());
    }
}

}  // namespace vdr::gl
