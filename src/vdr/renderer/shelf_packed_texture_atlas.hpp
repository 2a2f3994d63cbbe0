#pragma once

#include <vdr/gfx/types.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vdr {

namespace gfx {
class Context;
}  // namespace gfx

class ShelfPackedTexture;

// The renderer's shared glyph and icon textures. Tile workers place their
// glyphs, icons and patterns here; a texture with room is reused, else a new
// one of 512 x 512 (doubling while the request does not fit) is made.
// Thread-safe: the atlas mutex, then the texture's.
class ShelfPackedTextureAtlas final : public PackedTextureAtlas {
public:
    explicit ShelfPackedTextureAtlas(gfx::Context& context);
    ~ShelfPackedTextureAtlas() override;

    GlyphAtlasGroup uploadGlyphs(const GlyphMap& glyphs) override;
    IconAtlasGroup uploadIconsAndPatterns(const ImageMap& icons, const ImageMap& patterns,
                                          const ImageVersionMap& versions) override;
    void removeTextures(const TextureHandles& handles, const std::shared_ptr<PackedTexture>& texture) override;

    std::vector<std::shared_ptr<ShelfPackedTexture>> textures() const;

private:
    template <typename Place>
    std::shared_ptr<ShelfPackedTexture> placeOnTexture(gfx::TexturePixelType format, const Place& place);

    // The largest power-of-two side the driver takes, up to what handles can address.
    std::uint32_t largestSide() const;

    gfx::Context& context;
    // Images already reported as too large for any texture.
    std::set<std::string> oversized;
    std::vector<std::shared_ptr<ShelfPackedTexture>> textures_;
    // The one-pixel texture of tiles without icons and patterns, per format.
    std::map<gfx::TexturePixelType, std::shared_ptr<ShelfPackedTexture>> placeholders;
    mutable std::mutex mutex;
};

}  // namespace vdr
