#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vdr {

class LayerGroup;
class TileLayerGroup;
namespace gfx {
class Context;
}  // namespace gfx

// The context's own kind of layer group; throws std::invalid_argument for a backend without one.
std::shared_ptr<LayerGroup> makeLayerGroup(gfx::Context& context, std::int32_t layerIndex, std::size_t initialCapacity,
                                           std::string name);
std::shared_ptr<TileLayerGroup> makeTileLayerGroup(gfx::Context& context, std::int32_t layerIndex,
                                                   std::size_t initialCapacity, std::string name);

}  // namespace vdr
