/*
 * Connects the GL renderer to whichever Qt OpenGL context is current and to the framebuffer it
 * draws into. That framebuffer is either handed over by the host through updateRenderer() or built
 * here around a host texture by setOpenGLRenderTarget(). Both paths share one set of GL names, and
 * the ownership flags decide whether a name is deleted or merely forgotten when it is replaced.
 * Creating and deleting GL objects needs a current context, so the entry points test for one
 * first. Setup uses raw GL calls, after which the state cache is marked dirty.
 */
#include <vdr/gl/opengl_renderer_backend.hpp>

#include <vdr/gl/gl_context.hpp>

#include <algorithm>
#include <limits>

#include <QDebug>
#include <QOpenGLContext>
#include <QtGlobal>

#include <vdr/gl/enums.hpp>

namespace vdr::gl {

class OpenGLRendererBackend::SurfaceResource final : public gfx::RenderSurfaceResource {
public:
    explicit SurfaceResource(OpenGLRendererBackend& backend_) : backend(backend_) {}

    // Leaves the clearing to the draw pass: a clear here would wipe what the
    // host drew in a shared context, and it would change the clear colour
    // behind the state cache.
    void bind() override {
        if (backend.hasCurrentContext())
            backend.bindFramebuffer(backend.framebuffer);
        backend.applyViewport(0, 0, backend.getSize());
        // A scissor test left on by the host would clip the draw pass, its clear included.
        if (backend.hasCurrentContext())
            backend.getGlContext().state().setScissorTest(false);
    }

private:
    OpenGLRendererBackend& backend;
};

OpenGLRendererBackend::OpenGLRendererBackend(gfx::ContextMode mode) : GlRendererBackend(mode) {
    resource = std::make_unique<SurfaceResource>(*this);
}

// GL names can only be deleted through a current context, so without one the deletions are
// skipped.
OpenGLRendererBackend::~OpenGLRendererBackend() {
    if (hasCurrentContext()) {
        deleteDepthStencil();
        deleteColorTexture();
        deleteFramebuffer();
    }
    resource.reset();
}

// Remembers the Qt context that is current now as the renderer's own; pauseForeignContext() later
// compares against it.
std::unique_ptr<gfx::Context> OpenGLRendererBackend::makeContext() {
    auto context = GlRendererBackend::makeContext();
    ownContext = QOpenGLContext::currentContext();
    // Kept apart from ownContext, whose null alone could not tell a context that was never made
    // from one that has since been destroyed.
    contextMade = true;
    return context;
}

// Releases a current context that shares nothing with the renderer's own, and returns a guard that
// makes it current again when destroyed. With no current context, none made yet, or one that
// shares objects, the guard is empty and nothing changes.
OpenGLRendererBackend::ForeignContextPause OpenGLRendererBackend::pauseForeignContext() const {
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current || !contextMade)
        return ForeignContextPause(nullptr, nullptr);
    // A context that is gone took its objects with it: any current one is another's.
    auto* own = qobject_cast<QOpenGLContext*>(ownContext.data());
    if (own && (own == current || QOpenGLContext::areSharing(own, current)))
        return ForeignContextPause(nullptr, nullptr);
    // Read before doneCurrent(), after which the context no longer reports its surface.
    QSurface* surface = current->surface();
    current->doneCurrent();
    return ForeignContextPause(current, surface);
}

OpenGLRendererBackend::ForeignContextPause::~ForeignContextPause() {
    if (context)
        context->makeCurrent(surface);
}

bool OpenGLRendererBackend::hasCurrentContext() const {
    return QOpenGLContext::currentContext() != nullptr;
}

GlProc OpenGLRendererBackend::getProcAddress(const char* name) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? context->getProcAddress(name) : nullptr;
}

GlFunctions OpenGLRendererBackend::resolveFunctions() {
    GlFunctions functions = GlRendererBackend::resolveFunctions();
    // Asked on each call rather than stored, because in Qt the default framebuffer depends on the
    // current surface and need not be 0.
    functions.defaultFramebufferObject = [] {
        QOpenGLContext* context = QOpenGLContext::currentContext();
        return context ? GLuint(context->defaultFramebufferObject()) : GLuint(0);
    };
    return functions;
}

