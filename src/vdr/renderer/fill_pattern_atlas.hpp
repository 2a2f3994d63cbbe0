#pragma once

#include <vdr/renderer/shelf_packer.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace vdr {

namespace gfx {
class Texture2D;
class UploadPass;
}  // namespace gfx

// The renderer-wide RGBA atlas of the background layer's patterns. Each
// pattern carries a one-pixel border repeating its opposite edge, so that a
// repeated pattern sampled with filtering shows no seam. Owned by the render
// scene; render thread only.
class FillPatternAtlas {
public:
    FillPatternAtlas();
    ~FillPatternAtlas();

    // Nothing when the id is already there (read it with getPattern) or there is no room.
    std::optional<ImagePosition> addPattern(const style::Image::Impl& image);
    std::optional<ImagePosition> getPattern(const std::string& id) const;
    void removePattern(const std::string& id);
    void upload(gfx::UploadPass& pass);

    const PremultipliedRgbaImage& getImage() const { return image; }
    Size getSize() const { return {std::uint32_t(packer.width()), std::uint32_t(packer.height())}; }
    const std::shared_ptr<gfx::Texture2D>& getTexture() const { return texture; }
    bool isDirty() const { return dirty; }

private:
    ShelfPacker packer;
    std::unordered_map<std::string, std::pair<ShelfPacker::Bin*, ImagePosition>> patterns;
    PremultipliedRgbaImage image;
    std::shared_ptr<gfx::Texture2D> texture;
    bool dirty = true;
};

}  // namespace vdr
