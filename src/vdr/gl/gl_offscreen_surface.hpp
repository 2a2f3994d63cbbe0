#pragma once

#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/types.hpp>
#include <vdr/gl/gl_object.hpp>

#include <memory>
#include <optional>

namespace vdr::gl {

class GlContext;
class GlTexture;

class GlOffscreenSurfaceResource final : public gfx::RenderSurfaceResource {
public:
    GlOffscreenSurfaceResource(GlContext& context, Size size, gfx::TextureChannelDataType type);
    ~GlOffscreenSurfaceResource() override;

    // The first bind makes the texture and its framebuffer; an incomplete one throws.
    void bind() override;

    GLuint framebufferName() const { return framebuffer ? framebuffer->get() : 0; }
    GLuint textureName() const;
    const std::shared_ptr<GlTexture>& getTexture() const { return texture; }

private:
    GlContext& context;
    const Size size;
    std::shared_ptr<GlTexture> texture;
    const gfx::TextureChannelDataType channelType;
    std::optional<UniqueFramebuffer> framebuffer;
};

// Draws into a texture of its own, made from the context's pool at the first bind.
class GlOffscreenSurface final : public gfx::OffscreenSurface {
public:
    GlOffscreenSurface(GlContext& context, Size size, gfx::TextureChannelDataType type);

    bool tryBind() override;
    PremultipliedRgbaImage readStillImage() override;
    std::shared_ptr<gfx::Texture2D> getTexture() override;

    GlOffscreenSurfaceResource& offscreenResource();

private:
    GlContext& context;
};

}  // namespace vdr::gl