void OpenGLRendererBackend::updateAssumedState() {
    recordFramebufferBinding(0xFFFFFFFF);
    // The origin recorded here is (1, 1) while bind() asks for (0, 0), so the two viewports differ
    // whatever the size.
    recordViewport(1, 1, getSize());
}

// Deletes only a framebuffer made here; a host's is just forgotten. An owned one needs a current
// context.
void OpenGLRendererBackend::deleteFramebuffer() {
    if (framebuffer != 0 && ownsFramebuffer)
        getGlContext().functions().glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    ownsFramebuffer = false;
}

void OpenGLRendererBackend::deleteColorTexture() {
    if (colorTexture != 0 && ownsColorTexture)
        getGlContext().functions().glDeleteTextures(1, &colorTexture);
    colorTexture = 0;
    ownsColorTexture = false;
    // Without a size, updateRenderer() cannot mistake a later texture for one it may reuse.
    colorTextureSize = {};
}

// Needs no ownership flag: this renderbuffer is only ever generated by attachDepthStencil().
void OpenGLRendererBackend::deleteDepthStencil() {
    if (depthStencil != 0)
        getGlContext().functions().glDeleteRenderbuffers(1, &depthStencil);
    depthStencil = 0;
    depthStencilSize = {};
}

// Works on the framebuffer bound to GL_FRAMEBUFFER, so the caller binds it first. Storage is
// reallocated only when the size changes, but the attaching is repeated because the framebuffer
// may be a different one.
void OpenGLRendererBackend::attachDepthStencil(Size size_) {
    const auto& gl = getGlContext().functions();
    if (depthStencil == 0)
        gl.glGenRenderbuffers(1, &depthStencil);
    if (depthStencilSize != size_) {
        gl.glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
        gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(size_.width),
                                 static_cast<GLsizei>(size_.height));
        depthStencilSize = size_;
    }
    // One packed buffer holds 24 depth bits and 8 stencil bits, so it serves both attachment
    // points.
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
}

// Returns the wanted size unchanged or, if either side is too long, an empty size; it never scales
// down. With limits of 16384 for textures and 8192 for renderbuffers, 8192 by 100 passes and 8193
// by 100 gives an empty size.
Size OpenGLRendererBackend::withinDriverLimits(Size wanted) {
    if (wanted.isEmpty() || !hasCurrentContext())
        return wanted;
    auto& context = getGlContext();
    // Asked once: the host hands its framebuffer over every frame, and a query can stall the driver.
    if (largestRenderbuffer < 0) {
        // Negative means not asked yet. Setting 0 first means a query that writes nothing reads as
        // no limit and is not repeated.
        largestRenderbuffer = 0;
        context.functions().glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largestRenderbuffer);
    }
    const GLint renderbuffer = largestRenderbuffer;
    // A limit the driver does not tell (0) limits nothing.
    std::uint32_t largest = std::numeric_limits<std::uint32_t>::max();
    // Colour lives in a texture and depth in a renderbuffer of the same size, so the smaller limit
    // governs both.
    if (context.maxTextureSize() > 0)
        largest = context.maxTextureSize();
    if (renderbuffer > 0)
        largest = std::min(largest, std::uint32_t(renderbuffer));
    if (wanted.width <= largest && wanted.height <= largest)
        return wanted;
    qWarning() << "OpenGLRendererBackend: a framebuffer of" << wanted.width << "by" << wanted.height
               << "pixels exceeds the driver's largest of" << largest << "; nothing is drawn";
    return {};
}

