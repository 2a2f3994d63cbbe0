/*
 * Links the symbol type to RenderSymbolLayer; nothing runs at load, so a caller must invoke it.
 */
#include <vdr/renderer/layers/layer_makers_f.hpp>

#include <vdr/renderer/layers/register_render_layer.hpp>
#include <vdr/renderer/layers/render_symbol_layer.hpp>

#include <memory>

namespace vdr {

void registerLayerMakersF() {
    registerRenderLayer<RenderSymbolLayer>("symbol");
}

}  // namespace vdr
