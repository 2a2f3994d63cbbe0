/*
 * Ties a tile's life to the store's set of live tiles: construction registers the tile and brings
 * its first data, and destruction takes it out again.
 */
#include <vdr/map/annotation_geometry_tile.hpp>

#include <vdr/map/annotation_store.hpp>

namespace vdr {

AnnotationGeometryTile::AnnotationGeometryTile(const OverscaledTileID& id_, const TileCreateParams& parameters,
                                               TileStatusObserver* observer_)
    : GeometryTile(id_, AnnotationStore::SourceID, parameters, observer_), store(parameters.annotationStore) {
    // Only the map's annotation store hands out these handles.
    if (auto lock = store.lock())
        static_cast<AnnotationStore&>(*lock).addTile(*this);
}

AnnotationGeometryTile::~AnnotationGeometryTile() {
    // When the store is already gone, its set of tile pointers went with it.
    if (auto lock = store.lock())
        static_cast<AnnotationStore&>(*lock).removeTile(*this);
}

}  // namespace vdr
