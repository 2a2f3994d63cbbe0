/*
 * Places the glyphs or images of one request together on a single shared texture and returns their
 * positions with the handles needed to give them back. Both upload methods work in two passes: a
 * place callback reserves every rectangle on a candidate texture, undoing its work if one does not
 * fit, and only then are pixels padded and queued for the rectangles that are new. placeOnTexture
 * chooses the candidates. Each returned handle stands for one reference, so removeTextures must
 * get each handle once, with the texture it came from.
 */
#include <vdr/renderer/shelf_packed_texture_atlas.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/types.hpp>
#include <vdr/renderer/shelf_packed_texture.hpp>
#include <vdr/style/image.hpp>
#include <vdr/util/logging.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vdr {

namespace {

using Handle = ShelfPackedTexture::Handle;
using Key = ShelfPackedTexture::Key;

constexpr std::uint32_t firstTextureSize = 512;
// Handle coordinates are 16-bit, so no texture may be larger.
constexpr std::uint32_t largestTextureSize = 32768;
// Empty pixels on each side of an image. The reservations below add 4 to width and height for the
// two sides, so the two numbers must change together.
constexpr std::uint32_t border = 2;

bool hasBitmap(const std::shared_ptr<const Glyph>& glyph) {
    return glyph && glyph->bitmap.width > 0 && glyph->bitmap.height > 0 && !glyph->bitmap.data.empty();
}

// The font stack fills the upper 32 bits and the glyph the lower: stack 1 with glyph 65 gives
// 0x100000041. The string can stay empty because glyphs go only to Alpha textures and images only
// to RGBA ones.
Key glyphKey(std::uint32_t fontStack, GlyphId glyph) {
    return {std::string(), (std::uint64_t(fontStack) << 32) | glyph};
}

// Icons and patterns of one image hold different frames, so they never share.
// The version counts only same-size updates and starts again at 0 when an image is resized, removed or
// added anew, so the pixels take part too: a bin that old tiles still hold is never handed out for
// other pixels under the same id.
Key imageKey(char kind, const std::string& id, const style::Image& image, const ImageVersionMap& versions) {
    auto version = versions.find(id);
    const std::uint64_t counted = version == versions.end() ? 0u : version->second;
    return {kind + id, (std::uint64_t(image.getPixelDigest()) << 32) | counted};
}

// An image placed 2 pixels into a zeroed buffer of the handle's size.
PremultipliedRgbaImage paddedImage(const PremultipliedRgbaImage& image, const Handle& handle) {
    if (handle.width == 0 || handle.height == 0)
        throw std::invalid_argument("invalid destination for image copy");
    PremultipliedRgbaImage padded(Size{handle.width, handle.height});
    PremultipliedRgbaImage::copy(image, padded, {0, 0}, {border, border}, image.size);
    return padded;
}

std::vector<std::uint8_t> paddedGlyph(const AlphaImage& bitmap, const Handle& handle) {
    if (bitmap.width == 0 || bitmap.height == 0 || bitmap.data.size() < std::size_t(bitmap.width) * bitmap.height)
        throw std::invalid_argument("invalid source for image copy");
    if (handle.width == 0 || handle.height == 0)
        throw std::invalid_argument("invalid destination for image copy");
    // Only the left and top borders are checked here; the right and bottom ones come from the size
    // the caller reserved.
    if (bitmap.width + border > handle.width || bitmap.height + border > handle.height)
        throw std::out_of_range("out of range destination coordinates for image copy");
    std::vector<std::uint8_t> buffer(std::size_t(handle.width) * handle.height, 0);
    for (std::uint32_t row = 0; row < bitmap.height; ++row) {
        // Rows are copied one by one because the buffer is wider than the bitmap. For a 10 wide
        // bitmap in a 14 wide handle, row 0 starts at byte (0 + 2) * 14 + 2 = 30.
        std::memcpy(buffer.data() + std::size_t(row + border) * handle.width + border,
                    bitmap.data.data() + std::size_t(row) * bitmap.width, bitmap.width);
    }
    return buffer;
}

ImagePosition imagePosition(const Handle& handle, const std::string& id, const style::Image& image,
                            const ImageVersionMap& versions) {
    ImagePosition position;
    // The padded rectangle: one pixel around the image.
    position.paddedX = std::uint16_t(handle.x + 1);
    // A 20 x 10 image has a 24 x 14 handle; with the handle at y = 40 the padded rectangle starts
    // at y = 41 and is 22 x 12, while the image itself starts at y = 42.
    position.paddedY = std::uint16_t(handle.y + 1);
    position.paddedWidth = std::uint16_t(handle.width - 2);
    position.paddedHeight = std::uint16_t(handle.height - 2);
    position.pixelRatio = image.getPixelRatio();
    position.stretchX = image.getStretchX();
    position.stretchY = image.getStretchY();
    position.content = image.getContent();
    position.textFitWidth = image.baseImpl()->textFitWidth;
    position.textFitHeight = image.baseImpl()->textFitHeight;
    if (auto version = versions.find(id); version != versions.end())
        position.version = version->second;
    return position;
}

}  // namespace

