#pragma once

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/context.hpp>
#include <vdr/gfx/renderer_backend.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/renderer/shelf_packed_texture_atlas.hpp>
#include <vdr/style/image.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <cmath>
#include <memory>

namespace vdr::test {

// The pattern "stripes", 16 by 8 pixels, red on the left half and blue on the
// right, uploaded into an icon atlas that a tile can draw with.
struct StripesPattern {
    explicit StripesPattern(gfx::RendererBackend& backend) : atlas(backend.obtainContext()) {
        PremultipliedRgbaImage stripes(Size{16, 8});
        for (std::uint32_t y = 0; y < 8; ++y) {
            for (std::uint32_t x = 0; x < 16; ++x) {
                std::uint8_t* p = stripes.data.get() + (y * 16 + x) * 4;
                p[0] = x < 8 ? 255 : 0;
                p[1] = 0;
                p[2] = x < 8 ? 0 : 255;
                p[3] = 255;
            }
        }
        icons = atlas.uploadIconsAndPatterns(
            {}, {{"stripes", std::make_shared<const style::Image>("stripes", std::move(stripes), 1.0f)}}, {});
        if (icons.texture) {
            const auto recorder = backend.obtainContext().makeCommandRecorder();
            const auto pass = recorder->createUploadPass("patterns", backend.defaultSurface());
            icons.texture->uploadPendingImages(*pass);
        }
        atlases->icon = icons.texture;
    }

    // Red at a distance along the pattern, away from the stripes' edges.
    static bool redAt(double along) { return std::fmod(along, 16.0) < 8; }

    ShelfPackedTextureAtlas atlas;
    IconAtlasGroup icons;
    std::shared_ptr<TileAtlasTexturePair> atlases = std::make_shared<TileAtlasTexturePair>();
};

}  // namespace vdr::test
