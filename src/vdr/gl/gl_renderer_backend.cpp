/*
 * Builds the GL context for a renderer and passes host-made bindings on to its state cache. A
 * subclass supplies getProcAddress(), from which both the function table and the extensions are
 * resolved. The record methods only update the cache, while bindFramebuffer() and applyViewport()
 * may also call GL.
 */
#include <vdr/gl/gl_renderer_backend.hpp>

#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gl/clipping_mask_program.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_shader_group.hpp>

namespace vdr::gl {

GlRendererBackend::GlRendererBackend(gfx::ContextMode mode) : gfx::RendererBackend(mode) {}

GlRendererBackend::~GlRendererBackend() {
    // The context refers back to this backend: it ends while the backend is whole.
    destroyContext();
}

void GlRendererBackend::registerShaders(gfx::ShaderRegistry& registry, const gfx::ShaderBuildParameters& parameters) {
    // A taken name throws here, before the clipping-mask program is registered.
    registerBuiltinShaderGroups(registry, parameters);
    const gfx::ShaderBuildParameters copy(parameters);
    registerClippingMaskProgram(registry, copy);
}

std::unique_ptr<gfx::Context> GlRendererBackend::makeContext() {
    const GlProcLookup lookup = [this](const char* name) { return getProcAddress(name); };
    // The function table must be resolved first, as the context is built from it; extensions and
    // debug output are then set up on the finished context.
    auto context = std::make_unique<GlContext>(*this, resolveFunctions());
    context->initializeExtensions(lookup);
    context->enableDebugOutput();
    return context;
}

GlFunctions GlRendererBackend::resolveFunctions() {
    return GlFunctions::resolve([this](const char* name) { return getProcAddress(name); });
}

GlContext& GlRendererBackend::getGlContext() {
    // An override of makeContext() must also return a GlContext, or this cast is invalid.
    return static_cast<GlContext&>(obtainContext());
}

void GlRendererBackend::recordFramebufferBinding(GLuint framebuffer) {
    // No GL call is made, so the value must be what is really bound: a later bindFramebuffer()
    // with the same name is skipped.
    getGlContext().state().framebuffer.record(framebuffer);
}

void GlRendererBackend::recordViewport(std::int32_t x, std::int32_t y, Size size) {
    getGlContext().state().viewport.record({x, y, size.width, size.height});
}

void GlRendererBackend::bindFramebuffer(GLuint framebuffer) {
    getGlContext().state().bindFramebuffer(framebuffer);
}

void GlRendererBackend::applyViewport(std::int32_t x, std::int32_t y, Size size) {
    getGlContext().state().setViewport({x, y, size.width, size.height});
}

}  // namespace vdr::gl