ShelfPackedTextureAtlas::ShelfPackedTextureAtlas(gfx::Context& context_) : context(context_) {}

ShelfPackedTextureAtlas::~ShelfPackedTextureAtlas() = default;

std::vector<std::shared_ptr<ShelfPackedTexture>> ShelfPackedTextureAtlas::textures() const {
    // Returns a copy of the list, so the caller can walk it without the atlas mutex while workers
    // add or drop textures.
    std::lock_guard guard(mutex);
    return textures_;
}

std::uint32_t ShelfPackedTextureAtlas::largestSide() const {
    const std::uint32_t driver = context.maxTextureSize();
    std::uint32_t side = largestTextureSize;
    // Halving from 32768 keeps the side a power of two: a driver limit of 10000 gives 16384, then
    // 8192. A limit of 0 is taken as no limit.
    while (driver != 0 && side > driver && side > firstTextureSize)
        side /= 2;
    return side;
}

// Tries the atlas's textures of the format in order, then new ones of growing
// size; place reserves everything on one candidate or reports failure after
// returning what it reserved there.
template <typename Place>
std::shared_ptr<ShelfPackedTexture> ShelfPackedTextureAtlas::placeOnTexture(gfx::TexturePixelType pixelType,
                                                                            const Place& place) {
    // The caller holds the atlas mutex. When this returns a texture, the last call of place was
    // the one that succeeded on it, so what place has collected belongs to that texture.
    for (const auto& texture : textures_) {
        if (texture->getFormat() == pixelType && place(*texture))
            return texture;
    }
    // A new texture joins the list only once everything fits; a candidate that is too small is
    // discarded and the next has twice the side. Returns null when even the largest cannot hold
    // the whole request.
    for (std::uint32_t side = firstTextureSize; side <= largestSide(); side *= 2) {
        auto texture = std::make_shared<ShelfPackedTexture>(context, side, side, pixelType);
        if (place(*texture)) {
            textures_.push_back(texture);
            return texture;
        }
    }
    return nullptr;
}

GlyphAtlasGroup ShelfPackedTextureAtlas::uploadGlyphs(const GlyphMap& glyphs) {
    std::lock_guard guard(mutex);
    GlyphAtlasGroup result;
    const bool anyBitmap = std::any_of(glyphs.begin(), glyphs.end(), [](const auto& font) {
        return std::any_of(font.second.begin(), font.second.end(),
                           [](const auto& entry) { return hasBitmap(entry.second); });
    });
    // Nothing to place (no glyphs, or only empty ones such as spaces): no texture either.
    if (!anyBitmap)
        return result;

    struct Reserved {
        std::uint32_t fontStack;
        GlyphId id;
        // Points into the caller's glyph map, which outlives this list.
        const Glyph* glyph;
        Handle handle;
    };
    std::vector<Reserved> reserved;
    auto place = [&](ShelfPackedTexture& texture) {
        reserved.clear();
        for (const auto& [fontStack, byID] : glyphs) {
            for (const auto& [id, glyph] : byID) {
                if (!hasBitmap(glyph))
                    continue;
                auto handle = texture.reserveSize(glyphKey(fontStack, id), std::uint16_t(glyph->bitmap.width + 4),
                                                  std::uint16_t(glyph->bitmap.height + 4));
                if (!handle) {
                    // Gives back just the references taken in this attempt. A glyph that other
                    // tiles share keeps its rectangle, and one reserved here for the first time
                    // frees it.
                    for (const Reserved& r : reserved)
                        texture.removeTexture(r.handle.id);
                    reserved.clear();
                    return false;
                }
                reserved.push_back({fontStack, id, glyph.get(), *handle});
            }
        }
        return true;
    };
    auto texture = placeOnTexture(gfx::TexturePixelType::Alpha, place);
    if (!texture)
        return result;

    for (Reserved& r : reserved) {
        // A rectangle that is not new was reserved by an earlier request under the same key, so
        // its pixels are not queued again.
        if (r.handle.isNew) {
            const auto buffer = paddedGlyph(r.glyph->bitmap, r.handle);
            texture->queueImage(buffer.data(), r.handle);
        }
        // Going through uint32 keeps the upper half of the handle zero; removeTextures casts back
        // the same way to recover the id.
        result.handles.push_back(std::uint64_t(std::uint32_t(r.handle.id)));
        result.positions[r.fontStack][r.id] =
            GlyphPosition{std::uint16_t(r.handle.x + 1), std::uint16_t(r.handle.y + 1),
                          std::uint16_t(r.handle.width - 2), std::uint16_t(r.handle.height - 2), r.glyph->metrics};
    }
    result.texture = texture;
    return result;
}

