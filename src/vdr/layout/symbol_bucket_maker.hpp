#pragma once

#include <functional>

namespace vdr {

class LayerRenderDataMap;
class SymbolLayout;
struct CanonicalTileID;

// Builds a layout's symbol bucket and registers it under the group's layers.
// The renderer owns the bucket type, so it registers this at start-up and the
// layout never includes it.
using SymbolBucketMaker = std::function<void(SymbolLayout& layout, LayerRenderDataMap& renderData, bool firstLoad,
                                             bool showCollisionBoxes, const CanonicalTileID& canonical)>;

// Any thread; replaces the maker registered before.
void setSymbolBucketMaker(SymbolBucketMaker maker);
// On the tile workers. Throws std::logic_error when none is registered, which fails the tile.
void makeSymbolBucket(SymbolLayout& layout, LayerRenderDataMap& renderData, bool firstLoad, bool showCollisionBoxes,
                      const CanonicalTileID& canonical);

}  // namespace vdr
