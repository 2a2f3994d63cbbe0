#pragma once

namespace vdr::gfx {

class RendererBackend;

// Makes a backend current on this thread for the length of a scope. Scopes nest
// strictly and live on the stack; an inner scope of the same backend leaves the
// activation to the outer one, an inner scope of another backend suspends it.
class ActiveBackendScope {
public:
    // Not activating: the caller guarantees the backend is usable already.
    explicit ActiveBackendScope(RendererBackend& backend, bool activating = true);
    ~ActiveBackendScope();
    ActiveBackendScope(const ActiveBackendScope&) = delete;
    ActiveBackendScope& operator=(const ActiveBackendScope&) = delete;

private:
    void activate();

    ActiveBackendScope* const prior;
    ActiveBackendScope* next = nullptr;
    RendererBackend& backend;
    const bool activating;
    bool activated = false;
};

}  // namespace vdr::gfx
