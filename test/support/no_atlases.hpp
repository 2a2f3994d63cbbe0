#pragma once

#include <vdr/tile/packed_texture_atlas.hpp>

#include <memory>

namespace vdr::test {

// A packed texture that holds nothing and uploads nothing, for tiles drawn on the recording GL table.
class NoTexture final : public PackedTexture {
public:
    void uploadPendingImages(gfx::UploadPass&) override {}
    void writeImage(const StyleImagePtr&, std::uint32_t, std::uint32_t) override {}
};

// Atlases whose textures the recording table never needs.
inline std::shared_ptr<TileAtlasTexturePair> noAtlases() {
    return std::make_shared<TileAtlasTexturePair>(
        TileAtlasTexturePair{std::make_shared<NoTexture>(), std::make_shared<NoTexture>()});
}

}  // namespace vdr::test
