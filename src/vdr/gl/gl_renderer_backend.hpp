#pragma once

#include <vdr/gfx/renderer_backend.hpp>
#include <vdr/gl/gl_functions.hpp>
#include <vdr/gl/types.hpp>
#include <vdr/util/size.hpp>

#include <cstdint>

namespace vdr::gl {

class GlContext;

// A renderer backend on OpenGL ES; its subclass says where GL entry points come
// from and what the host left bound. Render thread only.
class GlRendererBackend : public gfx::RendererBackend {
public:
    explicit GlRendererBackend(gfx::ContextMode mode);
    ~GlRendererBackend() override;

    // Records in the context's cache what the host left bound.
    virtual void updateAssumedState() = 0;
    // Null when the implementation lacks the function.
    virtual GlProc getProcAddress(const char* name) = 0;

    GlContext& getGlContext();

    // The 29 built-in shader groups, then the clipping-mask program.
    void registerShaders(gfx::ShaderRegistry& registry, const gfx::ShaderBuildParameters& parameters) override;

    // These record or set the cache's framebuffer binding and viewport, making the context first.
    void recordFramebufferBinding(GLuint framebuffer);
    void recordViewport(std::int32_t x, std::int32_t y, Size size);
    void bindFramebuffer(GLuint framebuffer);
    void applyViewport(std::int32_t x, std::int32_t y, Size size);

protected:
    std::unique_ptr<gfx::Context> makeContext() override;
    // The table the context will call, looked up through getProcAddress.
    virtual GlFunctions resolveFunctions();
};

}  // namespace vdr::gl
