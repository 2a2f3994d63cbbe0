#pragma once

#include <vdr/actor/mailbox.hpp>

#include <memory>

namespace vdr {

class RendererObserver;
struct UpdateParameters;

// What the engine map needs of whoever owns its renderer.
class RendererFrontend {
public:
    virtual ~RendererFrontend() = default;

    // Drops the renderer; the map calls it first when it is destroyed.
    virtual void reset() = 0;
    // Called once, at the map's construction; renderer events must then reach the observer on the map thread.
    virtual void setObserver(RendererObserver& observer) = 0;
    // The newest parameters for the next frame; keeps only the latest and schedules a frame. Map thread.
    virtual void update(std::shared_ptr<UpdateParameters> parameters) = 0;
    // The share of the worker pool that the style's workers use; asked once, at construction.
    virtual TaggedScheduler getThreadPool() = 0;
};

}  // namespace vdr