IconAtlasGroup ShelfPackedTextureAtlas::uploadIconsAndPatterns(const ImageMap& icons, const ImageMap& patterns,
                                                               const ImageVersionMap& versions) {
    std::lock_guard guard(mutex);
    IconAtlasGroup result;
    // Such a tile still gets a texture, but no handles. The placeholder stays out of textures_, so
    // it is never offered to place, and its one rectangle keeps its reference.
    if (icons.empty() && patterns.empty()) {
        auto& placeholder = placeholders[gfx::TexturePixelType::RGBA];
        if (!placeholder) {
            placeholder = std::make_shared<ShelfPackedTexture>(context, 1, 1, gfx::TexturePixelType::RGBA);
            const std::uint8_t transparent[4] = {0, 0, 0, 0};
            placeholder->addImage(transparent, Key{}, 1, 1);
        }
        result.texture = placeholder;
        return result;
    }

    struct Reserved {
        const std::string* id;
        const style::Image* image;
        bool pattern;
        Handle handle;
    };
    // An image that no texture the driver takes can hold is left out, so the
    // tile's other images still get one.
    const std::uint32_t largest = largestSide();
    // The 4 pixels of border count too, so with a largest side of 4096 an image may be at most
    // 4092 on either side. place asks again for each candidate texture, and the oversized set
    // keeps the warning to one per id.
    const auto fits = [&](const std::string& id, const style::Image& image) {
        const Size size = image.getImage().size;
        if (std::uint64_t(size.width) + 4 <= largest && std::uint64_t(size.height) + 4 <= largest)
            return true;
        if (oversized.insert(id).second) {
            Logger::record(LogSeverity::Warning, LogEvent::General,
                           "Image '" + id + "' of " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                               " pixels is larger than the largest texture (" + std::to_string(largest) +
                               " pixels) and is not drawn");
        }
        return false;
    };
    std::vector<Reserved> reserved;
    auto place = [&](ShelfPackedTexture& texture) {
        reserved.clear();
        // An id present in both maps is reserved twice, as its two keys differ in their first
        // letter. If every image is left out, place succeeds with nothing reserved and the result
        // has a texture but no handles.
        for (const bool pattern : {false, true}) {
            for (const auto& [id, image] : pattern ? patterns : icons) {
                if (!fits(id, *image))
                    continue;
                const Size size = image->getImage().size;
                auto handle = texture.reserveSize(imageKey(pattern ? 'p' : 'i', id, *image, versions),
                                                  std::uint16_t(size.width + 4), std::uint16_t(size.height + 4));
                if (!handle) {
                    for (const Reserved& r : reserved)
                        texture.removeTexture(r.handle.id);
                    reserved.clear();
                    return false;
                }
                reserved.push_back({&id, image.get(), pattern, *handle});
            }
        }
        return true;
    };
    auto texture = placeOnTexture(gfx::TexturePixelType::RGBA, place);
    if (!texture)
        return result;

    for (Reserved& r : reserved) {
        const style::Image& image = *r.image;
        if (r.handle.isNew) {
            PremultipliedRgbaImage padded = paddedImage(image.getImage(), r.handle);
            if (r.pattern) {
                // A one-pixel frame repeating the opposite edges, so that repeated sampling shows no seam.
                const std::uint32_t w = image.getImage().size.width;
                const std::uint32_t h = image.getImage().size.height;
                // The four copies put the bottom row above the image, the top row below it, the
                // right column on its left and the left column on its right. For a height of 16
                // the image covers rows 2 to 17, so row 17 goes to row 1 and row 2 to row 18. The
                // outermost pixel ring and the frame's corners stay as they were.
                PremultipliedRgbaImage::copy(padded, padded, {border, border + h - 1}, {border, 1}, Size{w, 1});
                PremultipliedRgbaImage::copy(padded, padded, {border, border}, {border, border + h}, Size{w, 1});
                PremultipliedRgbaImage::copy(padded, padded, {border + w - 1, border}, {1, border}, Size{1, h});
                PremultipliedRgbaImage::copy(padded, padded, {border, border}, {border + w, border}, Size{1, h});
            }
            texture->queueImage(padded.data.get(), r.handle);
        }
        result.handles.push_back(std::uint64_t(std::uint32_t(r.handle.id)));
        (r.pattern ? result.patternPositions : result.iconPositions)[*r.id] =
            imagePosition(r.handle, *r.id, image, versions);
    }
    result.texture = texture;
    return result;
}

void ShelfPackedTextureAtlas::removeTextures(const TextureHandles& handles,
                                             const std::shared_ptr<PackedTexture>& texture) {
    std::lock_guard guard(mutex);
    // A null texture or one of another class gives null here and is ignored.
    auto* packed = dynamic_cast<ShelfPackedTexture*>(texture.get());
    if (!packed)
        return;
    for (const std::uint64_t handle : handles)
        packed->removeTexture(std::int32_t(std::uint32_t(handle)));
    // The atlas lets go of a texture with no rectangles left, so later requests no longer try it;
    // the object lives on while a tile still holds its pointer.
    if (packed->isEmpty()) {
        std::erase_if(textures_, [&](const auto& t) { return t.get() == packed; });
    }
}

}  // namespace vdr
