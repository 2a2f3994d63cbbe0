#pragma once

#include <vdr/gfx/render_surface.hpp>
#include <vdr/gl/gl_renderer_backend.hpp>

#include <QObject>
#include <QPointer>

class QOpenGLContext;
class QSurface;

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

    // While it lives, no Qt OpenGL context is current on the thread unless it
    // sees this backend's objects: GL names are per context, so deleting ours
    // with another map's context current would delete that map's objects. The
    // context it took away is current again at its end.
    class ForeignContextPause {
    public:
        ForeignContextPause(const ForeignContextPause&) = delete;
        ForeignContextPause& operator=(const ForeignContextPause&) = delete;
        ~ForeignContextPause();

    private:
        friend class OpenGLRendererBackend;
        ForeignContextPause(QOpenGLContext* context_, QSurface* surface_) : context(context_), surface(surface_) {}

        QOpenGLContext* context;
        QSurface* surface;
    };
    // For the teardown of the backend and of the renderer drawing through it.
    ForeignContextPause pauseForeignContext() const;

protected:
    // Remembers the Qt context the objects are made in.
    std::unique_ptr<gfx::Context> makeContext() override;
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
    // The size itself, or no area when a side exceeds the largest texture or
    // renderbuffer the driver allows (some drivers crash rather than refuse).
    Size withinDriverLimits(Size size);

    QPointer<QObject> ownContext;
    bool contextMade = false;
    bool hasTargetTexture = false;
    GLuint framebuffer = 0;
    GLuint colorTexture = 0;
    GLuint depthStencil = 0;
    // The sizes the colour texture and the depth-stencil storage were made at: a host that hands over its
    // framebuffer every frame keeps them while the size stays.
    Size colorTextureSize;
    Size depthStencilSize;
    // The driver's largest renderbuffer side; -1 until asked.
    GLint largestRenderbuffer = -1;
    // Which of the three names this backend generated and so may delete.
    bool ownsFramebuffer = false;
    bool ownsColorTexture = false;
};

}  // namespace vdr::gl
