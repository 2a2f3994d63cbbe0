#pragma once

#include <vdr/map/annotation.hpp>
#include <vdr/util/tile_id.hpp>

namespace vdr {

class AnnotationTileLayer;

// A stored point annotation; shared by the store's symbol table and its spatial index.
class SymbolAnnotationImpl {
public:
    SymbolAnnotationImpl(AnnotationID id, SymbolAnnotation annotation);

    // Writes the symbol's point feature into the tile's point layer.
    void updateLayer(const CanonicalTileID& tileID, AnnotationTileLayer& layer) const;

    const AnnotationID id;
    const SymbolAnnotation annotation;
};

}  // namespace vdr
