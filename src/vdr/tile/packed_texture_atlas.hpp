#pragma once

#include <vdr/style/glyph_provider.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/style/renderer_image_store.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace vdr {

namespace gfx {
class UploadPass;
}  // namespace gfx

// One GPU texture with regions reserved on workers and uploaded on the render thread.
class PackedTexture {
public:
    virtual ~PackedTexture() = default;
    // Render thread: creates the texture when needed and uploads queued regions.
    virtual void uploadPendingImages(gfx::UploadPass& pass) = 0;
    // Render thread: replaces the pixels of an image region.
    virtual void writeImage(const StyleImagePtr& image, std::uint32_t x, std::uint32_t y) = 0;
};

using TextureHandles = std::vector<std::uint64_t>;

// Where a glyph sits in the glyph atlas, by font stack hash and glyph id, with its metrics.
struct GlyphPosition {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;
    GlyphMetrics metrics;
};
using GlyphPositions = std::map<std::uint32_t, std::map<GlyphId, GlyphPosition>>;

struct GlyphAtlasGroup {
    GlyphPositions positions;
    TextureHandles handles;
    std::shared_ptr<PackedTexture> texture;
};

struct IconAtlasGroup {
    ImagePositions iconPositions;
    ImagePositions patternPositions;
    TextureHandles handles;
    std::shared_ptr<PackedTexture> texture;
};

// Shared atlases of glyphs and icons. Thread-safe under its own lock.
class PackedTextureAtlas {
public:
    virtual ~PackedTextureAtlas() = default;
    virtual GlyphAtlasGroup uploadGlyphs(const GlyphMap& glyphs) = 0;
    virtual IconAtlasGroup uploadIconsAndPatterns(const ImageMap& icons, const ImageMap& patterns,
                                                  const ImageVersionMap& versions) = 0;
    virtual void removeTextures(const TextureHandles& handles, const std::shared_ptr<PackedTexture>& texture) = 0;
};

// The glyph and icon textures a tile draws with; empty until uploaded.
struct TileAtlasTexturePair {
    std::shared_ptr<PackedTexture> glyph;
    std::shared_ptr<PackedTexture> icon;
};

}  // namespace vdr
