#include <vdr/gfx/renderer_backend.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/gfx/context.hpp>
#include <vdr/util/unique_id.hpp>

namespace vdr::gfx {

RendererBackend::RendererBackend(ContextMode mode)
    : id(util::nextUniqueId()), contextMode(mode), threadPool{id, Scheduler::background()} {}

RendererBackend::~RendererBackend() {
    // The context's teardown still runs work under the tag, so it goes before the pool share.
    context.reset();
    threadPool.scheduler.reset();
}

Context& RendererBackend::obtainContext() {
    std::lock_guard lock(contextMutex);
    if (!context) {
        context = makeContext();
    }
    return *context;
}

void RendererBackend::destroyContext() {
    std::lock_guard lock(contextMutex);
    context.reset();
}

}  // namespace vdr::gfx
