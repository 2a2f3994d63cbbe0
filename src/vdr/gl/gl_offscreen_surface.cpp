/*
 * Renders into a texture through a framebuffer and can read the result back as an image.
 * Construction only describes the texture; the first bind() makes the GL objects and later ones
 * rebind them. tryBind() turns a failed bind into false, and readStillImage() needs an earlier
 * successful bind.
 */
#include <vdr/gl/gl_offscreen_surface.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_texture.hpp>

#include <stdexcept>

namespace vdr::gl {

GlOffscreenSurfaceResource::GlOffscreenSurfaceResource(GlContext& context_, Size size_,
                                                       gfx::TextureChannelDataType type)
    : context(context_), size(size_), texture(std::make_shared<GlTexture>(context_)), channelType(type) {
    texture->setSize(size);
    texture->setFormat(gfx::TexturePixelType::RGBA, channelType);
    gfx::TextureSamplerConfiguration sampler;
    sampler.filter = gfx::TextureFilterType::Linear;
    texture->setSamplerConfiguration(sampler);
}

GLuint GlOffscreenSurfaceResource::textureName() const {
    return texture->getTextureName();
}

GlOffscreenSurfaceResource::~GlOffscreenSurfaceResource() {
    // The framebuffer goes before the texture attached to it. The texture is shared, so a holder
    // of getTexture() keeps it alive past this point.
    framebuffer.reset();
    texture.reset();
}

void GlOffscreenSurfaceResource::bind() {
    auto& state = context.state();
    if (framebuffer) {
        state.bindFramebuffer(framebuffer->get());
    } else {
        // If createFramebuffer() throws, the optional stays empty, so the next bind tries again
        // and reuses the texture that already has a name.
        if (texture->getTextureName() == 0)
            texture->create();
        framebuffer.emplace(context.createFramebuffer(texture->getTextureName()));
    }
    state.setActiveTexture(0);
    // With scissoring off and a full-size viewport, clears and draws reach the whole texture
    // whatever was set before.
    state.setScissorTest(false);
    state.setViewport({0, 0, size.width, size.height});
}

GlOffscreenSurface::GlOffscreenSurface(GlContext& context_, Size size_, gfx::TextureChannelDataType type)
    : gfx::OffscreenSurface(size_), context(context_) {
    resource = std::make_unique<GlOffscreenSurfaceResource>(context, size, type);
}

GlOffscreenSurfaceResource& GlOffscreenSurface::offscreenResource() {
    // The cast holds because the constructor stores exactly this type in the base's resource.
    return static_cast<GlOffscreenSurfaceResource&>(*resource);
}

bool GlOffscreenSurface::tryBind() {
    try {
        // Other exception types, such as std::bad_alloc, still reach the caller.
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
    // Before the first bind framebufferName() is 0, which in GL means the default framebuffer.
    context.state().bindFramebuffer(offscreenResource().framebufferName());
    return PremultipliedRgbaImage(size, context.readFramebuffer(size.width, size.height, 0, true));
}

}  // namespace vdr::gl
