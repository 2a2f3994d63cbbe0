/*
 * Declares the GL side of a 2-D texture: the recorded settings, the pooled storage and where the
 * texture is bound. Settings may be made before any storage exists; upload then creates it to
 * match. Two dirty flags keep cheap parameter changes apart from those that need different
 * storage.
 */
#pragma once

#include <vdr/gfx/texture2d.hpp>
#include <vdr/gl/gl_object.hpp>
#include <vdr/gl/types.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vdr::gl {

class GlContext;

// A GL 2-D texture whose storage comes from the context's texture pool and
// goes back to it when the texture dies or is re-created. Render thread only.
class GlTexture final : public gfx::Texture2D {
public:
    explicit GlTexture(GlContext& context);
    ~GlTexture() override;

    void setSamplerConfiguration(const gfx::TextureSamplerConfiguration& configuration) override;
    void setFormat(gfx::TexturePixelType format, gfx::TextureChannelDataType type) override;
    void setSize(Size size) override;
    void setImage(std::shared_ptr<PremultipliedRgbaImage> image) override;

    gfx::TexturePixelType getFormat() const override { return pixelFormat; }
    Size getSize() const override { return size; }
    std::size_t getDataSize() const override;
    std::size_t getPixelStride() const override;
    std::size_t getNumChannels() const override;

    void create() override;
    void upload(const void* pixelData, Size size) override;
    void uploadSubRegion(const void* pixelData, Size size, std::uint16_t x, std::uint16_t y) override;
    void uploadHeldImage() override;
    bool needsUpload() const override { return image != nullptr; }

    // Units above 7 are ignored.
    void bind(GLint location, std::int32_t unit);
    void unbind();

    gfx::TextureChannelDataType getChannelType() const { return channelType; }
    const gfx::TextureSamplerConfiguration& getSamplerConfiguration() const { return sampler; }
    // 0 before the texture has storage.
    GLuint getTextureName() const { return texture.get(); }
    bool isSamplerDirty() const { return samplerDirty; }
    bool isStorageDirty() const { return storageDirty; }
    std::int32_t getBoundUnit() const { return boundUnit; }
    GLint getBoundLocation() const { return boundLocation; }

private:
    void allocate();
    void applySamplerConfiguration();

    // Held by reference: the context, and with it the pool that takes the storage back, must
    // outlive the texture.
    GlContext& context;
    UniqueTexture texture;
    gfx::TextureSamplerConfiguration sampler;
    gfx::TexturePixelType pixelFormat = gfx::TexturePixelType::RGBA;
    gfx::TextureChannelDataType channelType = gfx::TextureChannelDataType::UnsignedByte;
    // Pixels waiting for uploadHeldImage. The pointer is shared, so they live on after the upload
    // if someone else holds them.
    std::shared_ptr<PremultipliedRgbaImage> image;
    Size size;
    // Set when filter or wrap changes while there is a texture. The next bind or uploadSubRegion
    // applies the parameters and clears it.
    bool samplerDirty = false;
    // Size or format has changed since the storage was taken, so the next upload must not write
    // into the old one.
    bool storageDirty = false;
    // -1 means not bound, since 0 is a real unit and also a real uniform location.
    std::int32_t boundUnit = -1;
    GLint boundLocation = -1;
};

}  // namespace vdr::gl
