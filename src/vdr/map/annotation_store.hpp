#pragma once

#include <vdr/map/annotation.hpp>
#include <vdr/style/image.hpp>
#include <vdr/tile/annotation_data_source.hpp>
#include <vdr/util/tile_id.hpp>
#include <vdr/util/weak_handle.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vdr {

namespace style {
class Style;
}  // namespace style

class AnnotationGeometryTile;
class AnnotationTileData;
class ShapeAnnotationImpl;
class SymbolAnnotationImpl;

// The annotations of one engine map, turned into style content (a source, a
// symbol layer, one layer per shape, images) and into per-tile data. The map
// thread adds, updates and removes; the render thread pushes data to the
// live annotation tiles. The mutex guards every field, and no style call is
// made while it is held: a style change reaches the renderer frontend, whose
// lock the render thread holds while it asks the store for data.
class AnnotationStore final : public AnnotationDataSource {
public:
    static const std::string SourceID;
    static const std::string PointLayerID;
    static const std::string ShapeLayerID;

    explicit AnnotationStore(style::Style& style);
    ~AnnotationStore() override;
    AnnotationStore(const AnnotationStore&) = delete;
    AnnotationStore& operator=(const AnnotationStore&) = delete;

    // Throws the GeoPoint error for a symbol off the globe; the id is spent then.
    AnnotationID add(const Annotation& annotation);
    // The dirty flag after the update.
    bool update(AnnotationID id, const Annotation& annotation);
    void remove(AnnotationID id);
    void addImage(std::unique_ptr<style::Image> image);

    // Puts source, point layer, shape layers and images into the style; after each style load.
    void updateStyle();
    // Render thread, once a frame: fresh data for every live tile when something changed.
    void updateData() override;

    // Null when the store holds no annotation.
    std::unique_ptr<AnnotationTileData> getTileData(const CanonicalTileID& tileID);

    void addTile(AnnotationGeometryTile& tile);
    void removeTile(AnnotationGeometryTile& tile);

    // Tiles and frames reach the store through the render side's interface.
    WeakHandle<AnnotationDataSource> weakHandle() const { return weakFactory.weakHandle(); }

private:
    struct SymbolIndex;

    std::unique_ptr<AnnotationTileData> tileDataLocked(const CanonicalTileID& tileID);
    void insertSymbolLocked(AnnotationID id, const SymbolAnnotation& symbol);
    void removeSymbolLocked(AnnotationID id);
    static std::shared_ptr<ShapeAnnotationImpl> makeShape(AnnotationID id, const Annotation& annotation);

    style::Style& style;
    std::mutex mutex;
    bool dirty = false;
    AnnotationID nextID = 0;
    std::unique_ptr<SymbolIndex> symbolIndex;
    std::map<AnnotationID, std::shared_ptr<SymbolAnnotationImpl>> symbols;
    // Shared so that style edits can run after the lock is released.
    std::map<AnnotationID, std::shared_ptr<ShapeAnnotationImpl>> shapes;
    std::unordered_map<std::string, style::Image> images;
    std::unordered_set<AnnotationGeometryTile*> tiles;
    WeakHandleFactory<AnnotationDataSource> weakFactory{this};
};

}  // namespace vdr
