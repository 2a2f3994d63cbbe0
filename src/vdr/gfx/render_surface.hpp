#pragma once

#include <vdr/util/size.hpp>

#include <memory>

namespace vdr::gfx {

class RenderSurfaceResource {
public:
    virtual ~RenderSurfaceResource() = default;
    // Makes this surface the draw target.
    virtual void bind() = 0;
    virtual void swap() {}
};

// What a frame is drawn into: the host's framebuffer or an offscreen texture.
class RenderSurface {
public:
    explicit RenderSurface(Size size_ = {}) : size(size_) {}
    virtual ~RenderSurface() = default;
    RenderSurface(const RenderSurface&) = delete;
    RenderSurface& operator=(const RenderSurface&) = delete;

    virtual void wait() {}

    Size getSize() const { return size; }
    RenderSurfaceResource& getResource() { return *resource; }

protected:
    Size size;
    std::unique_ptr<RenderSurfaceResource> resource;
};

}  // namespace vdr::gfx
