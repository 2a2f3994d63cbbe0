#pragma once

#include <vdr/gfx/types.hpp>
#include <vdr/renderer/shelf_packer.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vdr {

namespace gfx {
class Context;
class Texture2D;
}  // namespace gfx

// One atlas texture: rectangles are reserved on pool workers, their pixels
// queued, and sent to the GPU on the render thread. Rectangles are shared by
// the exact image they hold, so two different images never meet in one.
// Every operation takes the texture's mutex.
class ShelfPackedTexture final : public PackedTexture {
public:
    // What a rectangle holds: an image id (with its kind) and a number (the
    // glyph's font stack and id, or the image's version).
    using Key = std::pair<std::string, std::uint64_t>;

    struct Handle {
        std::int32_t id = 0;
        std::int16_t x = 0;
        std::int16_t y = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        // The rectangle was made by this reservation, so its pixels still have to be queued.
        bool isNew = false;
    };

    ShelfPackedTexture(gfx::Context& context, std::uint32_t width, std::uint32_t height, gfx::TexturePixelType format);
    ~ShelfPackedTexture() override;

    std::optional<Handle> reserveSize(const Key& key, std::uint16_t width, std::uint16_t height);
    // Copies the handle's width x height pixels of this texture's format; an id already queued keeps its pixels.
    void queueImage(const std::uint8_t* pixels, Handle& handle);
    std::optional<Handle> addImage(const std::uint8_t* pixels, const Key& key, std::uint16_t width,
                                   std::uint16_t height);
    // Returns a reference; the rectangle is freed with its last one.
    void removeTexture(std::int32_t id);
    bool isEmpty() const;

    void uploadPendingImages(gfx::UploadPass& pass) override;
    void writeImage(const StyleImagePtr& image, std::uint32_t x, std::uint32_t y) override;

    gfx::TexturePixelType getFormat() const { return format; }
    std::uint32_t bytesPerPixel() const;
    Size getSize() const { return size; }
    // The GPU texture once the first upload has made it.
    std::shared_ptr<gfx::Texture2D> getTexture() const;
    std::size_t pendingCount() const;
    // The queued pixels of a rectangle, empty when none wait.
    std::vector<std::uint8_t> pendingPixels(std::int32_t id) const;
    // Bytes of the area covered by rectangles in use.
    std::uint64_t usedArea() const;

private:
    void ensureTexture();

    gfx::Context& context;
    const Size size;
    const gfx::TexturePixelType format;
    std::shared_ptr<gfx::Texture2D> texture;
    ShelfPacker packer;
    std::int32_t usedCount = 0;
    bool needsCreate = true;
    std::unordered_map<std::int32_t, std::pair<Handle, std::vector<std::uint8_t>>> pendingUploads;
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<std::string>()(key.first) ^
                   (std::hash<std::uint64_t>()(key.second) * 0x9E3779B97F4A7C15ull);
        }
    };
    std::unordered_map<Key, std::int32_t, KeyHash> binsByKey;
    std::unordered_map<std::int32_t, Key> keysByBin;
    mutable std::mutex mutex;
};

}  // namespace vdr
