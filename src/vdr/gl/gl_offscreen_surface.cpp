#include <vdr/gl/gl_offscreen_surface.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_texture_pool.hpp>

#include <stdexcept>

namespace vdr::gl {

GlOffscreenSurfaceResource::GlOffscreenSurfaceResource(GlContext& context_, Size size_,
                                                       gfx::TextureChannelDataType type)
    : context(context_), size(size_), channelType(type) {}

GlOffscreenSurfaceResource::~GlOffscreenSurfaceResource() {
    framebuffer.reset();
    texture.reset();
}

void GlOffscreenSurfaceResource::bind() {
    auto& state = context.state();
    if (framebuffer) {
        state.bindFramebuffer(framebuffer->get());
    } else {
        if (!texture) {
            const GLuint name =
                context.texturePool().allocate({size.width, size.height, gfx::TexturePixelType::RGBA, channelType});
            texture.emplace(context, name);
            const auto& gl = context.functions();
            state.bindTexture(0, name);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        framebuffer.emplace(context.createFramebuffer(texture->get()));
    }
    state.setActiveTexture(0);
    state.setScissorTest(false);
    state.setViewport({0, 0, size.width, size.height});
}

GlOffscreenSurface::GlOffscreenSurface(GlContext& context_, Size size_, gfx::TextureChannelDataType type)
    : gfx::OffscreenSurface(size_), context(context_) {
    resource = std::make_unique<GlOffscreenSurfaceResource>(context, size, type);
}

GlOffscreenSurfaceResource& GlOffscreenSurface::offscreenResource() {
    return static_cast<GlOffscreenSurfaceResource&>(*resource);
}

bool GlOffscreenSurface::tryBind() {
    try {
        resource->bind();
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

PremultipliedRgbaImage GlOffscreenSurface::readStillImage() {
    context.state().bindFramebuffer(offscreenResource().framebufferName());
    return PremultipliedRgbaImage(size, context.readFramebuffer(size.width, size.height, 0, true));
}

}  // namespace vdr::gl
