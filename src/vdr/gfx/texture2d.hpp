#pragma once

#include <vdr/gfx/texture_sampler_configuration.hpp>
#include <vdr/gfx/types.hpp>
#include <vdr/util/size.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vdr {
class PremultipliedRgbaImage;
}  // namespace vdr

namespace vdr::gfx {

// A 2-D texture used by drawables, atlases and render targets; made by
// `Context::makeTexture`. Render thread only.
class Texture2D {
public:
    virtual ~Texture2D() = default;
    Texture2D() = default;
    Texture2D(const Texture2D&) = delete;
    Texture2D& operator=(const Texture2D&) = delete;

    virtual void setSamplerConfiguration(const TextureSamplerConfiguration& configuration) = 0;
    virtual void setFormat(TexturePixelType format, TextureChannelDataType type) = 0;
    virtual void setSize(Size size) = 0;
    // Held until `uploadHeldImage`, which sends it as RGBA bytes.
    virtual void setImage(std::shared_ptr<PremultipliedRgbaImage> image) = 0;

    virtual TexturePixelType getFormat() const = 0;
    virtual Size getSize() const = 0;
    // Width × height × pixel stride.
    virtual std::size_t getDataSize() const = 0;
    // Bytes of one pixel: channels × bytes of one channel.
    virtual std::size_t getPixelStride() const = 0;
    virtual std::size_t getNumChannels() const = 0;

    // Storage of the current size, format and type, without contents.
    virtual void create() = 0;
    // Storage of the given size (new when it changed), then the pixels when given.
    virtual void upload(const void* pixelData, Size size) = 0;
    virtual void uploadSubRegion(const void* pixelData, Size size, std::uint16_t x, std::uint16_t y) = 0;
    virtual void uploadHeldImage() = 0;
    // True while an image waits for upload.
    virtual bool needsUpload() const = 0;
};

}  // namespace vdr::gfx
