#include <vdr/gl/gl_offscreen_surface.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_texture.hpp>

#include <stdexcept>

namespace vdr::gl {

GlOffscreenSurfaceResource::GlOffscreenSurfaceResource(GlContext& context_, Size size_,
                                                       gfx::TextureChannelDataType type)
    : context(context_), size(size_), channelType(type), texture(std::make_shared<GlTexture>(context)) {
    texture->setFormat(gfx::TexturePixelType::RGBA, channelType);
    texture->setSize(size);
    texture->setSamplerConfiguration(
        {gfx::TextureFilterType::Linear, gfx::TextureWrapType::Clamp, gfx::TextureWrapType::Clamp});
}

GLuint GlOffscreenSurfaceResource::textureName() const {
    return texture->getTextureName();
}

GlOffscreenSurfaceResource::~GlOffscreenSurfaceResource() {
    framebuffer.reset();
    texture.reset();
}

void GlOffscreenSurfaceResource::bind() {
    auto& state = context.state();
    if (framebuffer) {
        state.bindFramebuffer(framebuffer->get());
    } else {
        if (!texture->getTextureName())
            texture->create();
        framebuffer.emplace(context.createFramebuffer(texture->getTextureName()));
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

std::shared_ptr<gfx::Texture2D> GlOffscreenSurface::getTexture() {
    return offscreenResource().getTexture();
}

PremultipliedRgbaImage GlOffscreenSurface::readStillImage() {
    context.state().bindFramebuffer(offscreenResource().framebufferName());
    return PremultipliedRgbaImage(size, context.readFramebuffer(size.width, size.height, 0, true));
}

}  // namespace vdr::gl
