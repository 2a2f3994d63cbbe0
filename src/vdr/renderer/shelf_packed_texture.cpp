/*
 * Shares one fixed-size atlas texture among callers by key: a reservation either adds a reference
 * to the rectangle that already holds the key or takes a new one from the packer. Pixels travel in
 * two stages, first copied into pendingUploads under the rectangle's id, then sent to the GPU by
 * uploadPendingImages, which makes the texture if there is none yet. binsByKey and keysByBin
 * mirror each other and hold only rectangles with references. A rectangle must be reserved before
 * its pixels are queued, since the handle gives their size and place.
 */
#include <vdr/renderer/shelf_packed_texture.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/style/image.hpp>

#include <cstring>

namespace vdr {

ShelfPackedTexture::ShelfPackedTexture(gfx::Context& context_, std::uint32_t width, std::uint32_t height,
                                       gfx::TexturePixelType format_)
    : context(context_),
      size{width, height},
      format(format_),
      packer(std::int32_t(width), std::int32_t(height), false) {}

ShelfPackedTexture::~ShelfPackedTexture() = default;

std::uint32_t ShelfPackedTexture::bytesPerPixel() const {
    return format == gfx::TexturePixelType::RGBA ? 4u : 1u;
}

// A known key passes its bin's id to the packer, which adds a reference and ignores the width and
// height; an unknown key passes -1 and gets a fresh id. Returns nullopt when there is no room,
// since the packer is built not to grow.
std::optional<ShelfPackedTexture::Handle> ShelfPackedTexture::reserveSize(const Key& key, std::uint16_t width,
                                                                          std::uint16_t height) {
    std::lock_guard guard(mutex);
    auto known = binsByKey.find(key);
    ShelfPacker::Bin* bin = packer.packOne(known == binsByKey.end() ? -1 : known->second, width, height);
    if (!bin)
        return std::nullopt;
    // A key leaves binsByKey with its last reference, so a known bin counts at least 2 here and a
    // count of 1 means a new reservation.
    const bool isNew = bin->refCount == 1;
    if (isNew) {
        ++usedCount;
        binsByKey[key] = bin->id;
        keysByBin[bin->id] = key;
    }
    return Handle{
        bin->id, std::int16_t(bin->x), std::int16_t(bin->y), std::uint16_t(bin->width), std::uint16_t(bin->height),
        isNew};
}

void ShelfPackedTexture::queueImage(const std::uint8_t* pixels, Handle& handle) {
    std::lock_guard guard(mutex);
    const std::size_t bytes = std::size_t(handle.width) * handle.height * bytesPerPixel();
    std::vector<std::uint8_t> buffer(pixels, pixels + bytes);
    pendingUploads.try_emplace(handle.id, handle, std::move(buffer));
    handle.isNew = false;
}

std::optional<ShelfPackedTexture::Handle> ShelfPackedTexture::addImage(const std::uint8_t* pixels, const Key& key,
                                                                       std::uint16_t width, std::uint16_t height) {
    // The mutex is not recursive and both calls lock it themselves, so it must not be held here.
    auto handle = reserveSize(key, width, height);
    if (handle && handle->isNew)
        queueImage(pixels, *handle);
    return handle;
}

void ShelfPackedTexture::removeTexture(std::int32_t id) {
    std::lock_guard guard(mutex);
    ShelfPacker::Bin* bin = packer.getBin(id);
    if (!bin || packer.unref(*bin) != 0)
        return;
    --usedCount;
    // Pixels still waiting would otherwise be written over whatever takes the freed slot next.
    pendingUploads.erase(id);
    if (auto key = keysByBin.find(id); key != keysByBin.end()) {
        binsByKey.erase(key->second);
        keysByBin.erase(key);
    }
}

bool ShelfPackedTexture::isEmpty() const {
    std::lock_guard guard(mutex);
    return usedCount == 0;
}

std::size_t ShelfPackedTexture::pendingCount() const {
    std::lock_guard guard(mutex);
    return pendingUploads.size();
}

std::vector<std::uint8_t> ShelfPackedTexture::pendingPixels(std::int32_t id) const {
    std::lock_guard guard(mutex);
    auto it = pendingUploads.find(id);
    return it == pendingUploads.end() ? std::vector<std::uint8_t>() : it->second.second;
}

std::uint64_t ShelfPackedTexture::usedArea() const {
    std::lock_guard guard(mutex);
    std::uint64_t area = 0;
    for (const auto& [key, id] : binsByKey) {
        if (const ShelfPacker::Bin* bin = packer.getBin(id))
            area += std::uint64_t(bin->width) * std::uint64_t(bin->height);
    }
    return area;
}

std::shared_ptr<gfx::Texture2D> ShelfPackedTexture::getTexture() const {
    std::lock_guard guard(mutex);
    return texture;
}

// The caller holds the mutex.
void ShelfPackedTexture::ensureTexture() {
    if (!texture) {
        // Made here rather than on the worker that made this object: GPU objects belong to the render thread.
        texture = context.makeTexture();
        texture->setFormat(format, gfx::TextureChannelDataType::UnsignedByte);
        texture->setSize(size);
        texture->setSamplerConfiguration(
            {gfx::TextureFilterType::Linear, gfx::TextureWrapType::Clamp, gfx::TextureWrapType::Clamp, 1, false});
    }
    if (needsCreate) {
        texture->create();
        needsCreate = false;
    }
}

void ShelfPackedTexture::uploadPendingImages(gfx::UploadPass&) {
    std::lock_guard guard(mutex);
    ensureTexture();
    for (const auto& [id, upload] : pendingUploads) {
        const Handle& handle = upload.first;
        texture->uploadSubRegion(upload.second.data(), Size{handle.width, handle.height}, std::uint16_t(handle.x),
                                 std::uint16_t(handle.y));
    }
    pendingUploads.clear();
}

void ShelfPackedTexture::writeImage(const StyleImagePtr& image, std::uint32_t x, std::uint32_t y) {
    if (!image || !image->getImage().valid() || format != gfx::TexturePixelType::RGBA)
        return;
    const Size imageSize = image->getImage().size;
    // The sums are 64-bit, so a large x or y cannot wrap round and pass the check; an image that
    // would cross an edge is dropped whole.
    if (std::uint64_t(x) + imageSize.width > size.width || std::uint64_t(y) + imageSize.height > size.height)
        return;
    std::lock_guard guard(mutex);
    ensureTexture();
    texture->uploadSubRegion(image->getImage().data.get(), image->getImage().size, std::uint16_t(x), std::uint16_t(y));
}

}  // namespace vdr