// Adopts the host's framebuffer and completes it with the attachments it lacks. A zero name
// updates only the size; without a context, the name is kept too but no attachment is made.
void OpenGLRendererBackend::updateRenderer(Size size_, GLuint fb) {
    size = size_;
    if (fb == 0)
        return;
    // A framebuffer left from setOpenGLRenderTarget() is deleted before its name is overwritten
    // and lost.
    if (fb != framebuffer && ownsFramebuffer && hasCurrentContext())
        deleteFramebuffer();
    framebuffer = fb;
    ownsFramebuffer = false;
    if (!hasCurrentContext())
        return;
    size = withinDriverLimits(size);
    if (size.isEmpty())
        return;

    auto& context = getGlContext();
    const auto& gl = context.functions();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    GLint attached = 0;
    gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    // With a target texture set, whatever the host attached is drawn into as it stands. Returning
    // here skips the clear below, so its pixels survive.
    if (hasTargetTexture && attached != 0) {
        if (colorTexture != static_cast<GLuint>(attached)) {
            // Also drops the ownership flag, so the attached name taken over next is never deleted
            // from here.
            deleteColorTexture();
            colorTexture = static_cast<GLuint>(attached);
        }
        attachDepthStencil(size);
        context.state().markAllDirty();
        return;
    }
    if (ownsColorTexture && colorTexture != 0 && static_cast<GLuint>(attached) == colorTexture &&
        colorTextureSize == size) {
        // The texture made for this framebuffer at this size is still attached: a new one every frame
        // would only reallocate and re-wrap the same pixels.
        attachDepthStencil(size);
    } else {
        // Reached on first use, after a resize such as 800 by 600 to 801 by 600, or when something
        // else is attached.
        deleteColorTexture();
        gl.glGenTextures(1, &colorTexture);
        colorTextureSize = size;
        ownsColorTexture = true;
        gl.glBindTexture(GL_TEXTURE_2D, colorTexture);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height),
                        0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The texture has a single level, and GL's default minifying filter expects mipmaps,
        // without which sampling would treat it as incomplete.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture, 0);
        attachDepthStencil(size);
        const GLenum status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE)
            qWarning() << "OpenGLRendererBackend::updateRenderer() - Framebuffer not complete, status:" << status;
    }
    // Runs for a reused texture as well, so each call that gets here starts from opaque black.
    gl.glViewport(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
    gl.glClearColor(0, 0, 0, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    // These calls bypassed the cache.
    context.state().markAllDirty();
}

// Wraps a host texture in a framebuffer made here; the texture itself stays the host's. Zero gives
// the target up.
void OpenGLRendererBackend::setOpenGLRenderTarget(GLuint texture, Size size_) {
    if (texture == 0) {
        if (hasCurrentContext()) {
            // The depth buffer goes only together with our own framebuffer; on a host's
            // framebuffer it stays attached.
            if (ownsFramebuffer) {
                deleteFramebuffer();
                deleteDepthStencil();
            }
            deleteColorTexture();
        }
        hasTargetTexture = false;
        colorTexture = 0;
        if (hasCurrentContext())
            recordFramebufferBinding(0);
        return;
    }
    if (!hasCurrentContext()) {
        qWarning() << "OpenGLRendererBackend::setOpenGLRenderTarget() - No OpenGL context";
        return;
    }
    size = withinDriverLimits(size_);
    hasTargetTexture = true;
    auto& context = getGlContext();
    const auto& gl = context.functions();

    // The same texture already wrapped in our own framebuffer only needs binding again.
    if (!(texture == colorTexture && framebuffer != 0 && ownsFramebuffer)) {
        deleteFramebuffer();
        deleteColorTexture();
        gl.glGenFramebuffers(1, &framebuffer);
        ownsFramebuffer = framebuffer != 0;
        gl.bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        colorTexture = texture;
        ownsColorTexture = false;
        // Resets the recorded size too, so attachDepthStencil() generates a new buffer and
        // allocates its storage.
        deleteDepthStencil();
        attachDepthStencil(size);
        const GLenum status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            qWarning() << "OpenGLRendererBackend::setOpenGLRenderTarget() - Framebuffer incomplete:" << status;
            deleteFramebuffer();
            deleteDepthStencil();
            // Forgetting the name sends the next call with this texture through the full setup
            // again instead of the reuse branch.
            colorTexture = 0;
            context.state().markAllDirty();
            return;
        }
    } else {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }
    // Marked dirty before the binding and viewport are set, since the raw calls above went past
    // the cache.
    context.state().markAllDirty();
    recordFramebufferBinding(framebuffer);
    bindFramebuffer(framebuffer);
    applyViewport(0, 0, size);
}

}  // namespace vdr::gl
