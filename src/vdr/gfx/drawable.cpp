/*
 * Implements the backend-independent state of a drawable. Modes, bucket and render tile sit behind
 * impl, while textures and attributes are direct members. The setters just store values for a
 * later draw or upload.
 */
#include <vdr/gfx/drawable.hpp>

#include <vdr/gfx/compiled_shader.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/util/math.hpp>
#include <vdr/util/unique_id.hpp>

namespace vdr::gfx {

namespace {
// Returned by reference for slots out of range, so it has to outlive every call.
const std::shared_ptr<Texture2D> emptyTexture;
}  // namespace

struct Drawable::Impl {
    // A new drawable writes no colour until setColorMode is called.
    ColorMode colorMode = ColorMode::disabled();
    CullFaceMode cullFaceMode;
    std::shared_ptr<Bucket> bucket;
    // Stored without its type and not owned; reading it back as a type other than the one stored
    // is undefined behaviour.
    const void* binders = nullptr;
    // Starts as an empty list, so readers get a non-null pointer before setRenderTile is called.
    std::shared_ptr<const RenderTiles> renderTiles = std::make_shared<const RenderTiles>();
    const TileDrawItem* renderTile = nullptr;
};

Drawable::Drawable(std::string name_)
    : creationTime(util::monotonicSeconds()),
      name(std::move(name_)),
      id(util::nextUniqueId()),
      impl(std::make_unique<Impl>()) {}

// Defined here because destroying the unique_ptr needs the complete Impl type.
Drawable::~Drawable() = default;

void Drawable::setCullFaceMode(const CullFaceMode& mode) {
    impl->cullFaceMode = mode;
}

void Drawable::setColorMode(const ColorMode& mode) {
    impl->colorMode = mode;
    // Factors have no effect under Replace but still count in equality. A Replace mode with a
    // OneMinusSrcAlpha destination is stored as One and Zero, so it equals unblended() when blend
    // colour and mask match.
    if (mode.blend == ColorMode::Blend::Replace) {
        impl->colorMode.srcFactor = ColorMode{}.srcFactor;
        impl->colorMode.dstFactor = ColorMode{}.dstFactor;
    }
}

const ColorMode& Drawable::getColorMode() const {
    return impl->colorMode;
}

const CullFaceMode& Drawable::getCullFaceMode() const {
    return impl->cullFaceMode;
}

const std::shared_ptr<Texture2D>& Drawable::getTexture(std::size_t slot) const {
    return slot < textures.size() ? textures[slot] : emptyTexture;
}

void Drawable::setTexture(std::shared_ptr<Texture2D> texture, std::size_t slot) {
    if (slot < textures.size())
        textures[slot] = std::move(texture);
}

void Drawable::setBucketErased(std::shared_ptr<Bucket> bucket, const void* binders) {
    impl->bucket = std::move(bucket);
    impl->binders = binders;
}

const std::shared_ptr<Bucket>& Drawable::getBucket() const {
    return impl->bucket;
}

const void* Drawable::paintValueBinders() const {
    return impl->binders;
}

void Drawable::setRenderTile(std::shared_ptr<const RenderTiles> tiles, const TileDrawItem* tile) {
    impl->renderTiles = std::move(tiles);
    impl->renderTile = tile;
}

const TileDrawItem* Drawable::getRenderTile() const {
    return impl->renderTile;
}

const std::shared_ptr<const Drawable::RenderTiles>& Drawable::getRenderTiles() const {
    return impl->renderTiles;
}

void Drawable::setVertexAttributes(std::shared_ptr<VertexAttributeArray> value) {
    vertexAttributes = std::move(value);
    // A time left over from the previous array could make unsent attributes look current.
    attributeUpdateTime.reset();
}

std::string Drawable::describe() const {
    return "{" + std::to_string(id) + "}/" + name;
}

}  // namespace vdr::gfx
