/*
 * Holds annotation features in memory behind the general tile-data interface. Tile data owns named
 * layer records through shared pointers, and the layer and feature objects handed out are small
 * views that share them. A view therefore stays usable after the object it came from is gone.
 */
#include <vdr/map/annotation_tile_data.hpp>

#include <stdexcept>

namespace vdr {

// The base is initialised first, so the type is read before data_ is moved from.
AnnotationTileFeature::AnnotationTileFeature(std::shared_ptr<const AnnotationTileFeatureData> data_)
    : TileDataFeature(data_->type), data(std::move(data_)) {}

std::optional<FeatureValue> AnnotationTileFeature::getValue(const std::string& key) const {
    const auto it = data->properties.find(key);
    if (it == data->properties.end())
        return std::nullopt;
    return FeatureValue(it->second);
}

AnnotationTileLayer::AnnotationTileLayer(std::shared_ptr<AnnotationTileLayerData> data_) : data(std::move(data_)) {}

std::unique_ptr<TileDataFeature> AnnotationTileLayer::getFeature(std::size_t index) const {
    if (index >= data->features.size())
        throw std::out_of_range("vector");
    return std::make_unique<AnnotationTileFeature>(data->features[index]);
}

void AnnotationTileLayer::addFeature(std::uint64_t id, FeatureGeometryType type, GeometryCollection geometry,
                                     const std::unordered_map<std::string, std::string>& properties) {
    auto feature = std::make_shared<AnnotationTileFeatureData>();
    feature->id = id;
    feature->type = type;
    feature->geometry = std::move(geometry);
    feature->properties = properties;
    // From here on the feature is reachable only as const, so views can share it without copying.
    data->features.push_back(std::move(feature));
}

std::unique_ptr<TileData> AnnotationTileData::clone() const {
    auto copy = std::make_unique<AnnotationTileData>();
    // Copies the map but not the records: a layer added later to one side stays there, while a
    // feature appended to a shared layer appears in both.
    copy->layers = layers;
    return copy;
}

std::unique_ptr<TileDataLayer> AnnotationTileData::getLayer(const std::string& name) const {
    const auto it = layers.find(name);
    if (it == layers.end())
        return nullptr;
    return std::make_unique<AnnotationTileLayer>(it->second);
}

std::unique_ptr<AnnotationTileLayer> AnnotationTileData::addLayer(const std::string& name) {
    // An unknown name inserts a null pointer here, which is how a new layer is recognised. A known
    // name returns a view of the existing record, with its features kept.
    auto& layer = layers[name];
    if (!layer) {
        layer = std::make_shared<AnnotationTileLayerData>();
        layer->name = name;
    }
    return std::make_unique<AnnotationTileLayer>(layer);
}

}  // namespace vdr
