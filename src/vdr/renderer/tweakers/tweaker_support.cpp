/*
 * Supplies the values that tweakers copy into shader uniforms from binders and textures, falling
 * back to zero so that callers need no check for a null binder or an empty slot.
 */
#include <vdr/renderer/tweakers/tweaker_support.hpp>

#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/renderer/buckets/paint_value_binder.hpp>

namespace vdr {

float binderFactor(const PaintValueBinderBase* binder, float zoom) {
    return binder ? binder->interpolationFactor(zoom) : 0.0f;
}

std::array<float, 2> textureSizeOf(const gfx::Drawable& drawable, std::size_t slot) {
    if (const auto& texture = drawable.getTexture(slot)) {
        const Size size = texture->getSize();
        return {float(size.width), float(size.height)};
    }
    return {0, 0};
}

}  // namespace vdr
