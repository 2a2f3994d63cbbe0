#pragma once

#include <vdr/map/annotation.hpp>
#include <vdr/util/tile_id.hpp>

#include <memory>
#include <mutex>
#include <string>

namespace vdr {

namespace style {
class Style;
}  // namespace style

class AnnotationTileData;
class GeoJSONTiler;

// A stored line or fill annotation with its own style layer and, once a tile asked for it, its tiler.
class ShapeAnnotationImpl {
public:
    ShapeAnnotationImpl(AnnotationID id);
    virtual ~ShapeAnnotationImpl();
    ShapeAnnotationImpl(const ShapeAnnotationImpl&) = delete;
    ShapeAnnotationImpl& operator=(const ShapeAnnotationImpl&) = delete;

    // Adds the layer when absent and sets its paint properties.
    virtual void updateStyle(style::Style& style) const = 0;
    virtual const ShapeAnnotationGeometry& geometry() const = 0;
    // The layer type this shape draws with ("line", "fill").
    virtual const char* layerType() const = 0;

    // Writes the shape's part of one tile; nothing when the shape misses the tile.
    void updateTileData(const CanonicalTileID& tileID, AnnotationTileData& data);

    const AnnotationID id;
    const std::string layerID;

private:
    std::unique_ptr<GeoJSONTiler> tiler;
};

}  // namespace vdr
