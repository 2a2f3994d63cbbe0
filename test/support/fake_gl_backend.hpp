/*
 * Joins a renderer backend and its own default surface in one object that gets its GL entry points
 * from a FakeGlFunctions. The surface's resource goes back through the backend to bind framebuffer
 * 0 and set the viewport, while context activation is merely counted. The fake is held by
 * reference and must outlive the backend.
 */
#pragma once

#include "support/fake_gl_functions.hpp"

#include <vdr/gfx/render_surface.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_renderer_backend.hpp>

#include <memory>

namespace vdr::test {

// A GL backend over the recording table, drawing into "host" framebuffer 0.
class FakeGlBackend final : public gl::GlRendererBackend, public gfx::RenderSurface {
public:
    explicit FakeGlBackend(FakeGlFunctions& fake_, gfx::ContextMode mode = gfx::ContextMode::Unique,
                           Size size_ = {64, 48})
        : GlRendererBackend(mode), gfx::RenderSurface(size_), fake(fake_) {
        resource = std::make_unique<Resource>(*this);
    }

    gfx::RenderSurface& defaultSurface() override { return *this; }
    void updateAssumedState() override {
        // Neither value matches what the resource's bind asks for: framebuffer 0xFFFFFFFF against
        // 0, viewport origin 1, 1 against 0, 0.
        recordFramebufferBinding(0xFFFFFFFF);
        recordViewport(1, 1, getSize());
    }
    gl::GlProc getProcAddress(const char* name) override { return fake.procAddress(name); }

    int activations = 0;
    int deactivations = 0;

protected:
    void activate() override { activations++; }
    void deactivate() override { deactivations++; }

private:
    class Resource final : public gfx::RenderSurfaceResource {
    public:
        explicit Resource(FakeGlBackend& backend_) : backend(backend_) {}
        void bind() override {
            backend.bindFramebuffer(0);
            backend.applyViewport(0, 0, backend.getSize());
        }

    private:
        FakeGlBackend& backend;
    };

    FakeGlFunctions& fake;
};

}  // namespace vdr::test
