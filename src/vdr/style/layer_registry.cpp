#include <vdr/style/layer_registry.hpp>

#include <vdr/renderer/bucket.hpp>
#include <vdr/renderer/bucket_parameters.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/text/bucket_layout.hpp>
#include <vdr/tile/tile_data.hpp>

namespace vdr::style {

std::unique_ptr<Bucket> LayerFactory::createBucket(const BucketParameters&, const LayerGroup&) {
    return nullptr;
}

std::unique_ptr<BucketLayout> LayerFactory::createLayout(const LayoutParameters&, std::unique_ptr<TileDataLayer>,
                                                         const LayerGroup&) {
    return nullptr;
}

LayerRegistry& LayerRegistry::get() {
    static LayerRegistry registry;
    return registry;
}

void LayerRegistry::addLayerType(std::unique_ptr<LayerFactory> factory) {
    byName_.emplace(factory->getTypeInfo()->type, factory.get());
    factories_.push_back(std::move(factory));
}

LayerFactory* LayerRegistry::getFactoryByName(const std::string& type) const {
    auto it = byName_.find(type);
    return it == byName_.end() ? nullptr : it->second;
}

LayerFactory* LayerRegistry::getFactoryByTypeInfo(const LayerTypeInfo* info) const {
    for (const auto& factory : factories_) {
        if (factory->getTypeInfo() == info) {
            return factory.get();
        }
    }
    return nullptr;
}

std::unique_ptr<Bucket> LayerRegistry::createBucket(const BucketParameters& parameters, const LayerGroup& group) const {
    auto* factory = getFactoryByTypeInfo(parameters.typeInfo);
    return factory ? factory->createBucket(parameters, group) : nullptr;
}

std::unique_ptr<BucketLayout> LayerRegistry::createLayout(const LayoutParameters& parameters,
                                                          std::unique_ptr<TileDataLayer> layer,
                                                          const LayerGroup& group) const {
    auto* factory = getFactoryByTypeInfo(parameters.bucketParameters.typeInfo);
    return factory ? factory->createLayout(parameters, std::move(layer), group) : nullptr;
}

}  // namespace vdr::style
