/*
 * Turns recorded texture settings into GL work. The setters touch no GL: they store format, size,
 * sampler or image and raise dirty flags where needed. An upload takes storage from the pool when
 * there is none or it no longer fits, writes the pixels through uploadSubRegion and then applies
 * the sampler. Binding goes through the context's state cache, which also makes the unit active,
 * and the sampler calls rely on that because glTexParameteri acts on the texture bound there.
 */
#include <vdr/gl/gl_texture.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_enum.hpp>
#include <vdr/gl/gl_texture_pool.hpp>
#include <vdr/util/premultiplied_image.hpp>

namespace vdr::gl {

GlTexture::GlTexture(GlContext& context_) : context(context_) {}

GlTexture::~GlTexture() = default;

void GlTexture::setSamplerConfiguration(const gfx::TextureSamplerConfiguration& configuration) {
    // Tweakers set the sampler every frame; only a filter or wrap GL does not have yet costs parameter calls.
    const bool changed = configuration.filter != sampler.filter || configuration.wrapU != sampler.wrapU ||
                         configuration.wrapV != sampler.wrapV;
    sampler = configuration;
    // With no texture there is nothing to correct yet: upload applies the stored sampler to
    // whatever storage it takes.
    if (texture.get() != 0 && changed)
        samplerDirty = true;
}

void GlTexture::setFormat(gfx::TexturePixelType format, gfx::TextureChannelDataType type) {
    if (format != pixelFormat || type != channelType)
        storageDirty = true;
    pixelFormat = format;
    channelType = type;
}

// Unlike setFormat, this marks the storage dirty even when the value is unchanged, so the next
// upload takes storage from the pool again.
void GlTexture::setSize(Size value) {
    size = value;
    storageDirty = true;
}

void GlTexture::setImage(std::shared_ptr<PremultipliedRgbaImage> value) {
    image = std::move(value);
}

std::size_t GlTexture::getNumChannels() const {
    switch (pixelFormat) {
        case gfx::TexturePixelType::RGBA:
            return 4;
        case gfx::TexturePixelType::Alpha:
        case gfx::TexturePixelType::Stencil:
        case gfx::TexturePixelType::Depth:
        case gfx::TexturePixelType::Luminance:
            return 1;
    }
    return 0;
}

// RGBA with HalfFloat gives 4 * 2 = 8 bytes, Alpha with UnsignedByte 1 * 1 = 1.
std::size_t GlTexture::getPixelStride() const {
    std::size_t channelBytes = 1;
    if (channelType == gfx::TextureChannelDataType::HalfFloat)
        channelBytes = 2;
    else if (channelType == gfx::TextureChannelDataType::Float)
        channelBytes = 4;
    return getNumChannels() * channelBytes;
}

std::size_t GlTexture::getDataSize() const {
    // The width is widened first so that the whole product is computed in size_t. A 100 x 50 RGBA
    // texture of unsigned bytes gives 20000.
    return std::size_t{size.width} * size.height * getPixelStride();
}

// A texture from the pool, replacing (and so releasing) the one held before.
void GlTexture::allocate() {
    // The new name is taken before the old one goes back, so the pool cannot hand out the texture
    // that is being replaced.
    texture =
        UniqueTexture(context, context.texturePool().allocate({size.width, size.height, pixelFormat, channelType}));
}

void GlTexture::create() {
    allocate();
    if (storageDirty) {
        storageDirty = false;
        // Parameters go to the bound texture: a pooled one is not bound yet.
        context.state().bindTexture(0, texture.get());
        applySamplerConfiguration();
    }
}

// The texture must be bound on the active unit.
void GlTexture::applySamplerConfiguration() {
    samplerDirty = false;
    const auto& gl = context.functions();
    // Only level 0 gets storage, so the minifying filter must be one without mipmaps. GL's default
    // expects a mipmap chain and would leave the texture incomplete.
    const GLint filter = sampler.filter == gfx::TextureFilterType::Linear ? GL_LINEAR : GL_NEAREST;
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S,
                       sampler.wrapU == gfx::TextureWrapType::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T,
                       sampler.wrapV == gfx::TextureWrapType::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
}

// Null pixelData still yields storage, with its contents left unset. A held 64 x 64 texture is
// reused for another 64 x 64 upload, while 128 x 64 takes a different one from the pool.
void GlTexture::upload(const void* pixelData, Size value) {
    if (texture.get() == 0 || storageDirty || value.isEmpty() || value != size) {
        size = value;
        allocate();
    }
    if (pixelData)
        uploadSubRegion(pixelData, value, 0, 0);
    storageDirty = false;
    // Applied even when samplerDirty is clear, since a pooled texture still carries the filter and
    // wrap of its previous user.
    context.state().bindTexture(0, texture.get());
    applySamplerConfiguration();
}

// Needs storage already, and the region must lie inside it: x + width and y + height may not pass
// the texture's size.
void GlTexture::uploadSubRegion(const void* pixelData, Size region, std::uint16_t x, std::uint16_t y) {
    auto& state = context.state();
    state.bindTexture(0, texture.get());
    if (samplerDirty)
        applySamplerConfiguration();
    // The rows are tightly packed. With GL's default alignment of 4, a 5-pixel row of one-byte
    // Alpha would be read as 8 bytes, and each later row would start too far on.
    state.setUnpackAlignment(1);
    context.functions().glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, static_cast<GLsizei>(region.width),
                                        static_cast<GLsizei>(region.height), toGL(pixelFormat), toGL(channelType),
                                        pixelData);
    auto& stats = context.renderingStats();
    stats.textureUpdates++;
    stats.textureUpdateBytes += static_cast<std::uint32_t>(getPixelStride() * region.width * region.height);
}

void GlTexture::uploadHeldImage() {
    if (!image || !image->valid())
        return;
    // Must come before upload, which takes the pixel layout from these fields. A change of format
    // here also makes upload replace the storage.
    setFormat(gfx::TexturePixelType::RGBA, gfx::TextureChannelDataType::UnsignedByte);
    upload(image->data.get(), image->size);
    // Drops this texture's share of the pixels and makes needsUpload false. An image that is not
    // valid returned earlier and stays held.
    image.reset();
}

// The program that owns the location must be in use, because glUniform1i writes to the current
// program.
void GlTexture::bind(GLint location, std::int32_t unit) {
    if (unit < 0 || unit >= GlStateCache::textureUnits)
        return;
    context.state().bindTexture(static_cast<std::uint8_t>(unit), texture.get());
    boundUnit = unit;
    if (samplerDirty)
        applySamplerConfiguration();
    context.functions().glUniform1i(location, unit);
    boundLocation = location;
}

// Each part resets its own field, so a second call does nothing. The program used for bind must
// still be current when the sampler uniform is set back to unit 0.
void GlTexture::unbind() {
    if (boundUnit >= 0) {
        context.state().bindTexture(static_cast<std::uint8_t>(boundUnit), 0);
        boundUnit = -1;
    }
    if (boundLocation >= 0) {
        context.functions().glUniform1i(boundLocation, 0);
        boundLocation = -1;
    }
}

}  // namespace vdr::gl
