#pragma once

#include <vdr/renderer/drawable_tweaker.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace vdr {

struct TileAtlasTexturePair;

// Binds a tile's glyph and icon atlas textures into a drawable's texture
// slots and picks the icon filtering for the view each frame.
class DrawableAtlasesTweaker final : public DrawableTweaker {
public:
    DrawableAtlasesTweaker(std::shared_ptr<TileAtlasTexturePair> atlases,
                           std::optional<std::int32_t> secondTextureIndex, std::optional<std::int32_t> textureIndex,
                           bool isText, bool alwaysLinear, bool followsViewport, bool scaled, bool crispText);

    void init(gfx::Drawable& drawable) override;
    void execute(gfx::Drawable& drawable, FrameDrawContext& frame) override;

private:
    void apply(gfx::Drawable& drawable, bool linear);

    std::shared_ptr<TileAtlasTexturePair> atlases;
    std::optional<std::int32_t> secondTextureIndex;
    std::optional<std::int32_t> textureIndex;
    bool isText;
    bool alwaysLinear;
    bool followsViewport;
    bool scaled;
    bool crispText;
};

}  // namespace vdr
