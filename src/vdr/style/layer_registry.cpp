/*
 * Finds the factory for a layer type and lets it build style layers, render layers, buckets and
 * layouts. Lookup goes by type name for new style layers and for installing makers, and by type
 * record for what is built from existing layers. The render-side objects come from makers that
 * setRenderMakers installs separately, so a factory can be registered before they exist.
 */
#include <vdr/style/layer_registry.hpp>

#include <vdr/style/bucket.hpp>
#include <vdr/style/bucket_layout.hpp>
#include <vdr/style/bucket_parameters.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/style/layers/layer_factories.hpp>
#include <vdr/style/render_layer_base.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/tile_data.hpp>

#include <stdexcept>

namespace vdr::style {

// The base version builds nothing, which the registry reports as a parse error for the layer.
std::unique_ptr<Layer> LayerFactory::createLayer(const std::string&, const conversion::ConvertibleValue&) {
    return nullptr;
}

std::unique_ptr<RenderLayerBase> LayerFactory::createRenderLayer(Immutable<Layer::Impl> impl) {
    auto makers = renderMakers();
    // unavailable throws, so the call below is reached only with a maker in place. A missing
    // bucket or layout maker gives null instead.
    if (!makers || !makers->renderLayer)
        unavailable("render layer");
    return makers->renderLayer(std::move(impl));
}

std::unique_ptr<Bucket> LayerFactory::createBucket(const BucketParameters& parameters,
                                                   const LayerPropertyGroup& group) {
    auto makers = renderMakers();
    return makers && makers->bucket ? makers->bucket(parameters, group) : nullptr;
}

std::unique_ptr<BucketLayout> LayerFactory::createLayout(const LayoutParameters& parameters,
                                                         std::unique_ptr<TileDataLayer> layer,
                                                         const LayerPropertyGroup& group) {
    auto makers = renderMakers();
    return makers && makers->layout ? makers->layout(parameters, std::move(layer), group) : nullptr;
}

// Merges instead of replacing: if render layer and bucket makers are held and only a layout maker
// is passed, the result has all three. An empty maker therefore cannot clear one that is set.
void LayerFactory::setRenderMakers(RenderMakers makers) {
    auto current = renderMakers_.load(std::memory_order_acquire);
    std::shared_ptr<const RenderMakers> merged;
    do {
        // Each round starts from a fresh copy of makers, so the argument must not be moved from. A
        // failed exchange reloads current, and merging again keeps makers that another thread
        // installed meanwhile.
        auto next = std::make_shared<RenderMakers>(makers);
        if (current) {
            if (!next->renderLayer)
                next->renderLayer = current->renderLayer;
            if (!next->bucket)
                next->bucket = current->bucket;
            if (!next->layout)
                next->layout = current->layout;
        }
        merged = std::move(next);
    } while (
        !renderMakers_.compare_exchange_weak(current, merged, std::memory_order_acq_rel, std::memory_order_acquire));
}

std::optional<std::string> LayerFactory::getSource(const conversion::ConvertibleValue& value) {
    auto member = value.objectMember("source");
    if (!member)
        return std::nullopt;
    return member->toString();
}

void LayerFactory::unavailable(const char* what) const {
    throw std::logic_error(std::string("Layer type \"") + getTypeInfo()->type + "\" has no " + what + " yet");
}

LayerRegistry& LayerRegistry::get() {
    // A function-local static: the first caller builds it, concurrent first callers wait for that build.
    static LayerRegistry* registry = [] {
        // The built-in types are added before the pointer is handed out, so no caller finds the
        // registry half filled. registerBuiltInLayerTypes must use the instance it is given:
        // calling get() from there would re-enter this initialization.
        static LayerRegistry instance;
        registerBuiltInLayerTypes(instance);
        return &instance;
    }();
    return *registry;
}

// Changes both containers without a lock, so types have to be added before other threads look them
// up.
void LayerRegistry::addLayerType(std::unique_ptr<LayerFactory> factory) {
    const char* name = factory->getTypeInfo()->type;
    if (!name || !*name) {
        Logger::record(LogSeverity::Warning, LogEvent::Setup,
                       "Failure adding layer factory. getTypeInfo() returned an empty type string.");
    } else {
        // The name table only borrows the pointer; factories_ owns the factory, and moving the
        // unique_ptr there does not change its address. A name already taken keeps its first
        // factory.
        byName_.emplace(name, factory.get());
    }
    factories_.push_back(std::move(factory));
}

LayerFactory* LayerRegistry::getFactoryByName(const std::string& type) const {
    auto it = byName_.find(type);
    return it == byName_.end() ? nullptr : it->second;
}

// Compares records by value and returns the first match in the order of registration. Null stands
// both for a null record and for an unknown type.
LayerFactory* LayerRegistry::getFactoryByTypeInfo(const LayerTypeInfo* info) const {
    if (!info)
        return nullptr;
    for (const auto& factory : factories_) {
        if (*factory->getTypeInfo() == *info) {
            return factory.get();
        }
    }
    return nullptr;
}

// The error message is set only when null is returned, and it tells an unknown type from a layer
// its factory could not build.
std::unique_ptr<Layer> LayerRegistry::createLayer(const std::string& type, const std::string& id,
                                                  const conversion::ConvertibleValue& value,
                                                  conversion::ConversionError& error) {
    LayerFactory* factory = getFactoryByName(type);
    if (!factory) {
        error.message = "Unsupported layer type! Null factory for type: " + type;
        return nullptr;
    }
    auto layer = factory->createLayer(id, value);
    if (!layer)
        error.message = "Error parsing layer " + id + " of type: " + type;
    return layer;
}

std::unique_ptr<Bucket> LayerRegistry::createBucket(const BucketParameters& parameters,
                                                    const LayerPropertyGroup& group) const {
    auto* factory = getFactoryByTypeInfo(parameters.typeInfo);
    return factory ? factory->createBucket(parameters, group) : nullptr;
}

// The layer is taken by value, so its tile data is released even when no factory matches and the
// result is null.
std::unique_ptr<BucketLayout> LayerRegistry::createLayout(const LayoutParameters& parameters,
                                                          std::unique_ptr<TileDataLayer> layer,
                                                          const LayerPropertyGroup& group) const {
    auto* factory = getFactoryByTypeInfo(parameters.bucketParameters.typeInfo);
    return factory ? factory->createLayout(parameters, std::move(layer), group) : nullptr;
}

// Returns false for an unknown type and discards the makers; they are not kept for a factory added
// later.
bool LayerRegistry::setRenderMakers(const std::string& type, RenderMakers makers) {
    auto* factory = getFactoryByName(type);
    if (!factory)
        return false;
    factory->setRenderMakers(std::move(makers));
    return true;
}

std::unique_ptr<RenderLayerBase> LayerRegistry::createRenderLayer(Immutable<Layer::Impl> impl) const {
    // The type record is read before impl is moved into the factory call. Unlike buckets and
    // layouts, a render layer without a factory is an exception, not a null result.
    auto* factory = getFactoryByTypeInfo(impl->getTypeInfo());
    if (!factory)
        throw std::logic_error(std::string("No layer factory for type \"") + impl->getTypeInfo()->type + "\"");
    return factory->createRenderLayer(std::move(impl));
}

}  // namespace vdr::style
