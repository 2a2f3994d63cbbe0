#pragma once

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/context.hpp>
#include <vdr/gfx/renderer_backend.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/renderer/shelf_packed_texture_atlas.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/renderer_image_store.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vdr::test {

// Pattern images uploaded into an icon atlas that a tile can draw with.
struct PatternAtlas {
    // Each image's pixel (x, y) is `pixel`(x, y): premultiplied red, green, blue, alpha.
    struct Pattern {
        std::string name;
        Size size;
        std::function<std::array<std::uint8_t, 4>(std::uint32_t x, std::uint32_t y)> pixel;
    };

    PatternAtlas(gfx::RendererBackend& backend, const std::vector<Pattern>& patterns) : atlas(backend.obtainContext()) {
        ImageMap images;
        for (const Pattern& pattern : patterns) {
            PremultipliedRgbaImage image(pattern.size);
            for (std::uint32_t y = 0; y < pattern.size.height; ++y) {
                for (std::uint32_t x = 0; x < pattern.size.width; ++x) {
                    const auto rgba = pattern.pixel(x, y);
                    std::copy(rgba.begin(), rgba.end(), image.data.get() + (y * pattern.size.width + x) * 4);
                }
            }
            images.emplace(pattern.name, std::make_shared<const style::Image>(pattern.name, std::move(image), 1.0f));
        }
        icons = atlas.uploadIconsAndPatterns({}, images, {});
        if (icons.texture) {
            const auto recorder = backend.obtainContext().makeCommandRecorder();
            const auto pass = recorder->createUploadPass("patterns", backend.defaultSurface());
            icons.texture->uploadPendingImages(*pass);
        }
        atlases->icon = icons.texture;
    }

    ShelfPackedTextureAtlas atlas;
    IconAtlasGroup icons;
    std::shared_ptr<TileAtlasTexturePair> atlases = std::make_shared<TileAtlasTexturePair>();
};

// The pattern "stripes", 16 by 8 pixels, red on the left half and blue on the right.
struct StripesPattern : PatternAtlas {
    explicit StripesPattern(gfx::RendererBackend& backend)
        : PatternAtlas(backend, {{"stripes", Size{16, 8}, [](std::uint32_t x, std::uint32_t) {
                                      return x < 8 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                                                   : std::array<std::uint8_t, 4>{0, 0, 255, 255};
                                  }}}) {}

    // Red at a distance along the pattern, away from the stripes' edges.
    static bool redAt(double along) { return std::fmod(along, 16.0) < 8; }
};

}  // namespace vdr::test
