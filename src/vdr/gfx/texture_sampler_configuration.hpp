#pragma once

#include <cstdint>

namespace vdr::gfx {

enum class TextureFilterType : std::uint8_t {
    Nearest = 0,
    Linear = 1,
};

enum class TextureWrapType : std::uint8_t {
    Clamp = 0,
    Repeat = 1,
};

// How a texture is sampled. The last two fields are for backends with
// anisotropic filtering and mipmaps; the GL texture leaves them alone.
struct TextureSamplerConfiguration {
    TextureFilterType filter = TextureFilterType::Nearest;
    TextureWrapType wrapU = TextureWrapType::Clamp;
    TextureWrapType wrapV = TextureWrapType::Clamp;
    std::uint8_t maxAnisotropy = 1;
    bool mipmapped = false;

    friend bool operator==(const TextureSamplerConfiguration&, const TextureSamplerConfiguration&) = default;
};

}  // namespace vdr::gfx
