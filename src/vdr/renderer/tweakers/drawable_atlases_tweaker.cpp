/*
 * Binds a tile's glyph and icon textures to a drawable and sets how they are filtered. The first
 * binding is made in init with linear filtering; execute then works out the filter from the view
 * and binds again through the same apply step. Binding each time means that a texture replaced in
 * the shared atlas pair is picked up on the next call.
 */
#include <vdr/renderer/tweakers/drawable_atlases_tweaker.hpp>

#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/shelf_packed_texture.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/util/transform_state.hpp>

namespace vdr {

namespace {

// The cast yields null both for a null pointer and for another kind of packed texture, so callers
// have to expect a null result.
std::shared_ptr<gfx::Texture2D> textureOf(const std::shared_ptr<PackedTexture>& packed) {
    const auto* shelf = dynamic_cast<const ShelfPackedTexture*>(packed.get());
    return shelf ? shelf->getTexture() : nullptr;
}

void sampleWith(const std::shared_ptr<gfx::Texture2D>& texture, bool linear) {
    if (texture)
        texture->setSamplerConfiguration({linear ? gfx::TextureFilterType::Linear : gfx::TextureFilterType::Nearest,
                                          gfx::TextureWrapType::Clamp, gfx::TextureWrapType::Clamp, 1, false});
}

// A shader that is not a GL program, or a negative index, counts as having no sampler, which sends
// apply to its single-texture path.
bool hasSampler(const gfx::Drawable& drawable, std::int32_t index) {
    const auto* program = dynamic_cast<const gl::GlShaderProgram*>(drawable.getShader().get());
    return program && index >= 0 && program->getSamplerLocation(std::size_t(index)).has_value();
}

}  // namespace

DrawableAtlasesTweaker::DrawableAtlasesTweaker(std::shared_ptr<TileAtlasTexturePair> atlases_,
                                               std::optional<std::int32_t> secondTextureIndex_,
                                               std::optional<std::int32_t> textureIndex_, bool isText_,
                                               bool alwaysLinear_, bool followsViewport_, bool scaled_, bool crispText_)
    : atlases(std::move(atlases_)),
      secondTextureIndex(secondTextureIndex_),
      textureIndex(textureIndex_),
      isText(isText_),
      alwaysLinear(alwaysLinear_),
      followsViewport(followsViewport_),
      scaled(scaled_),
      crispText(crispText_) {}

void DrawableAtlasesTweaker::apply(gfx::Drawable& drawable, bool linear) {
    if (!drawable.getShader() || !textureIndex || !atlases)
        return;
    const auto glyph = textureOf(atlases->glyph);
    const auto icon = textureOf(atlases->icon);
    // The caller's choice reaches only the icon texture; glyphs stay linear whatever execute works
    // out.
    sampleWith(glyph, true);
    sampleWith(icon, linear);
    const auto slot = [](std::int32_t index) { return std::size_t(index); };
    // A shader with a second sampler gets both textures, glyphs first, and isText plays no part.
    // Otherwise isText picks the one texture to bind.
    if (secondTextureIndex && hasSampler(drawable, *secondTextureIndex)) {
        drawable.setTexture(glyph, slot(*textureIndex));
        drawable.setTexture(icon, slot(*secondTextureIndex));
        return;
    }
    drawable.setTexture(isText ? glyph : icon, slot(*textureIndex));
}

void DrawableAtlasesTweaker::init(gfx::Drawable& drawable) {
    apply(drawable, true);
}

void DrawableAtlasesTweaker::execute(gfx::Drawable& drawable, FrameDrawContext& frame) {
    const bool transformed = !followsViewport || frame.state.getPitch() != 0;
    const bool moving = frame.state.isChanging();
    // Nearest filtering needs a still, unpitched view and a drawable that follows the viewport.
    // Text must also be crisp, and icons must be neither scaled nor forced to linear. A pitch of
    // 10 alone is enough to make either linear.
    bool linear = true;
    if (isText)
        linear = transformed || moving || !crispText;
    else if (!alwaysLinear)
        linear = moving || scaled || transformed;
    apply(drawable, linear);
}

}  // namespace vdr
