/*
 * Keeps a per-thread chain of nested scopes, linked by prior and next, with the innermost one in a
 * slot. Entering a scope releases an activated outer backend that differs before taking its own;
 * leaving releases its own first, then lets the outer scope activate again.
 */
#include <vdr/gfx/backend_scope.hpp>

#include <vdr/gfx/renderer_backend.hpp>
#include <vdr/util/per_thread_value.hpp>

namespace vdr::gfx {

namespace {

util::PerThreadValue& currentScope() {
    static util::PerThreadValue slot;
    return slot;
}

}  // namespace

ActiveBackendScope::ActiveBackendScope(RendererBackend& backend_, bool activating_)
    : prior(static_cast<ActiveBackendScope*>(currentScope().get())), backend(backend_), activating(activating_) {
    if (prior) {
        prior->next = this;
        if (prior->activated && &prior->backend != &backend) {
            prior->backend.deactivate();
            prior->activated = false;
        }
    }
    // The prior link and the outer scope's release must come first, because activate() compares
    // neighbouring backends.
    activate();
    currentScope().set(this);
}

ActiveBackendScope::~ActiveBackendScope() {
    if (activated) {
        if (!(next && &next->backend == &backend))
            backend.deactivate();
        activated = false;
    }
    if (prior) {
        prior->activate();
        currentScope().set(prior);
        prior->next = nullptr;
    } else {
        currentScope().set(nullptr);
    }
}

void ActiveBackendScope::activate() {
    if (!activating || activated)
        return;
    // A neighbour with the same backend already holds the activation, so taking it again here
    // would unbalance the deactivate calls.
    const bool priorSame = prior && &prior->backend == &backend;
    const bool nextSame = next && &next->backend == &backend;
    if (priorSame || nextSame)
        return;
    backend.activate();
    activated = true;
}

}  // namespace vdr::gfx
