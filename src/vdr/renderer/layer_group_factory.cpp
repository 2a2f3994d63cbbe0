/*
 * Creates the OpenGL groups behind backend-neutral signatures, returning them as their base types.
 * Both makers pass the context through glContextOf first, so a foreign backend throws before any
 * group is constructed.
 */
#include <vdr/renderer/layer_group_factory.hpp>

#include <vdr/gl/gl_context.hpp>
#include <vdr/renderer/gl_layer_group.hpp>
#include <vdr/renderer/gl_tile_layer_group.hpp>

#include <stdexcept>

namespace vdr {

namespace {

gl::GlContext& glContextOf(gfx::Context& context) {
    // The pointer form of the cast yields null on a mismatch, which allows the documented
    // std::invalid_argument instead of std::bad_cast.
    auto* found = dynamic_cast<gl::GlContext*>(&context);
    if (!found)
        throw std::invalid_argument("Layer groups need an OpenGL context");
    return *found;
}

}  // namespace

std::shared_ptr<LayerGroup> makeLayerGroup(gfx::Context& context, std::int32_t layerIndex, std::size_t initialCapacity,
                                           std::string name) {
    return std::make_shared<GlLayerGroup>(layerIndex, initialCapacity, std::move(name), glContextOf(context));
}

std::shared_ptr<TileLayerGroup> makeTileLayerGroup(gfx::Context& context, std::int32_t layerIndex,
                                                   std::size_t initialCapacity, std::string name) {
    return std::make_shared<GlTileLayerGroup>(layerIndex, initialCapacity, std::move(name), glContextOf(context));
}

}  // namespace vdr
