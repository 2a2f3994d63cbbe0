#pragma once

#include <vdr/tile/geometry_tile.hpp>
#include <vdr/util/weak_handle.hpp>

namespace vdr {

class AnnotationDataSource;

// A geometry tile that the annotation store fills instead of the network.
// Render thread; it reaches the store only through a weak handle.
class AnnotationGeometryTile final : public GeometryTile {
public:
    AnnotationGeometryTile(const OverscaledTileID& id, const TileCreateParams& parameters,
                           TileStatusObserver* observer = nullptr);
    ~AnnotationGeometryTile() override;

private:
    WeakHandle<AnnotationDataSource> store;
};

}  // namespace vdr
