/*
 * Keeps annotations by id and serves them in two forms: layers and images in the style, and
 * features in tiles. An edit changes the maps under the mutex and sets the dirty flag, then
 * touches the style after unlocking. On the render side, updateData() sees the flag, rebuilds the
 * data of the registered tiles and clears it. Symbols share one style layer and are found through
 * a spatial index, while shapes write their own tile data. updateStyle() restores the style part
 * from the stored maps after a style load.
 */
#include <vdr/map/annotation_store.hpp>

#include <vdr/map/annotation_geometry_tile.hpp>
#include <vdr/map/annotation_style_source.hpp>
#include <vdr/map/annotation_tile_data.hpp>
#include <vdr/map/fill_annotation_impl.hpp>
#include <vdr/map/line_annotation_impl.hpp>
#include <vdr/map/symbol_annotation_impl.hpp>
#include <vdr/style/expression/builders.hpp>
#include <vdr/style/layers/generated/symbol_layer.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/tile_projection.hpp>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>

#include <vector>

namespace vdr {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

const std::string AnnotationStore::SourceID = "org.veldra.annotations";
// Used both as the style layer's id and as the layer name inside the tile data; the two must match
// for symbols to be drawn.
const std::string AnnotationStore::PointLayerID = "org.veldra.annotations.points";
const std::string AnnotationStore::ShapeLayerID = "org.veldra.annotations.shape.";

namespace {

// Longitude, latitude.
using IndexPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using IndexBox = bg::model::box<IndexPoint>;

// Gives the tree its key. A symbol's point must not change while it is in the tree, or a later
// removal would search in the wrong place.
struct SymbolIndexable {
    using result_type = IndexPoint;
    IndexPoint operator()(const std::shared_ptr<const SymbolAnnotationImpl>& symbol) const {
        return {symbol->annotation.geometry.x, symbol->annotation.geometry.y};
    }
};

using SymbolTree = bgi::rtree<std::shared_ptr<const SymbolAnnotationImpl>, bgi::rstar<16>, SymbolIndexable>;

}  // namespace

// Defined here so that the header needs no Boost include.
struct AnnotationStore::SymbolIndex {
    SymbolTree tree;
};

AnnotationStore::AnnotationStore(style::Style& style_) : style(style_) {}

AnnotationStore::~AnnotationStore() {
    // No tile may still be inside addTile or removeTile when the fields go.
    weakFactory.invalidate();
}

// Gives null for a symbol; add and update call it only after ruling that kind out.
std::shared_ptr<ShapeAnnotationImpl> AnnotationStore::makeShape(AnnotationID id, const Annotation& annotation) {
    if (const auto* line = std::get_if<LineAnnotation>(&annotation))
        return std::make_shared<LineAnnotationImpl>(id, *line);
    if (const auto* fill = std::get_if<FillAnnotation>(&annotation))
        return std::make_shared<FillAnnotationImpl>(id, *fill);
    return nullptr;
}

// The caller holds the mutex and makes sure the id is absent: emplace would keep an old map entry
// while the tree took the new symbol, and the two would differ.
void AnnotationStore::insertSymbolLocked(AnnotationID id, const SymbolAnnotation& symbol) {
    // Validates the point before anything is stored.
    const GeoPoint key(symbol.geometry.y, symbol.geometry.x);
    (void)key;
    auto stored = std::make_shared<SymbolAnnotationImpl>(id, symbol);
    if (!symbolIndex)
        symbolIndex = std::make_unique<SymbolIndex>();
    symbolIndex->tree.insert(stored);
    symbols.emplace(id, std::move(stored));
}

void AnnotationStore::removeSymbolLocked(AnnotationID id) {
    const auto it = symbols.find(id);
    if (it == symbols.end())
        return;
    // The tree compares shared pointers by address, so it needs the very pointer stored in the
    // map. That is why the map entry is erased last.
    if (symbolIndex)
        symbolIndex->tree.remove(std::shared_ptr<const SymbolAnnotationImpl>(it->second));
    symbols.erase(it);
}

AnnotationID AnnotationStore::add(const Annotation& annotation) {
    std::shared_ptr<ShapeAnnotationImpl> shape;
    AnnotationID id = 0;
    {
        std::lock_guard lock(mutex);
        // Taken before the point is checked: if the symbol for id 7 is refused, the next
        // annotation gets 8.
        id = nextID++;
        if (const auto* symbol = std::get_if<SymbolAnnotation>(&annotation)) {
            insertSymbolLocked(id, *symbol);
        } else {
            shape = makeShape(id, annotation);
            shapes.emplace(id, shape);
        }
        dirty = true;
    }
    // The style is edited only with the mutex released: its change reaches
    // the renderer frontend, whose lock a render thread may hold while it
    // waits here.
    if (shape)
        shape->updateStyle(style);
    return id;
}

bool AnnotationStore::update(AnnotationID id, const Annotation& annotation) {
    std::shared_ptr<ShapeAnnotationImpl> shape;
    std::optional<std::string> replacedLayer;
    bool result = false;
    {
        std::lock_guard lock(mutex);
        if (const auto* symbol = std::get_if<SymbolAnnotation>(&annotation)) {
            // The id is searched only among annotations of the given kind, so passing a symbol for
            // a shape's id changes nothing. An identical symbol also leaves the flag alone and
            // causes no tile rebuild.
            const auto it = symbols.find(id);
            if (it != symbols.end()) {
                const SymbolAnnotation& stored = it->second->annotation;
                if (stored.geometry.x != symbol->geometry.x || stored.geometry.y != symbol->geometry.y ||
                    stored.icon != symbol->icon) {
                    // Checked first, so that a refused point leaves the old symbol in place.
                    const GeoPoint key(symbol->geometry.y, symbol->geometry.x);
                    (void)key;
                    dirty = true;
                    removeSymbolLocked(id);
                    insertSymbolLocked(id, *symbol);
                }
            }
        } else {
            const auto it = shapes.find(id);
            if (it != shapes.end()) {
                shape = makeShape(id, annotation);
                // A layer of the other type cannot take the new paint properties.
                if (std::string_view(it->second->layerType()) != shape->layerType())
                    replacedLayer = it->second->layerID;
                // The old layer id is copied before this line, which may release the last
                // reference to the old shape.
                it->second = shape;
                dirty = true;
            }
        }
        // Also true when an earlier change still waits for updateData, so true does not prove that
        // this call changed anything.
        result = dirty;
    }
    // The old layer goes first, so that the new shape does not meet a layer of the other type.
    if (replacedLayer)
        style.impl->removeLayer(*replacedLayer);
    if (shape)
        shape->updateStyle(style);
    return result;
}

void AnnotationStore::remove(AnnotationID id) {
    std::optional<std::string> removedLayer;
    {
        std::lock_guard lock(mutex);
        if (symbols.count(id)) {
            removeSymbolLocked(id);
        } else if (const auto it = shapes.find(id); it != shapes.end()) {
            // Copied out because the erase may destroy the shape that owns the string.
            removedLayer = it->second->layerID;
            shapes.erase(it);
        }
        dirty = true;
    }
    if (removedLayer)
        style.impl->removeLayer(*removedLayer);
}

void AnnotationStore::addImage(std::unique_ptr<style::Image> image) {
    if (!image)
        return;
    // The prefix keeps annotation images apart from the style's own: "pin" is stored as SourceID +
    // ".pin".
    const std::string storedID = SourceID + "." + image->getID();
    std::optional<style::Image> copy;
    {
        std::lock_guard lock(mutex);
        // emplace does not overwrite, so without this erase a second image of the same name would
        // be ignored.
        images.erase(storedID);
        style::Image stored(storedID, image->getImage(), image->getPixelRatio(), image->isSdf());
        // The style gets a copy, since the map entry may be replaced by another thread once the
        // mutex is released.
        copy.emplace(stored);
        images.emplace(storedID, std::move(stored));
    }
    style.impl->addImage(std::make_unique<style::Image>(*copy));
}

void AnnotationStore::updateStyle() {
    style::Style::Impl& impl = *style.impl;
    // A present source means that this style was set up before, so source and point layer are
    // added once per loaded style. Shapes and images below are applied on every call.
    if (!impl.getSource(SourceID)) {
        impl.addSource(std::make_unique<AnnotationStyleSource>());

        auto layer = std::make_unique<style::SymbolLayer>(PointLayerID, SourceID);
        layer->setSourceLayer(PointLayerID);
        style::ExpressionList parts;
        // Builds the image name per feature: a "sprite" of "pin" gives SourceID + ".pin", the key
        // under which addImage stored it.
        parts.push_back(style::makeLiteralExpression(style::ExpressionValue(SourceID + ".")));
        parts.push_back(style::makeToStringCoercion(style::makeGetExpression("sprite")));
        layer->setIconImage(style::StyleValue<style::ResolvedImage>(style::ExpressionProperty<style::ResolvedImage>(
            style::makeImageExpression(style::makeConcatExpression(std::move(parts))))));
        // With these two settings symbols are drawn even where they collide, and they do not
        // displace other symbols.
        layer->setIconAllowOverlap(true);
        layer->setIconIgnorePlacement(true);
        impl.addLayer(std::move(layer));
    }

    // Snapshots taken under the mutex let the style calls run without it. The ordered map yields
    // the shapes by ascending id, which is the order in which they were added.
    std::vector<std::shared_ptr<ShapeAnnotationImpl>> shapesInOrder;
    std::vector<style::Image> imagesToAdd;
    {
        std::lock_guard lock(mutex);
        shapesInOrder.reserve(shapes.size());
        for (const auto& [id, shape] : shapes)
            shapesInOrder.push_back(shape);
        for (const auto& [id, image] : images)
            imagesToAdd.push_back(image);
    }
    for (const auto& shape : shapesInOrder)
        shape->updateStyle(style);
    for (const auto& image : imagesToAdd)
        impl.addImage(std::make_unique<style::Image>(image));
}

std::unique_ptr<AnnotationTileData> AnnotationStore::getTileData(const CanonicalTileID& tileID) {
    std::lock_guard lock(mutex);
    return tileDataLocked(tileID);
}

// The caller holds the mutex. It is not recursive, so code that already owns it must call this and
// not getTileData.
std::unique_ptr<AnnotationTileData> AnnotationStore::tileDataLocked(const CanonicalTileID& tileID) {
    if (symbols.empty() && shapes.empty())
        return nullptr;

    auto data = std::make_unique<AnnotationTileData>();
    auto pointLayer = data->addLayer(PointLayerID);

    if (symbolIndex) {
        // Widened so that a symbol on a tile border lands in both tiles; placement drops the twin.
        const GeoBounds bounds = tileBounds(tileID);
        // In degrees. At zoom 1 the western tile ends at longitude 0 and the eastern one begins
        // there; the boxes reach to 1e-9 and from -1e-9, so a symbol at 0 is found for both.
        constexpr double epsilon = 1e-9;
        const IndexBox box(IndexPoint(bounds.west() - epsilon, bounds.south() - epsilon),
                           IndexPoint(bounds.east() + epsilon, bounds.north() + epsilon));
        symbolIndex->tree.query(bgi::intersects(box), boost::iterators::make_function_output_iterator(
                                                          [&](const std::shared_ptr<const SymbolAnnotationImpl>& s) {
                                                              s->updateLayer(tileID, *pointLayer);
                                                          }));
    }

    for (const auto& [id, shape] : shapes)
        shape->updateTileData(tileID, *data);
    return data;
}

void AnnotationStore::updateData() {
    // Held from the check to the reset, so a change from the map thread is either part of this
    // push or sets the flag again afterwards.
    std::lock_guard lock(mutex);
    if (!dirty)
        return;
    // The raw pointers stay valid because a tile's destructor must pass through removeTile, which
    // waits for this mutex.
    for (AnnotationGeometryTile* tile : tiles)
        tile->setData(tileDataLocked(tile->id.canonical));
    dirty = false;
}

void AnnotationStore::addTile(AnnotationGeometryTile& tile) {
    std::lock_guard lock(mutex);
    tiles.insert(&tile);
    // Filled at once, because updateData skips its work while nothing has changed and would leave
    // a new tile without data.
    tile.setData(tileDataLocked(tile.id.canonical));
}

void AnnotationStore::removeTile(AnnotationGeometryTile& tile) {
    std::lock_guard lock(mutex);
    tiles.erase(&tile);
}

}  // namespace vdr
