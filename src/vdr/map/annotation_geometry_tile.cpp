#include <vdr/map/annotation_geometry_tile.hpp>

#include <vdr/map/annotation_store.hpp>

namespace vdr {

AnnotationGeometryTile::AnnotationGeometryTile(const OverscaledTileID& id_, const TileCreateParams& parameters)
    : GeometryTile(id_, AnnotationStore::SourceID, parameters), store(parameters.annotationStore) {
    if (auto lock = store.lock())
        lock->addTile(*this);
}

AnnotationGeometryTile::~AnnotationGeometryTile() {
    if (auto lock = store.lock())
        lock->removeTile(*this);
}

}  // namespace vdr
