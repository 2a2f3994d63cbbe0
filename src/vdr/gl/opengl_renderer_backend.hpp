#pragma once

#include <vdr/gfx/render_surface.hpp>
#include <vdr/gl/gl_renderer_backend.hpp>

namespace vdr::gl {

// The backend a Qt host renders through: GL entry points come from the current
// Qt OpenGL context, which the host has made current before every call. It is
// also the default surface: the host's framebuffer, or a framebuffer of its own
// around a texture the host gives. Only names it generated are ever deleted.
// Render thread only.
class OpenGLRendererBackend : public GlRendererBackend, public gfx::RenderSurface {
public:
    explicit OpenGLRendererBackend(gfx::ContextMode mode);
    ~OpenGLRendererBackend() override;

    gfx::RenderSurface& defaultSurface() override { return *this; }
    void updateAssumedState() override;
    GlProc getProcAddress(const char* name) override;

    // Draw into the host's framebuffer (0 only stores the size).
    void updateRenderer(Size size, GLuint framebuffer);
    // Draw into the host's texture; 0 releases the target.
    void setOpenGLRenderTarget(GLuint texture, Size size);
    GLuint colorTextureId() const { return colorTexture; }
    GLuint framebufferId() const { return framebuffer; }

protected:
    // Framebuffer 0 stands for the Qt context's default framebuffer object.
    GlFunctions resolveFunctions() override;
    void activate() override {}
    void deactivate() override {}

private:
    class SurfaceResource;

    bool hasCurrentContext() const;
    void deleteFramebuffer();
    void deleteColorTexture();
    void deleteDepthStencil();
    void attachDepthStencil(Size size);

    bool hasTargetTexture = false;
    GLuint framebuffer = 0;
    GLuint colorTexture = 0;
    GLuint depthStencil = 0;
    // Which of the three names this backend generated and so may delete.
    bool ownsFramebuffer = false;
    bool ownsColorTexture = false;
};

}  // namespace vdr::gl
