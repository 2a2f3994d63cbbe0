#pragma once

#include <vdr/actor/mailbox.hpp>

#include <vdr/gfx/types.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

namespace vdr {
class Scheduler;
}  // namespace vdr

namespace vdr::gfx {

class Context;
class RenderSurface;
class ShaderBuildParameters;
class ShaderRegistry;

// The pool under one owner's tag, so that owner can wait for, and run, exactly its own work.
using TaggedScheduler = vdr::TaggedScheduler;

// How the renderer reaches a graphics API: owns its one context, made on first
// use, and names the surface frames are drawn into. Render thread only; the
// context is made once even when first asked for from several threads.
class RendererBackend {
public:
    explicit RendererBackend(ContextMode mode);
    virtual ~RendererBackend();
    RendererBackend(const RendererBackend&) = delete;
    RendererBackend& operator=(const RendererBackend&) = delete;

    virtual RenderSurface& defaultSurface() = 0;
    // Fills the registry with the backend's shader groups and stand-alone programs.
    virtual void registerShaders(ShaderRegistry& registry, const ShaderBuildParameters& parameters) = 0;

    // Makes the context on the first call; a throwing makeContext is tried again next time.
    Context& obtainContext();

    std::uint64_t getId() const { return id; }
    ContextMode getContextMode() const { return contextMode; }
    const TaggedScheduler& getThreadPool() const { return threadPool; }

protected:
    virtual std::unique_ptr<Context> makeContext() = 0;
    // Nothing more to do for a backend whose host makes its context current.
    virtual void activate() = 0;
    virtual void deactivate() = 0;

    // Ends the context while the subclass's parts still exist.
    void destroyContext();

private:
    friend class ActiveBackendScope;

    const std::uint64_t id;
    std::unique_ptr<Context> context;
    const ContextMode contextMode;
    // Not std::call_once: a call_once whose function throws never lets the next
    // caller in under ThreadSanitizer, nor with every C library.
    std::mutex contextMutex;
    TaggedScheduler threadPool;
};

}  // namespace vdr::gfx
