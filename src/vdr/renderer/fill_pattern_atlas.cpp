/*
 * Packs pattern images into one growing RGBA image that a single texture mirrors. addPattern
 * reserves a bin, copies the pixels in and marks the image dirty; upload then sends the whole
 * image, so a new pattern reaches the texture only with the next upload. removePattern clears the
 * pixels and gives the bin back. The map ties each id to its bin and position.
 */
#include <vdr/renderer/fill_pattern_atlas.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/upload_pass.hpp>

#include <algorithm>

namespace vdr {

FillPatternAtlas::FillPatternAtlas() : packer(64, 64, true) {
    patterns.max_load_factor(1.0f);
}

FillPatternAtlas::~FillPatternAtlas() = default;

std::optional<ImagePosition> FillPatternAtlas::addPattern(const style::Image::Impl& pattern) {
    // Tested before packing, so a repeated id takes no second bin and leaves the stored pixels as
    // they are.
    if (patterns.contains(pattern.id))
        return std::nullopt;
    const PremultipliedRgbaImage& source = pattern.image;
    const std::uint32_t w = source.size.width;
    const std::uint32_t h = source.size.height;
    // Two extra pixels each way make room for the border: a 16x16 pattern asks for 18x18.
    ShelfPacker::Bin* bin = packer.packOne(-1, std::int32_t(w + 2), std::int32_t(h + 2));
    if (!bin)
        return std::nullopt;

    const Size atlasSize = getSize();
    // Packing may have enlarged the packer. Old pixels keep their coordinates in the larger image,
    // so positions already handed out stay valid.
    if (atlasSize != image.size) {
        PremultipliedRgbaImage grown(atlasSize);
        if (image.valid()) {
            const Size kept{std::min(image.size.width, atlasSize.width), std::min(image.size.height, atlasSize.height)};
            PremultipliedRgbaImage::copy(image, grown, {0, 0}, {0, 0}, kept);
        }
        image = std::move(grown);
    }

    const auto x = std::uint32_t(bin->x);
    const auto y = std::uint32_t(bin->y);
    PremultipliedRgbaImage::copy(source, image, {0, 0}, {x + 1, y + 1}, Size{w, h});
    // The border repeats the opposite edge; its corners stay empty.
    PremultipliedRgbaImage::copy(source, image, {0, h - 1}, {x + 1, y}, Size{w, 1});
    PremultipliedRgbaImage::copy(source, image, {0, 0}, {x + 1, y + 1 + h}, Size{w, 1});
    PremultipliedRgbaImage::copy(source, image, {w - 1, 0}, {x, y + 1}, Size{1, h});
    PremultipliedRgbaImage::copy(source, image, {0, 0}, {x + 1 + w, y + 1}, Size{1, h});
    dirty = true;

    // The padded rectangle includes the border; the pattern itself starts one pixel in from
    // paddedX and paddedY.
    ImagePosition position;
    position.paddedX = std::uint16_t(bin->x);
    position.paddedY = std::uint16_t(bin->y);
    position.paddedWidth = std::uint16_t(bin->width);
    position.paddedHeight = std::uint16_t(bin->height);
    position.pixelRatio = pattern.pixelRatio;
    position.stretchX = pattern.stretchX;
    position.stretchY = pattern.stretchY;
    position.content = pattern.content;
    position.textFitWidth = pattern.textFitWidth;
    position.textFitHeight = pattern.textFitHeight;
    patterns.emplace(pattern.id, std::make_pair(bin, position));
    return position;
}

std::optional<ImagePosition> FillPatternAtlas::getPattern(const std::string& id) const {
    auto it = patterns.find(id);
    if (it == patterns.end())
        return std::nullopt;
    return it->second.second;
}

void FillPatternAtlas::removePattern(const std::string& id) {
    auto it = patterns.find(id);
    if (it == patterns.end())
        return;
    ShelfPacker::Bin& bin = *it->second.first;
    // The rectangle is read and cleared while the bin is still held, before unref gives it back.
    PremultipliedRgbaImage::clear(image, {std::uint32_t(bin.x), std::uint32_t(bin.y)},
                                  Size{std::uint32_t(bin.width), std::uint32_t(bin.height)});
    packer.unref(bin);
    patterns.erase(it);
    // Not dirty: the cleared area goes up with the next upload an addition causes.
}

void FillPatternAtlas::upload(gfx::UploadPass& pass) {
    if (!texture) {
        texture = pass.getContext().makeTexture();
        // Dropping the flag loses nothing: without a texture the next call tries again whatever
        // dirty says.
        if (!texture) {
            dirty = false;
            return;
        }
    } else if (!dirty) {
        return;
    }
    texture->setSamplerConfiguration(
        {gfx::TextureFilterType::Nearest, gfx::TextureWrapType::Clamp, gfx::TextureWrapType::Clamp, 1, false});
    texture->setFormat(gfx::TexturePixelType::RGBA, gfx::TextureChannelDataType::UnsignedByte);
    texture->upload(image.data.get(), image.size);
    dirty = false;
}

}  // namespace vdr
